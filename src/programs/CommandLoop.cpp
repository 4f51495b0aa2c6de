/*
 * Decides on each visit whether a loop runs its body once more or is left. ReadXML chooses between
 * a fixed number of passes and a condition; Interpolate tests before the pass, so a loop whose end
 * is already reached skips its body. It returns m_Successor[1] for another pass and m_Successor[0]
 * to leave, and keeps m_Count and m_FirstCall between visits.
 */
#include "programs/CommandLoop.h"

#include <exception>
#include <limits>

#include "foundation/Log.h"

namespace Corvane::Programs {

CommandLoop::CommandLoop()
    : Command(LOGIC)
{
    m_Name = "CommandLoop";
}

void CommandLoop::ReadXML(tinyxml2::XMLElement* element, bool /*quiet*/)
{
    // The loop reports what it read even on quiet loads.
    try {
        int const nr = QueryInt(element, "Nr", 0);
        char const* mode = element->Attribute("Mode");
        char const* condition = element->Attribute("Condition");
        if (mode == nullptr) {
            m_Valid = false;
            Log::addError("Could not read CommandLoop, incomplete arguments");
            return;
        }
        // A std::string must not be built from a null pointer, which is why mode is tested first.
        std::string const modeText = mode;
        if (modeText == "Count") {
            m_Mode = MODE_COUNT;
            // A missing Times gives -1 and is refused like any negative number; 0 is accepted and
            // gives a loop without passes.
            int const times = QueryInt(element, "Times", -1);
            if (times < 0) {
                m_Valid = false;
                Log::instance().addInternal(Logging::ERROR, "   Nr. %d: ERROR Loop counting: %d iterations", nr, times);
                return;
            }
            m_Times = times;
            Log::instance().addInternal(Logging::INFO, "   Nr. %d: Loop counting: %d iterations", nr, m_Times);
            m_Valid = true;
        } else if (modeText == "DIn") {
            // The condition is required only in this mode; a counting loop loads without one.
            if (condition == nullptr) {
                m_Valid = false;
                Log::addError("Could not read CommandLoop, incomplete arguments");
                return;
            }
            m_Mode = MODE_CONDITION;
            m_Condition = condition;
            PrepareCondition(m_Condition);
            Log::instance().addInternal(Logging::INFO, "   Nr. %d: Loop conditional: %s", nr, m_Condition);
            m_Valid = true;
        } else {
            m_Valid = false;
            Log::instance().addInternal(Logging::ERROR, "   Nr. %d: ERROR unknown loop mode: %s", nr, modeText);
        }
    } catch (std::exception const& e) {
        // Whatever was read is incomplete; the loader must not keep it.
        m_Valid = false;
        Log::instance().addInternal(Logging::ERROR, "Could not read Loop command: %s", e.what());
    }
}

int CommandLoop::Interpolate(int /*cycleMs*/, float /*overridePercent*/, DataTypes::RobotState* state)
{
    if (m_FirstCall) {
        m_FirstCall = false;
        m_Count = 0;
    }
    // The condition ends the loop when it holds; it does not keep it running. With m_Times at 2
    // the visits find m_Count at 0, 1 and 2: two passes, then the exit.
    bool const leave = m_Mode == MODE_CONDITION ? EvaluateCondition(m_Condition, state) : m_Count >= m_Times;
    if (leave) {
        // Re-arm for the next run of the loop.
        m_FirstCall = true;
        m_Count = 0;
        return m_Successor[0];
    }
    // A conditional loop may run for days; its pass count stops at the top.
    if (m_Count < std::numeric_limits<int>::max()) {
        ++m_Count;
    }
    return m_Successor[1];
}

std::string CommandLoop::ToString() const
{
    if (m_Mode == MODE_CONDITION) {
        return "Command Loop condition " + m_Condition + FlowLinksToString();
    }
    return "Command Loop counting to " + std::to_string(m_Times) + FlowLinksToString();
}

} // namespace Corvane::Programs
