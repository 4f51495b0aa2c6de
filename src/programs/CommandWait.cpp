/*
 * Holds the program until a time has passed or a condition is true, returning RESULT_BUSY on each
 * call until then. Time is the sum of the cycle times passed to Interpolate, not a clock reading,
 * so it advances only while the command is called. m_FirstCall restarts the count and is set again
 * at the end, which lets the same command run repeatedly, for example in a loop.
 */
#include "programs/CommandWait.h"

#include <cmath>
#include <exception>
#include <limits>

#include "foundation/Log.h"

namespace Corvane::Programs {

namespace {

constexpr std::int32_t MAX_MS = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t MIN_MS = std::numeric_limits<std::int32_t>::min();

// Seconds to whole milliseconds, truncated toward zero. Values beyond the
// 32-bit range are held at its ends (the longest wait stays one below the
// top, so a saturated elapsed time still ends it); NaN counts as 0.
std::int32_t SecondsToMs(float seconds)
{
    double const ms = static_cast<double>(seconds) * 1000.0;
    // Tested separately because NaN fails both range comparisons below and would reach the cast.
    // Converting a NaN or an out-of-range value to an integer is undefined, so these checks must
    // come before it.
    if (std::isnan(ms)) {
        return 0;
    }
    if (ms >= static_cast<double>(MAX_MS - 1)) {
        return MAX_MS - 1;
    }
    if (ms <= static_cast<double>(MIN_MS)) {
        return MIN_MS;
    }
    return static_cast<std::int32_t>(ms);
}

// elapsed + cycleMs, held within the 32-bit range.
std::int32_t AddCycle(std::int32_t elapsed, int cycleMs)
{
    // Added in 64 bits, since a signed 32-bit overflow would be undefined before it could be
    // detected.
    long long const sum = static_cast<long long>(elapsed) + cycleMs;
    if (sum > MAX_MS) {
        return MAX_MS;
    }
    if (sum < MIN_MS) {
        return MIN_MS;
    }
    return static_cast<std::int32_t>(sum);
}

} // namespace

CommandWait::CommandWait()
    : Command(LOGIC)
{
    m_Name = "CommandWait";
    m_Combinable = false;
}

CommandWait::CommandWait(int ms)
    : CommandWait()
{
    m_Mode = MODE_TIME;
    m_Duration = ms;
}

void CommandWait::ReadXML(tinyxml2::XMLElement* element, bool quiet)
{
    try {
        int const nr = QueryInt(element, "Nr", 0);
        char const* type = element->Attribute("Type");
        char const* condition = element->Attribute("Condition");
        std::string const typeText = type == nullptr ? std::string() : std::string(type);
        if (typeText == "Time") {
            m_Mode = MODE_TIME;
            // A missing "Seconds" gives a duration of 0, which ends on the first call with a
            // positive cycle time.
            m_Duration = SecondsToMs(QueryFloat(element, "Seconds", 0.0f));
            if (!quiet) {
                Log::instance().addInternal(Logging::INFO, "   Nr. %d: Wait %ld ms", nr, static_cast<long>(m_Duration));
            }
            m_Valid = true;
        } else if (typeText == "Conditional" && condition != nullptr) {
            m_Mode = MODE_CONDITION;
            m_Condition = condition;
            PrepareCondition(m_Condition);
            if (!quiet) {
                Log::instance().addInternal(Logging::INFO, "   Nr. %d: Wait conditional: %s", nr, m_Condition);
            }
            m_Valid = true;
        } else {
            m_Valid = false;
            Log::addError("Could not read CommandWait, incomplete arguments");
        }
    } catch (std::exception const&) {
        m_Valid = false;
        Log::addError("ERROR - IPO: Could not read wait command");
    }
}

int CommandWait::Interpolate(int cycleMs, float /*overridePercent*/, DataTypes::RobotState* state)
{
    if (m_FirstCall) {
        m_FirstCall = false;
        m_Elapsed = 0;
    }
    if (m_Mode == MODE_CONDITION) {
        // Checked before any time is counted, so a condition that already holds ends the wait on
        // its first call.
        if (EvaluateCondition(m_Condition, state)) {
            m_FirstCall = true;
            return m_Successor[0];
        }
        m_Elapsed = AddCycle(m_Elapsed, cycleMs);
        return RESULT_BUSY;
    }
    m_Elapsed = AddCycle(m_Elapsed, cycleMs);
    // The comparison is strict, so the full duration has to be exceeded: 100 ms at 20 ms per cycle
    // is still busy on the fifth call with 100 and ends on the sixth with 120.
    if (m_Elapsed > m_Duration) {
        m_FirstCall = true;
        m_Elapsed = 0;
        return m_Successor[0];
    }
    return RESULT_BUSY;
}

std::string CommandWait::ToString() const
{
    return "Command Wait duration: " + std::to_string(m_Duration) + " ms" + FlowLinksToString();
}

} // namespace Corvane::Programs
