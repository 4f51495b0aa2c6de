#include "motion/CommandPause.h"

#include "foundation/Log.h"
#include "motion/IPO.h"
#include "motion/PathGenerator.h"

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
    if (m_Ipo != nullptr && m_Ipo->m_Running) {
        m_Ipo->Pause(IPO::PROGRAM);
        // The next motion is planned from where the program is resumed.
        if (m_Ipo->m_PathGenerator) {
            m_Ipo->m_PathGenerator->SetPathUnavailable();
        }
    }
    return m_Successor[0];
}

std::string CommandPause::ToString() const
{
    return "Command Pause" + FlowLinksToString();
}

} // namespace Corvane::Programs
