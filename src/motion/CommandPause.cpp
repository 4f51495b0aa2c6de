#include "motion/CommandPause.h"

#include "foundation/Log.h"

namespace Corvane::Programs {

CommandPause::CommandPause()
    : Command(LOGIC)
{
    m_Name = "CommandPause";
    m_Combinable = false;
}

void CommandPause::ReadXML(tinyxml2::XMLElement* element, bool quiet)
{
    int const nr = QueryInt(element, "Nr", 0);
    m_Valid = true;
    if (!quiet) {
        Log::instance().addInternal(Logging::INFO, "   Nr. %d: Pause", nr);
    }
}

int CommandPause::Interpolate(int /*cycleMs*/, float /*overridePercent*/, DataTypes::RobotState* /*state*/)
{
    // The interpreter running this command pauses the owner (reason
    // PROGRAM) once this call returns and drops its path, so the next motion
    // is planned from where the program is resumed.
    RequestRun(RunRequest::Pause);
    return m_Successor[0];
}

std::string CommandPause::ToString() const
{
    return "Command Pause" + FlowLinksToString();
}

} // namespace Corvane::Programs
