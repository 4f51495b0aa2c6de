#include "programs/CommandIf.h"

#include <exception>

#include "foundation/Log.h"

namespace Corvane::Programs {

CommandIf::CommandIf()
    : Command(LOGIC)
{
    m_Name = "CommandIf";
}

void CommandIf::ReadXML(tinyxml2::XMLElement* element, bool quiet)
{
    try {
        int const nr = QueryInt(element, "Nr", 0);
        char const* condition = element->Attribute("Condition");
        if (condition == nullptr) {
            m_Valid = false;
            Log::addError("Could not read CommandIf, incomplete arguments");
            return;
        }
        m_Condition = condition;
        PrepareCondition(m_Condition);
        m_Valid = true;
        if (!quiet) {
            Log::instance().addInternal(Logging::INFO, "   Nr. %d: If Condition %s", nr, m_Condition);
        }
    } catch (std::exception const& e) {
        // Whatever was read is incomplete; the loader must not keep it.
        m_Valid = false;
        Log::instance().addInternal(Logging::ERROR, "Could not read If command: %s", e.what());
    }
}

int CommandIf::Interpolate(int /*cycleMs*/, float /*overridePercent*/, DataTypes::RobotState* state)
{
    if (!m_FirstCall) {
        // Back from a branch: leave the block and re-arm for the next pass.
        m_FirstCall = true;
        return m_Successor[0];
    }
    m_FirstCall = false;
    return EvaluateCondition(m_Condition, state) ? m_Successor[1] : m_Successor[2];
}

std::string CommandIf::ToString() const
{
    return "Command IF" + FlowLinksToString();
}

} // namespace Corvane::Programs
