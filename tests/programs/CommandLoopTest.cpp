/*
 * Tests a loop command: how it is read from XML, what text it gives and how it steers the program
 * flow. A call of the loop yields the index of the command to run next, successor 1 for another
 * pass of the body and successor 0 for leaving. The loop keeps m_FirstCall and m_Count between
 * calls, so a result depends on the calls before it. The last test links two loops, an If and
 * counting commands into a small program and follows it to its end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "CommandStepFixture.h"
#include "CommandTestSupport.h"
#include "foundation/RobotState.h"
#include "programs/CommandIf.h"
#include "programs/CommandLoop.h"
#include "programs/ProgramMemory.h"

namespace Corvane::Programs {
namespace {

using Test::LogLine;
using Test::ReadCommand;
using Test::TakeLogLines;

namespace {

TEST(CommandLoopReadTest, ReadsTheModeOrRejectsTheElement)
{
    struct Case {
        char const* xml;
        bool valid;
        int mode;
        int times;
        char const* condition;
        std::vector<LogLine> log;
    };
    char const* const INCOMPLETE = "Could not read CommandLoop, incomplete arguments";
    // Rejected rows leave m_Times at 0 and the mode at counting, while the message shows the raw
    // number, -1 where Times is missing or unreadable. Zero iterations are valid. The mode name is
    // compared with its letter case, so "count" is unknown.
    std::vector<Case> const cases = {
        {R"(<Loop Nr="2" Mode="Count" Times="3"/>)", true, CommandLoop::MODE_COUNT, 3, "",
         {{Logging::INFO, "   Nr. 2: Loop counting: 3 iterations"}}},
        {R"(<Loop Nr="2" Mode="Count" Times="0"/>)", true, CommandLoop::MODE_COUNT, 0, "",
         {{Logging::INFO, "   Nr. 2: Loop counting: 0 iterations"}}},
        {R"(<Loop Nr="2" Mode="Count"/>)", false, CommandLoop::MODE_COUNT, 0, "",
         {{Logging::ERROR, "   Nr. 2: ERROR Loop counting: -1 iterations"}}},
        {R"(<Loop Nr="2" Mode="Count" Times="-4"/>)", false, CommandLoop::MODE_COUNT, 0, "",
         {{Logging::ERROR, "   Nr. 2: ERROR Loop counting: -4 iterations"}}},
        {R"(<Loop Nr="2" Mode="Count" Times="many"/>)", false, CommandLoop::MODE_COUNT, 0, "",
         {{Logging::ERROR, "   Nr. 2: ERROR Loop counting: -1 iterations"}}},
        {R"(<Loop Nr="6" Mode="DIn" Condition="din2 or x &lt; 1"/>)", true, CommandLoop::MODE_CONDITION, 0,
         "din2 or x < 1", {{Logging::INFO, "   Nr. 6: Loop conditional: din2 or x < 1"}}},
        {R"(<Loop Nr="6" Mode="DIn"/>)", false, CommandLoop::MODE_COUNT, 0, "", {{Logging::ERROR, INCOMPLETE}}},
        {R"(<Loop Nr="6" Times="3"/>)", false, CommandLoop::MODE_COUNT, 0, "", {{Logging::ERROR, INCOMPLETE}}},
        {R"(<Loop Nr="6" Mode="count" Times="3"/>)", false, CommandLoop::MODE_COUNT, 0, "",
         {{Logging::ERROR, "   Nr. 6: ERROR unknown loop mode: count"}}},
    };
    for (bool const quiet : {false, true}) {
        for (auto const& c : cases) {
            // The loop logs what it read also on quiet loads.
            SCOPED_TRACE(std::string(c.xml) + (quiet ? " quiet" : ""));
            // Empties the log, so that the exact comparison below sees just what this read writes.
            TakeLogLines();
            CommandLoop const command = ReadCommand<CommandLoop>(c.xml, quiet);
            EXPECT_EQ(command.m_Valid, c.valid);
            EXPECT_EQ(command.m_Mode, c.mode);
            EXPECT_EQ(command.m_Times, c.times);
            EXPECT_EQ(command.m_Condition, c.condition);
            EXPECT_EQ(TakeLogLines(), c.log);
        }
    }
}

TEST(CommandLoopReadTest, ToStringShowsTheMode)
{
    CommandLoop loop;
    EXPECT_EQ(loop.m_Name, "CommandLoop");
    EXPECT_TRUE(loop.IsCombinable());
    loop.m_Pre = 1;
    loop.m_Successor[0] = 8;
    loop.m_Successor[1] = 3;
    loop.m_Times = 4;
    EXPECT_EQ(loop.ToString(), "Command Loop counting to 4 - Pre: 1 - Succ: 8 3 -2");
    // m_Times is still 4 here; the mode alone decides which text appears.
    loop.m_Mode = CommandLoop::MODE_CONDITION;
    loop.m_Condition = "din1";
    EXPECT_EQ(loop.ToString(), "Command Loop condition din1 - Pre: 1 - Succ: 8 3 -2");
}

class CommandLoopStepTest : public Test::CommandStepFixture<CommandLoop> {
protected:
    CommandLoopStepTest() : CommandStepFixture(0.0)
    {
        m_Command.m_Successor[0] = AFTER;
        m_Command.m_Successor[1] = BODY;
    }

    // Calls the loop n times in a row, as if the body had run and come back in between. No body
    // exists here, so AFTER and BODY are just distinct indices that tell the results apart.
    std::vector<int> Steps(int n)
    {
        std::vector<int> results;
        for (int i = 0; i < n; ++i) {
            results.push_back(Step());
        }
        return results;
    }

    static constexpr int AFTER = 10;
    static constexpr int BODY = 4;
};

TEST_F(CommandLoopStepTest, CountingRunsTheBodyTimesPassesAndRearms)
{
    m_Command.m_Times = 3;
    // Three passes and one exit make four calls, so eight calls show two full runs. The second run
    // works without Init because leaving the loop resets its count and first-call mark.
    EXPECT_EQ(Steps(8), (std::vector<int>{BODY, BODY, BODY, AFTER, BODY, BODY, BODY, AFTER}));
    EXPECT_TRUE(m_Command.m_FirstCall);
    EXPECT_EQ(m_Command.m_Count, 0);

    m_Command.m_Times = 0;
    EXPECT_EQ(Steps(2), (std::vector<int>{AFTER, AFTER}));
}

TEST_F(CommandLoopStepTest, ConditionIsALeaveConditionTestedBeforeEveryPass)
{
    m_Command.m_Mode = CommandLoop::MODE_CONDITION;
    m_Command.m_Condition = "din1 or x >= 2";
    m_State.digitalInputs[0] = true;
    EXPECT_EQ(Steps(1), std::vector<int>{AFTER}); // true on entry: the body never runs

    m_State.digitalInputs[0] = false;
    // The exit above has rearmed the loop, so it starts over. With din1 off and x below 2 both
    // calls enter the body.
    EXPECT_EQ(Steps(2), (std::vector<int>{BODY, BODY}));
    EXPECT_EQ(m_Command.m_Count, 2);
    m_Memory.SetVariableSingle("x", 2.0, false);
    EXPECT_EQ(Steps(1), std::vector<int>{AFTER});
    EXPECT_TRUE(m_Command.m_FirstCall);
    EXPECT_EQ(m_Command.m_Count, 0);
}

TEST_F(CommandLoopStepTest, AFailingConditionThrowsAndStartRearmsTheLoop)
{
    m_Command.m_Mode = CommandLoop::MODE_CONDITION;
    m_Command.m_Condition = "y > 1";
    EXPECT_THROW(Steps(1), std::invalid_argument);
    // The first-call mark is already cleared when the exception leaves, so the loop is still in
    // the middle of a run. Hence Init before the next step, together with a condition that can be
    // evaluated.
    EXPECT_FALSE(m_Command.m_FirstCall);
    m_Command.m_Condition = "x > 1";
    m_Command.Init();
    EXPECT_EQ(Steps(1), std::vector<int>{BODY});
}

TEST_F(CommandLoopStepTest, ConditionalPassCountStopsAtTheTop)
{
    m_Command.m_Mode = CommandLoop::MODE_CONDITION;
    m_Command.m_Condition = "x > 1";
    // One normal step brings the loop into its run before the count is set by hand. At the largest
    // int a further increment would overflow, which is undefined for signed numbers, so the count
    // has to stay put while the body is still entered.
    Steps(1);
    m_Command.m_Count = std::numeric_limits<int>::max();
    EXPECT_EQ(Steps(1), std::vector<int>{BODY});
    EXPECT_EQ(m_Command.m_Count, std::numeric_limits<int>::max());
}

// Increments the number variable "n" and continues with its successor.
class CountCommand : public Command {
public:
    void ReadXML(tinyxml2::XMLElement*, bool) override {}
    int Interpolate(int, float, DataTypes::RobotState*) override
    {
        SetVariableNumberValue("n", GetVariableNumberValue("n") + 1.0f);
        return m_Successor[0];
    }
    std::string ToString() const override { return "Count" + FlowLinksToString(); }
};

// Follows the result codes of a hand-linked program from command 0 to its end.
void RunProgram(std::vector<std::shared_ptr<Command>> const& program, DataTypes::RobotState& state)
{
    int current = 0;
    int steps = 0;
    // A result from 0 up is an index into the program. A negative one ends the walk, and that
    // includes the -1 of an unfinished command, so this suits commands that finish in one call. If
    // the step limit stops the walk, the check below fails.
    while (current >= 0 && ++steps < 1000) {
        current = program[static_cast<std::size_t>(current)]->Interpolate(4, 100.0f, &state);
    }
    EXPECT_EQ(current, Command::RESULT_END);
}

TEST_F(CommandLoopStepTest, NestedBlocksRunAgainOnEveryOuterPass)
{
    // 0 Loop Count 2
    // 1   Loop Count 3
    // 2     Count
    // 3     If n > 4
    // 4       Count
    //       EndIf
    //     EndLoop
    //   EndLoop
    m_Memory.SetVariableSingle("n", 0.0, true);
    auto outer = std::make_shared<CommandLoop>();
    auto inner = std::make_shared<CommandLoop>();
    auto count = std::make_shared<CountCommand>();
    auto branch = std::make_shared<CommandIf>();
    auto extra = std::make_shared<CountCommand>();
    std::vector<std::shared_ptr<Command>> const program = {outer, inner, count, branch, extra};
    for (auto const& c : program) {
        c->m_Memory = &m_Memory;
    }
    outer->m_Times = 2;
    outer->m_Successor[0] = Command::RESULT_END;
    outer->m_Successor[1] = 1;
    inner->m_Times = 3;
    inner->m_Successor[0] = 0; // last of the outer body
    inner->m_Successor[1] = 2;
    count->m_Successor[0] = 3;
    // When its condition holds, the If is reached twice: first it sends the flow to command 4,
    // then command 4 returns and the If goes on to command 1. A fresh test on that return would
    // find n > 4 still true and repeat the branch without end.
    branch->m_Condition = "n > 4";
    branch->m_Successor[0] = 1; // last of the inner body
    branch->m_Successor[1] = 4;
    branch->m_Successor[2] = 3; // no else-branch
    extra->m_Successor[0] = 3;  // back to the If

    // n becomes 1, 2, 3 and 4 without the branch, since 4 > 4 is false, then goes to 5 and 6 on
    // the fifth pass and to 7 and 8 on the sixth.
    RunProgram(program, m_State);
    // Six inner passes; the If adds one on passes 5 and 6.
    EXPECT_DOUBLE_EQ(m_Memory.GetVariable("n").value, 8.0);

    // A second run of the program (REPEAT) starts the blocks afresh.
    RunProgram(program, m_State);
    // n starts this run at 8, so the If adds one on all six passes: 8 + 6 * 2 = 20.
    EXPECT_DOUBLE_EQ(m_Memory.GetVariable("n").value, 20.0);
}

} // namespace
} // namespace Corvane::Programs

} // namespace
