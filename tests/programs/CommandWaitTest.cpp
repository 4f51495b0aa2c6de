/*
 * Checks the wait command in two parts: what it takes from its XML element, and how it counts
 * cycle time while being stepped. Stepping calls Interpolate once per cycle; the command answers
 * busy until its time has passed or its condition holds, then returns its first successor and
 * re-arms itself. Both modes share the elapsed count and the first-call flag, so tests that set
 * the count by hand must first make one call to use up that flag.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "CommandStepFixture.h"
#include "CommandTestSupport.h"
#include "foundation/RobotState.h"
#include "programs/CommandWait.h"
#include "programs/ProgramMemory.h"

namespace Corvane::Programs {
namespace {

using Test::LogLine;
using Test::ReadCommand;
using Test::TakeLogLines;

// The longest wait is one below this value: a wait ends only when the count exceeds the duration,
// and a count held at the maximum could never exceed the maximum itself.
constexpr std::int32_t MAX_MS = std::numeric_limits<std::int32_t>::max();

namespace {

TEST(CommandWaitReadTest, ReadsTimeOrConditionOrRejectsTheElement)
{
    struct Case {
        char const* xml;
        bool valid;
        int mode;
        std::int32_t duration;
        char const* condition;
        char const* info; // logged unless quiet
        char const* error;
    };
    char const* const INCOMPLETE = "Could not read CommandWait, incomplete arguments";
    int const TIME = CommandWait::MODE_TIME;
    int const COND = CommandWait::MODE_CONDITION;
    // Fractions of a millisecond are cut, not rounded: 0.0015 s gives 1 and 2.9999 s gives 2999. A
    // missing or unreadable time becomes 0 and stays valid, but a missing condition or an unknown
    // type, including lower-case "time", makes the command invalid.
    Case const cases[] = {
        {R"(<Wait Nr="1" Type="Time" Seconds="0.25"/>)", true, TIME, 250, "", "   Nr. 1: Wait 250 ms", nullptr},
        {R"(<Wait Nr="1" Type="Time" Seconds="0.0015"/>)", true, TIME, 1, "", "   Nr. 1: Wait 1 ms", nullptr},
        {R"(<Wait Nr="1" Type="Time" Seconds="2.9999"/>)", true, TIME, 2999, "", "   Nr. 1: Wait 2999 ms", nullptr},
        {R"(<Wait Type="Time"/>)", true, TIME, 0, "", "   Nr. 0: Wait 0 ms", nullptr},
        {R"(<Wait Type="Time" Seconds="soon"/>)", true, TIME, 0, "", "   Nr. 0: Wait 0 ms", nullptr},
        // Beyond the 32-bit millisecond range the wait is held at its longest.
        {R"(<Wait Type="Time" Seconds="1e12"/>)", true, TIME, MAX_MS - 1, "", "   Nr. 0: Wait 2147483646 ms", nullptr},
        {R"(<Wait Type="Time" Seconds="nan"/>)", true, TIME, 0, "", "   Nr. 0: Wait 0 ms", nullptr},
        {R"(<Wait Nr="3" Type="Conditional" Condition="din4 and x &gt; 1"/>)", true, COND, 0, "din4 and x > 1",
         "   Nr. 3: Wait conditional: din4 and x > 1", nullptr},
        {R"(<Wait Nr="3" Type="Conditional"/>)", false, TIME, 0, "", nullptr, INCOMPLETE},
        {R"(<Wait Nr="3" Seconds="1"/>)", false, TIME, 0, "", nullptr, INCOMPLETE},
        {R"(<Wait Nr="3" Type="time" Seconds="1"/>)", false, TIME, 0, "", nullptr, INCOMPLETE},
    };
    for (bool const quiet : {false, true}) {
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(c.xml) + (quiet ? " quiet" : ""));
            TakeLogLines();
            CommandWait const command = ReadCommand<CommandWait>(c.xml, quiet);
            EXPECT_EQ(command.m_Valid, c.valid);
            EXPECT_EQ(command.m_Mode, c.mode);
            EXPECT_EQ(command.m_Duration, c.duration);
            EXPECT_EQ(command.m_Condition, c.condition);
            std::vector<LogLine> expected;
            // Quiet suppresses the info line only; a rejected element is logged as an error either
            // way.
            if (c.info != nullptr && !quiet) {
                expected.emplace_back(Logging::INFO, c.info);
            }
            if (c.error != nullptr) {
                expected.emplace_back(Logging::ERROR, c.error);
            }
            EXPECT_EQ(TakeLogLines(), expected);
        }
    }
}

// A wait has the LOGIC type, which would combine by default, so both constructors have to switch
// combining off.
TEST(CommandWaitReadTest, IsNotCombinableInEitherConstruction)
{
    CommandWait const plain;
    CommandWait const timed(40);
    for (CommandWait const* wait : {&plain, &timed}) {
        EXPECT_EQ(wait->m_Name, "CommandWait");
        EXPECT_EQ(wait->m_Type, Command::LOGIC);
        EXPECT_FALSE(wait->IsCombinable());
        EXPECT_EQ(wait->m_Mode, CommandWait::MODE_TIME);
        EXPECT_EQ(wait->m_Elapsed, 0);
    }
    EXPECT_EQ(plain.m_Duration, 0);
    EXPECT_EQ(timed.m_Duration, 40);
    EXPECT_EQ(timed.ToString(), "Command Wait duration: 40 ms - Pre: -42 - Succ: -2 -2 -2");
}

// Steps a wait whose first successor is NEXT, with x starting at 0 so that a condition on x is
// false until a test changes it.
class CommandWaitStepTest : public Test::CommandStepFixture<CommandWait> {
protected:
    CommandWaitStepTest() : CommandStepFixture(0.0) { m_Command.m_Successor[0] = NEXT; }

    // Number of calls until the wait hands on, at most limit.
    int CallsUntilDone(int cycleMs, int limit = 100000)
    {
        for (int call = 1; call <= limit; ++call) {
            int const result = Step(cycleMs);
            // Whatever ends the wait must be the successor; another code is reported here and
            // still ends the count.
            if (result != Command::RESULT_BUSY) {
                EXPECT_EQ(result, NEXT);
                return call;
            }
        }
        // Reached when each of the limit calls was busy, so -1 with a small limit means "still
        // waiting".
        return -1;
    }

    // Differs from the default successor -2, so a wait that ignored its link would be noticed.
    static constexpr int NEXT = 6;
};

TEST_F(CommandWaitStepTest, TimedWaitCountsCycleTimeUntilItExceedsTheDuration)
{
    struct Case {
        std::int32_t duration;
        int cycleMs;
        int calls;
    };
    // The call's own cycle is added before the comparison. With 250 ms and 4 ms cycles, 62 calls
    // give 248 and stay busy, and the 63rd gives 252 and ends. For the same reason a duration of 0
    // ends on the first call.
    Case const cases[] = {
        {100, 10, 11}, // strictly greater: ten busy calls
        {250, 4, 63},  // 252 > 250
        {0, 4, 1},
        {5, 10, 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.duration << " ms in " << c.cycleMs << " ms cycles");
        m_Command.m_Duration = c.duration;
        m_Command.Init();
        EXPECT_EQ(CallsUntilDone(c.cycleMs), c.calls);
        // Re-armed: the next pass waits the whole time again.
        EXPECT_TRUE(m_Command.m_FirstCall);
        EXPECT_EQ(m_Command.m_Elapsed, 0);
        // Runs without another Init, as happens when a program loops back to the same wait.
        EXPECT_EQ(CallsUntilDone(c.cycleMs), c.calls);
    }
}

TEST_F(CommandWaitStepTest, ConstructedWaitOfZeroEndsOnItsFirstCall)
{
    CommandWait wait(0);
    wait.m_Successor[0] = 3;
    EXPECT_EQ(wait.Interpolate(4, 100.0f, &m_State), 3);
}

TEST_F(CommandWaitStepTest, ConditionalWaitHandsOnWhenTheConditionHolds)
{
    m_Command.m_Mode = CommandWait::MODE_CONDITION;
    m_Command.m_Condition = "din2 and x > 0";
    // Inputs are numbered from 1 in conditions, so din2 is index 1 here.
    m_State.digitalInputs[1] = true;
    m_Memory.SetVariableSingle("x", 1.0, false);
    EXPECT_EQ(CallsUntilDone(4), 1);
    EXPECT_EQ(m_Command.m_Elapsed, 0);

    m_State.digitalInputs[1] = false;
    EXPECT_EQ(CallsUntilDone(4, 3), -1);
    // Three busy calls of 4 ms each; time is counted in this mode too, though it does not end the
    // wait.
    EXPECT_EQ(m_Command.m_Elapsed, 12);
    m_State.digitalInputs[1] = true;
    EXPECT_EQ(CallsUntilDone(4), 1);
    EXPECT_TRUE(m_Command.m_FirstCall);
}

TEST_F(CommandWaitStepTest, ElapsedTimeIsHeldAtTheTopOfItsRange)
{
    // A conditional wait may wait for weeks; its count must not wrap.
    m_Command.m_Mode = CommandWait::MODE_CONDITION;
    m_Command.m_Condition = "din1";
    // Uses up the first call, which would otherwise reset the count set by hand below.
    EXPECT_EQ(CallsUntilDone(4, 1), -1);
    m_Command.m_Elapsed = MAX_MS - 5;
    // Adding 10 to MAX_MS - 5 would pass the 32-bit range, so the count stops at MAX_MS.
    EXPECT_EQ(CallsUntilDone(10, 1), -1);
    EXPECT_EQ(m_Command.m_Elapsed, MAX_MS);

    // The longest timed wait still ends.
    m_Command.m_Mode = CommandWait::MODE_TIME;
    m_Command.m_Duration = MAX_MS - 1;
    m_Command.Init();
    EXPECT_EQ(CallsUntilDone(10, 1), -1);
    m_Command.m_Elapsed = MAX_MS - 5;
    // The count is held at MAX_MS, which is still greater than MAX_MS - 1, so the wait ends.
    EXPECT_EQ(CallsUntilDone(10, 1), 1);
}

TEST_F(CommandWaitStepTest, AFailingConditionThrows)
{
    m_Command.m_Mode = CommandWait::MODE_CONDITION;
    m_Command.m_Condition = "din65";
    EXPECT_THROW(m_Command.Interpolate(4, 100.0f, &m_State), std::runtime_error);
    // The flag is cleared before the condition is evaluated, so a throw leaves the wait started
    // and not re-armed; Init sets it again.
    EXPECT_FALSE(m_Command.m_FirstCall);
}

} // namespace
} // namespace Corvane::Programs

} // namespace
