/*
 * Covers the stop command: how it is read, how it ends a main program from the top level or from a
 * subprogram, and what it does in a logic program. There one command has two effects: the main
 * interpreter is stopped, while the logic interpreter only ends its current pass and begins again.
 * The tests tell these apart by the recorded events, the last stop reason and the sender of each
 * event. A stop by the command carries reason PROGRAM and the number of the command, unlike a
 * program that reaches its end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FlowCommandFixture.h"
#include "motion/CommandStop.h"

namespace Corvane::Test {
namespace {

using Programs::CommandStop;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

TEST(CommandStopReadTest, AcceptsAnyElement)
{
    // An element without Nr is accepted too and logs number 0.
    ExpectEveryElementAccepted<CommandStop>({
        {R"(<Stop Nr="2"/>)", false, {{Logging::INFO, "   Nr. 2: Stop"}}},
        {R"(<Stop/>)", false, {{Logging::INFO, "   Nr. 0: Stop"}}},
        {R"(<Stop Nr="2"/>)", true, {}},
    });
}

TEST(CommandStopReadTest, IsALogicCommandThatEndsTheCycle)
{
    CommandStop command;
    EXPECT_EQ(command.m_Name, "CommandStop");
    EXPECT_EQ(command.m_Type, Programs::Command::LOGIC);
    EXPECT_FALSE(command.IsCombinable());
    command.m_Pre = 3;
    command.m_Successor[0] = 5;
    EXPECT_EQ(command.ToString(), "Command Stop - Pre: 3 - Succ: 5 -2 -2");
}

class CommandStopTest : public FlowCommandFixture {};

TEST_F(CommandStopTest, EndsTheProgramOnceWithReasonProgram)
{
    struct Case {
        IPO::ReplayMode mode;
        char const* name;
    };
    // REPEAT is the harder case, since a program that merely reached its end would start over.
    // Both modes must give the same result.
    Case const cases[] = {{IPO::REPEAT, "REPEAT"}, {IPO::SINGLE, "SINGLE"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Run(Comment(1) + "<Stop Nr=\"2\"/>" + Comment(3), c.mode);
        TakeEvents();
        TakeMessages();
        // One step is enough to reach the stop; the further ones show that it is reported once and
        // that Comment(3) is never entered.
        m_MainCycle.Steps(3);

        EXPECT_THAT(TakeEvents(), ElementsAre(Changed(1), CriEvent{IpoEvent::Stopped, 1, 0, "main.xml", "PROGRAM"}));
        EXPECT_EQ(m_Main.GetLastStopReason(), IPO::PROGRAM);
        EXPECT_EQ(m_Main.GetRunState(), IPO::STOPPED);
        EXPECT_FALSE(m_Main.IsRunning());
        // Kept in a variable because taking the messages empties the recorder and two checks need
        // the same list.
        std::vector<std::string> const messages = TakeMessages();
        EXPECT_THAT(messages, Contains("Stopping Program"));
        EXPECT_THAT(messages, Not(Contains("Program done")));
        EXPECT_FALSE(HasLine(TakeLogLines(), Logging::INFO, "IPO: Program done"));
        EXPECT_EQ(m_Memory.GetVariable("#programrunning").value, 0.0);
    }
}

TEST_F(CommandStopTest, StopInASubProgramEndsTheWholeProgram)
{
    m_Files.Write("sub.xml", Comment(1) + "<Stop Nr=\"2\"/>" + Comment(3));
    Run("<Sub Nr=\"1\" File=\"sub.xml\"/>" + Comment(2));
    TakeEvents();
    m_MainCycle.Steps(3);

    // The event names the place of the stop, command 1 of program 1 in sub.xml. Afterwards the
    // active program is 0 again, and Comment(2) of the main program is never reached.
    EXPECT_THAT(TakeEvents(), ElementsAre(Changed(0, 1, "sub.xml"), Changed(1, 1, "sub.xml"),
                                          CriEvent{IpoEvent::Stopped, 1, 1, "sub.xml", "PROGRAM"}));
    EXPECT_EQ(m_Main.GetRunState(), IPO::STOPPED);
    EXPECT_EQ(m_Main.GetActiveProgram(), 0);
    EXPECT_EQ(m_Main.GetLastStopReason(), IPO::PROGRAM);

    // The next start begins the main program afresh.
    m_Main.Start();
    EXPECT_THAT(TakeEvents(), ElementsAre(Changed(0)));
}

TEST_F(CommandStopTest, StopInTheLogicProgramStopsTheMainProgramAndEndsThePass)
{
    Run("<Wait Nr=\"1\" Type=\"Conditional\" Condition=\"din1\"/>");
    RunLogic(Comment(1) + "<Stop Nr=\"2\"/>" + Comment(3));
    m_MainCycle.Step();
    TakeEvents();

    m_LogicCycle.Step();
    EXPECT_THAT(TakeEvents(), ElementsAre(CriEvent{IpoEvent::Stopped, 0, 0, "main.xml", "PROGRAM"}));
    EXPECT_EQ(m_Main.GetRunState(), IPO::STOPPED);
    EXPECT_EQ(m_Main.GetLastStopReason(), IPO::PROGRAM);
    // The logic program repeats: its pass ended before the last comment.
    EXPECT_TRUE(m_Logic.IsRunning());
    // Command 0 means the pass was cut short at the stop, command 1, and the next one is due to
    // begin.
    EXPECT_EQ(m_Logic.getCurrentCommand(), 0);
}

TEST_F(CommandStopTest, OnAStoppedInterpreterOnlyEndsTheProgram)
{
    CommandStop command;
    command.m_Ipo = &m_Main;
    // RESULT_END is returned even though there is nothing to stop. The reason stays at SHUTDOWN,
    // which this interpreter had without ever being started.
    EXPECT_EQ(command.Interpolate(10, 100.0f, nullptr), Programs::Command::RESULT_END);
    EXPECT_THAT(TakeEvents(), IsEmpty());
    EXPECT_EQ(m_Main.GetLastStopReason(), IPO::SHUTDOWN);
}

// A Stop that ends a repeating logic pass inside a block must not leave the
// block's head mid-way: every pass starts with fresh commands, so the If
// takes its branch and the Loop counts from 0 on every pass.
TEST_F(CommandStopTest, RepeatingLogicProgramStoppedInsideABlockRestartsItAfresh)
{
    // Counts passes outside the block, while the body counts entries into the block in n. The two
    // stay equal only if each pass enters the block exactly once. A Loop that kept its count
    // across passes would use up its 3 rounds and skip the body in a later pass, leaving n behind.
    std::string const count = "<MathOperator Nr=\"0\" Function=\"add\" FirstOperand=\"passes\" SecondOperand=\"1\"/>";
    std::string const body = "<MathOperator Nr=\"2\" Function=\"add\" FirstOperand=\"n\" SecondOperand=\"1\"/>"
                             "<Stop Nr=\"3\"/>";
    struct Case {
        char const* name;
        std::string block;
    };
    Case const cases[] = {
        {"If", "<If Nr=\"1\" Condition=\"true\"/>" + body + "<EndIf/>"},
        {"Loop", "<Loop Nr=\"1\" Mode=\"Count\" Times=\"3\"/>" + body + "<EndLoop/>"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        RunLogic(count + c.block); // the load clears the variables
        m_Memory.SetVariableSingle("passes", 0.0, true);
        m_Memory.SetVariableSingle("n", 0.0, true);
        // Six passes are twice the Loop's 3 rounds, so a count carried over would show. The limit
        // of 400 steps keeps a program that hangs from blocking the test, and the assertion below
        // then fails.
        for (int i = 0; i < 400 && m_Memory.GetVariable("passes").value < 6.0; ++i) {
            m_LogicCycle.Step();
        }
        ASSERT_GE(m_Memory.GetVariable("passes").value, 6.0);
        EXPECT_EQ(m_Memory.GetVariable("n").value, m_Memory.GetVariable("passes").value);
        // Ends the repeating program before the next case loads its own.
        m_Logic.Stop(IPO::USER, "");
    }
}

// The events name the interpreter that spoke: a logic program's Stop is
// reported by the main interpreter it stops.
TEST_F(CommandStopTest, EventsNameTheInterpreterThatSpoke)
{
    Run("<Wait Nr=\"1\" Type=\"Conditional\" Condition=\"din1\"/>");
    RunLogic("<Stop Nr=\"1\"/>");
    m_MainCycle.Step();
    // Discards the senders recorded while both programs were started.
    Recorder::Instance().Reset();
    m_LogicCycle.Step();
    EXPECT_THAT(Recorder::Instance().Senders(), ElementsAre(&m_Main));
    m_Logic.Stop(IPO::USER, "");
    // Reading the senders does not clear them, so the main interpreter from the check above is
    // still first in the list.
    EXPECT_THAT(Recorder::Instance().Senders(), ElementsAre(&m_Main, &m_Logic));
}

} // namespace
} // namespace Corvane::Test

} // namespace
