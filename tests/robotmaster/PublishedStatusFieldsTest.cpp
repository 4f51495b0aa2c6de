// The modes and module counts the control cycle publishes with its state,
// so a reader of one published state sees them as that cycle left them (the
// module counts as the main loop's pass last read them).

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "robotmaster/RobotMasterFixture.h"
#include "support/RobotMasterProbe.h"

using namespace Corvane;
using namespace Corvane::Test;

namespace {

class PublishedStatusFieldsTest : public RobotMasterTest {};

TEST_F(PublishedStatusFieldsTest, ACyclePublishesTheModesAndModuleCountsItLeft)
{
    RobotMaster& master = StartArm();
    // The first pass after a cycle reads the counts, the next cycle publishes them.
    Tick(2);
    DataTypes::RobotState state = Published();
    EXPECT_EQ(state.motionMode, RobotMaster::ROBOT_JOINT);
    EXPECT_FALSE(state.operationModesActive);
    EXPECT_EQ(state.robotAxisCount, 6);
    EXPECT_EQ(state.externalAxisCount, 0);

    master.Submit(Commands::SetMotionMode{RobotMaster::ROBOT_CART_TOOL});
    RobotMasterProbe(master).OpModesActive() = true;
    // Published by the next cycle, not before it.
    EXPECT_EQ(Published().motionMode, RobotMaster::ROBOT_JOINT);
    Tick();
    state = Published();
    EXPECT_EQ(state.motionMode, RobotMaster::ROBOT_CART_TOOL);
    EXPECT_TRUE(state.operationModesActive);
    // The mode the live view's module record has from the same selector.
    master.PublishLive();
    ASSERT_TRUE(master.Live()->hardware);
    EXPECT_EQ(state.operationMode, master.Live()->hardware->opMode);
}

// The interpreters' run information comes with the state of one cycle: a
// load and a change of mode show in neither before the next cycle, then in
// both, and the program file names are those of the list the status counted.
TEST_F(PublishedStatusFieldsTest, ACyclePublishesTheInterpretersWithItsState)
{
    using Programs::IPO;
    RobotMaster& master = StartArm();
    Tick();
    LoadMain(JointMove(1, {10, 20, 90, 0, 40, 0, 0, 0, 0}) + "\n" + JointMove(2, {0, 20, 90, 0, 40, 0, 0, 0, 0}));
    RobotMasterProbe(master).MainIPO().SetReplayMode(IPO::STEP);
    RobotMasterProbe(master).MainIPO().SetStopOnError(false);
    RobotStatus before;
    DataTypes::RobotState state;
    master.ReadPublished(state, before);
    EXPECT_EQ(before.main.programCount, 0);
    EXPECT_EQ(before.main.replayMode, IPO::REPEAT);
    EXPECT_TRUE(before.mainStopsOnError);
    EXPECT_TRUE(state.programFile.empty());

    Tick();
    RobotStatus status;
    master.ReadPublished(state, status);
    EXPECT_EQ(status.main.programCount, 1);
    EXPECT_EQ(status.main.replayMode, IPO::STEP);
    EXPECT_FALSE(status.mainStopsOnError);
    EXPECT_EQ(status.main.runState, IPO::STOPPED);
    EXPECT_EQ(status.main.commandCount, 2);
    EXPECT_EQ(status.main.commandCount, state.programCommandCount);
    EXPECT_EQ(status.main.currentCommand, -1);
    EXPECT_EQ(status.logic.programCount, 0);
    EXPECT_NE(status.main.programList, before.main.programList);
    EXPECT_FALSE(status.commandRunning);
    EXPECT_FALSE(status.moving);
    EXPECT_TRUE(status.hasProtocol);
    // The status alone is the same publication's.
    EXPECT_EQ(master.Status().main.programList, status.main.programList);

    ProgramFileList::Snapshot const files = master.ProgramFiles(RobotStatus::Which::Main);
    ASSERT_TRUE(files);
    EXPECT_EQ(files->changes, status.main.programList);
    EXPECT_EQ(files->Name(0), state.programFile);
    RobotOperations::ProgramRunInfo const info = master.ReadProgramRunInfo(RobotStatus::Which::Main, status);
    EXPECT_EQ(info.mainFile, "main.xml");
    EXPECT_EQ(info.activeFile, "main.xml");
    EXPECT_EQ(info.commandCount, 2);
    EXPECT_EQ(master.ReadProgramRunInfo(RobotStatus::Which::Logic, status).mainFile, "");
    // Unchanged list: the readers share one copy.
    EXPECT_EQ(master.ProgramFiles(RobotStatus::Which::Main), files);
}

// The main loop says the controller is ready once the published status says
// the bus is connected: a status the cycle has not published yet never
// does, and the cycle's own says what the bus does.
TEST_F(PublishedStatusFieldsTest, TheBusReadsAsConnectedOnlyOnceACycleSawIt)
{
    RobotMaster& master = StartArm("", false);
    EXPECT_FALSE(master.Status().busConnected) << "before the first cycle";
    Tick();
    EXPECT_TRUE(master.Status().busConnected);
    m_Protocol->m_Connected = false;
    EXPECT_TRUE(master.Status().busConnected) << "published by the next cycle";
    Tick();
    EXPECT_FALSE(master.Status().busConnected);
}

// "moving" says some axis moves: a program or a direct move runs, or a jog
// value of any of the nine axes is above a thousandth of a percent; the
// cycle after it happened publishes it.
TEST_F(PublishedStatusFieldsTest, MovingIsPublishedForAProgramADirectMoveAndAJog)
{
    using Joints = std::array<float, 9>;
    auto const jog = [this](Joints const& values) {
        return [this, values](RobotMaster& master) {
            master.Submit(Commands::SetJogValues{values});
            Tick();
        };
    };
    struct Case {
        char const* name;
        std::function<void(RobotMaster&)> into;
        bool moving;
    };
    std::vector<Case> const cases = {
        {"at rest", [](RobotMaster&) {}, false},
        {"program",
         [this](RobotMaster& master) {
             LoadMain(JointMove(1, {60, 20, 90, 0, 40, 0, 0, 0, 0}, 10.0F));
             ASSERT_TRUE(master.Submit(Commands::StartProgram{}).Succeeded());
             ASSERT_TRUE(TickUntil([&] { return Published().jointSetPoints[0] > 1.0F; }));
         },
         true},
        {"direct move",
         [this](RobotMaster& master) {
             RobotOperations::DirectMove move;
             move.joints = {40, 20, 90, 0, 40, 0, 0, 0, 0};
             move.velocity = 20.0F;
             ASSERT_EQ(master.Submit(move), CommandResult::Accepted());
             ASSERT_TRUE(TickUntil([&] { return Published().jointSetPoints[0] > 1.0F; }));
         },
         true},
        {"jog of the first axis", jog({20, 0, 0, 0, 0, 0, 0, 0, 0}), true},
        {"jog of the last axis", jog({0, 0, 0, 0, 0, 0, 0, 0, -0.002F}), true},
        {"jog values of a thousandth", jog({0.001F, -0.0009F, 0, 0, 0, 0, 0, 0, 0}), true},
        {"jog values below a thousandth", jog({0.0009F, -0.0009F, 0, 0, 0, 0, 0, 0, 0.0009F}), false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        RobotMaster& master = StartArm();
        Tick(5);
        c.into(master);
        if (HasFatalFailure()) {
            return;
        }
        EXPECT_EQ(master.Status().moving, c.moving);
    }
}

} // namespace
