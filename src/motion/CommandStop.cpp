#include "motion/CommandStop.h"

#include "foundation/Log.h"
#include "motion/IPO.h"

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
    // The stop reports the end of the run (reason PROGRAM); the interpreter
    // that runs this command then finds itself stopped and takes the end
    // result below as already handled. In the logic program the owner is the
    // main interpreter, and the result ends the logic program's pass.
    if (m_Ipo != nullptr && m_Ipo->GetRunState() != IPO::STOPPED) {
        m_Ipo->Stop(IPO::PROGRAM, "");
    }
    return RESULT_END;
}

std::string CommandStop::ToString() const
{
    return "Command Stop" + FlowLinksToString();
}

} // namespace Corvane::Programs
