/*
 * Checks the path generator's window and result flags on the test's own thread, without a
 * computation running. WindowGenerator opens up protected state, so a test can read the slots and
 * plant an error text, and the public flags are set by hand to bring about states that a worker
 * would otherwise produce. The window is begun by SetFirstCmd, extended by SetNextCmd up to the
 * look-ahead, and refused to both while m_Computing is set.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "StubPathGenerator.h"
#include "foundation/LogLevel.h"
#include "motion/PathGenerator.h"
#include "support/LogCapture.h"

using namespace Corvane;
using Programs::Command;
using Programs::PathGenerator;
using Test::LogCapture;
using Test::Slot;
using Test::StubPathGenerator;
using testing::Contains;
using testing::ElementsAre;
using testing::Not;

namespace {

// The kind is chosen by the test, to show that the window accepts commands of different kinds;
// nothing else about the command matters.
class TestCommand : public Command {
public:
    explicit TestCommand(CommandType type) : Command(type) {}
    void ReadXML(tinyxml2::XMLElement*, bool) override {}
    std::string ToString() const override { return "TestCommand"; }
};

// A planner that only keeps the window; its computation is never started
// here (see PathGeneratorConcurrencyTest for the computation thread).
class WindowGenerator : public StubPathGenerator {
public:
    explicit WindowGenerator(int lookAhead) : StubPathGenerator(lookAhead) {}
    // A derived class has to wait in its own destructor, because a worker would call its
    // ComputePath override.
    ~WindowGenerator() override { WaitForComputationEnd(); }

    // Counts entries into ComputePath; it stays 0 as long as no start gets through.
    int m_ComputeCalls = 0;

    std::vector<Slot> Window() const { return WindowSlots(); }
    // Counts all slots, filled or not, whereas Window lists those in use: a new generator with
    // look-ahead 3 has 4 slots and an empty window.
    std::size_t SlotCount() const { return m_Commands.size(); }
    // Writes the text directly, so a leftover failure can be set up without a failing computation.
    void SetErrorText(std::string const& text) { m_ErrorText = text; }

protected:
    bool ComputePath() override
    {
        ++m_ComputeCalls;
        return true;
    }
};

std::shared_ptr<Command> MakeCommand(Command::CommandType type = Command::CARTESIAN)
{
    return std::make_shared<TestCommand>(type);
}

std::string const STILL_RUNNING = "tried to define new path but the pathgen is still running";

} // namespace

TEST(PathGenerator, StartsIdleWithLookAheadPlusOneSlots)
{
    // A look-ahead of 0 is the smallest one tried and still gives one slot.
    for (int lookAhead : {0, 1, 3}) {
        WindowGenerator gen(lookAhead);
        EXPECT_EQ(gen.m_LookAhead, lookAhead);
        EXPECT_EQ(gen.SlotCount(), static_cast<std::size_t>(lookAhead + 1));
        EXPECT_TRUE(gen.Window().empty());
        EXPECT_FALSE(gen.m_Computing);
        EXPECT_FALSE(gen.m_PathAvailable);
        EXPECT_FALSE(gen.m_PathError);
        EXPECT_EQ(gen.GetErrorText(), "");
        EXPECT_EQ(gen.m_Kinematic, nullptr);
    }
    // By the same sum, -1 would give no slot at all; the constructor rejects it by throwing.
    EXPECT_THROW(WindowGenerator(-1), std::invalid_argument);
}

TEST(PathGenerator, WindowTakesAnyKindUpToTheLookAhead)
{
    WindowGenerator gen(3);
    auto const first = MakeCommand(Command::JOINT);
    auto const second = MakeCommand(Command::CARTESIAN);
    auto const third = MakeCommand(Command::LOGIC);
    auto const fourth = MakeCommand();
    DataTypes::RobotState state;

    LogCapture log(Logging::ERROR);
    gen.SetFirstCmd(first, &state, 4, 5);
    gen.SetNextCmd(second, 5, 6);
    gen.SetNextCmd(third, 6, 7);
    // The first three commands must not trigger the message, which places the limit exactly at the
    // fourth.
    EXPECT_THAT(log.Lines(), Not(Contains("PathGen: Could not set Position, look-ahead is limited to 3")));
    // With look-ahead 3 the window is full after SetFirstCmd and two SetNextCmd calls, although
    // there are 4 slots. The extra command is logged and dropped without an exception.
    gen.SetNextCmd(fourth, 7, -2);

    EXPECT_THAT(gen.Window(), ElementsAre(Slot{first.get(), 4, 5}, Slot{second.get(), 5, 6}, Slot{third.get(), 6, 7}));
    EXPECT_THAT(log.Lines(), Contains("PathGen: Could not set Position, look-ahead is limited to 3"));

    // A new window replaces the old one completely.
    gen.SetFirstCmd(fourth, &state, 7, -2);
    EXPECT_THAT(gen.Window(), ElementsAre(Slot{fourth.get(), 7, -2}));
}

TEST(PathGenerator, WindowIsNotChangedWhileAComputationIsStarted)
{
    WindowGenerator gen(2);
    auto const first = MakeCommand();
    DataTypes::RobotState state;
    gen.SetFirstCmd(first, &state, 0, 1);

    // Set by hand to make the generator look busy; no worker exists, so the checks below do not
    // depend on timing.
    gen.m_Computing = true;
    try {
        gen.SetFirstCmd(MakeCommand(), &state, 8, 9);
        ADD_FAILURE() << "SetFirstCmd was accepted";
    } catch (std::logic_error const& e) {
        EXPECT_EQ(e.what(), STILL_RUNNING);
    }
    try {
        gen.SetNextCmd(MakeCommand(), 1, 2);
        ADD_FAILURE() << "SetNextCmd was accepted";
    } catch (std::logic_error const& e) {
        EXPECT_EQ(e.what(), STILL_RUNNING);
    }
    // Both calls must throw before they touch a slot, so the old window is still complete.
    EXPECT_THAT(gen.Window(), ElementsAre(Slot{first.get(), 0, 1}));

    // A second start is refused as well and starts nothing.
    LogCapture log(Logging::ERROR);
    gen.ComputePathStartThread();
    // ElementsAre asks for exactly this one line, so the refused start may not log anything else
    // at this level.
    EXPECT_THAT(log.Lines(),
                ElementsAre("PathGen: Could not start compute thread, already running. This should never happen."));
    EXPECT_EQ(gen.m_ComputeCalls, 0);
    // Lowered by hand, as there is no worker that would do it, before the generator is destroyed.
    gen.m_Computing = false;
}

TEST(PathGenerator, SetPathUnavailableAndSetFirstCmdClearTheResult)
{
    WindowGenerator gen(2);
    DataTypes::RobotState state;

    gen.m_PathAvailable = true;
    gen.SetPathUnavailable();
    EXPECT_FALSE(gen.m_PathAvailable);

    // The flag and the text are separate members, so both have to be checked after the reset.
    gen.m_PathError = true;
    gen.SetErrorText("old failure");
    gen.SetPathUnavailable();
    EXPECT_FALSE(gen.m_PathError);
    EXPECT_EQ(gen.GetErrorText(), "");

    // Raised again after SetPathUnavailable has cleared them, so that SetFirstCmd has to clear all
    // three by itself.
    gen.m_PathAvailable = true;
    gen.m_PathError = true;
    gen.SetErrorText("old failure");
    gen.SetFirstCmd(MakeCommand(), &state, 0, 1);
    EXPECT_FALSE(gen.m_PathAvailable);
    EXPECT_FALSE(gen.m_PathError);
    EXPECT_EQ(gen.GetErrorText(), "");
}
