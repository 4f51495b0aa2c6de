/*
 * Exercises the pause command first on its own and then inside running programs. The tests built
 * on FlowCommandFixture load a main program, step its cycle by hand and compare what the recorder
 * collected with an exact list. Run already starts the program, so tests that look at a single
 * step empty the recorder first. Events count commands from 0, while the Nr attributes in these
 * programs mostly start at 1.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FlowCommandFixture.h"
#include "motion/CommandPause.h"

namespace Corvane::Test {
namespace {

using Programs::CommandPause;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

TEST(CommandPauseReadTest, AcceptsAnyElement)
{
    // A number that cannot be parsed, such as "x", is read as 0 and the element still counts as
    // valid. The quiet row expects no log line at all.
    ExpectEveryElementAccepted<CommandPause>({
        {R"(<Pause Nr="4"/>)", false, {{Logging::INFO, "   Nr. 4: Pause"}}},
        {R"(<Pause Nr="x"/>)", false, {{Logging::INFO, "   Nr. 0: Pause"}}},
        {R"(<Pause Nr="4"/>)", true, {}},
    });
}

TEST(CommandPauseReadTest, IsALogicCommandThatEndsTheCycle)
{
    CommandPause command;
    EXPECT_EQ(command.m_Name, "CommandPause");
    EXPECT_EQ(command.m_Type, Programs::Command::LOGIC);
    EXPECT_FALSE(command.IsCombinable());
    command.m_Pre = 1;
    // Only the first successor is set, so the other two print their initial -2.
    command.m_Successor[0] = 3;
    EXPECT_EQ(command.ToString(), "Command Pause - Pre: 1 - Succ: 3 -2 -2");
}

class CommandPauseTest : public FlowCommandFixture {};

TEST_F(CommandPauseTest, PausesAfterTheCommandsBeforeItAndResumesWithItsSuccessor)
{
    // Comments share the cycle; the pause ends it.
    Run(Comment(1) + Comment(2) + "<Pause Nr=\"3\"/>" + Comment(4) + Comment(5), IPO::SINGLE);
    TakeEvents();
    TakeMessages();
    m_MainCycle.Step();

    // The pause is command 2 and its event says so, yet Changed(3) follows within the same step.
    // The program has moved on before it rests, so resuming does not run into the pause again.
    EXPECT_THAT(TakeEvents(), ElementsAre(Changed(1), Changed(2), CriEvent{IpoEvent::Paused, 2, 0, "main.xml", "PROGRAM"},
                                          Changed(3)));
    EXPECT_THAT(TakeMessages(), Contains("Pausing Program"));
    EXPECT_EQ(m_Main.GetRunState(), IPO::PAUSED);
    EXPECT_EQ(m_Main.GetLastStopReason(), IPO::PROGRAM);
    EXPECT_EQ(m_Main.getCurrentCommand(), 3);

    m_MainCycle.Steps(2); // nothing runs while paused
    EXPECT_THAT(TakeEvents(), IsEmpty());

    // Starting a paused program reports command 3 again instead of going back to 0. In SINGLE mode
    // the next step runs off the end, reported as command -1 with reason PLAN.
    m_Main.Start();
    EXPECT_THAT(TakeEvents(), ElementsAre(Changed(3)));
    m_MainCycle.Step();
    EXPECT_THAT(TakeEvents(), ElementsAre(Changed(4), CriEvent{IpoEvent::Stopped, -1, 0, "main.xml", "PLAN"}));
}

TEST_F(CommandPauseTest, DropsTheComputedPath)
{
    auto generator = std::make_unique<TestPathGenerator>(3);
    // The interpreter takes ownership below, so this plain pointer is kept to look at the
    // generator afterwards.
    TestPathGenerator* const path = generator.get();
    m_Main.SetPathGenerator(std::move(generator));
    Run(Comment(1) + "<Pause Nr=\"2\"/>" + Comment(3));
    // Set after Run, so that only the step that pauses can have cleared it.
    path->m_PathAvailable = true;
    m_MainCycle.Step();
    EXPECT_EQ(m_Main.GetRunState(), IPO::PAUSED);
    EXPECT_FALSE(path->m_PathAvailable);
}

TEST_F(CommandPauseTest, DoesNothingWhenTheOwnerIsNotRunning)
{
    Run(Comment(1) + Comment(2));
    // Leaves USER as the stop reason; a pause that wrongly took effect would replace it with
    // PROGRAM.
    m_Main.Pause(IPO::USER);
    TakeEvents();
    TakeMessages();

    std::unique_ptr<IPO> const stopped = std::make_unique<IPO>(IPO::IPO_MAIN);
    // One owner is paused and the other was never started. Both times the command just hands on
    // its successor, 6.
    for (IPO* owner : {static_cast<IPO*>(&m_Main), stopped.get()}) {
        CommandPause command;
        command.m_Ipo = owner;
        command.m_Successor[0] = 6;
        EXPECT_EQ(command.Interpolate(10, 100.0f, nullptr), 6);
    }
    EXPECT_THAT(TakeEvents(), IsEmpty());
    EXPECT_THAT(TakeMessages(), IsEmpty());
    EXPECT_EQ(m_Main.GetLastStopReason(), IPO::USER);
}

TEST_F(CommandPauseTest, PauseInTheLogicProgramPausesTheMainProgram)
{
    // The condition does not hold here, so the main program stays running at command 0 while the
    // logic program acts on it.
    Run("<Wait Nr=\"1\" Type=\"Conditional\" Condition=\"din1\"/>");
    RunLogic("<Pause Nr=\"1\"/>" + Comment(2) + "<Wait Nr=\"3\" Type=\"Conditional\" Condition=\"din1\"/>");
    m_MainCycle.Step();
    TakeEvents();

    m_LogicCycle.Step();
    EXPECT_THAT(TakeEvents(), ElementsAre(CriEvent{IpoEvent::Paused, 0, 0, "main.xml", "PROGRAM"}));
    EXPECT_EQ(m_Main.GetRunState(), IPO::PAUSED);
    // The logic program goes on with the next command in the next cycle.
    EXPECT_TRUE(m_Logic.IsRunning());
    EXPECT_EQ(m_Logic.getCurrentCommand(), 1);
    m_LogicCycle.Step();
    EXPECT_EQ(m_Logic.getCurrentCommand(), 2);
}

} // namespace
} // namespace Corvane::Test

} // namespace
