#include "motion/CommandStop.h"

#include "foundation/Log.h"

namespace Corvane::Programs {

CommandStop::CommandStop()
    : Command(LOGIC)
{
    m_Name = "CommandStop";
    m_Combinable = false;
}

void CommandStop::ReadXML(tinyxml2::XMLElement* element, bool quiet)
{
    int const nr = QueryInt(element, "Nr", 0);
    m_Valid = true;
    if (!quiet) {
        Log::instance().addInternal(Logging::INFO, "   Nr. %d: Stop", nr);
    }
}

int CommandStop::Interpolate(int /*cycleMs*/, float /*overridePercent*/, DataTypes::RobotState* /*state*/)
{
    // The interpreter running this command stops the owner (reason PROGRAM)
    // once this call returns; when that is itself, it takes the end result
    // as already handled. In the logic program the owner is the main
    // interpreter, and the result ends the logic program's pass.
    RequestRun(RunRequest::Stop);
    return RESULT_END;
}

std::string CommandStop::ToString() const
{
    return "Command Stop" + FlowLinksToString();
}

} // namespace Corvane::Programs
