// The control cycle allocates nothing while a program runs, and takes none
// of the robot master's locks, idle, running a program or jogging: every
// allocation and lock acquisition on the calling thread is counted.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <new>

#include "robotmaster/RobotMasterFixture.h"
#include "support/AllocationCounter.h"
#include "support/RobotMasterProbe.h"
#include "support/SyncCallCounter.h"

using namespace Corvane;
using namespace Corvane::Test;

namespace {

class RobotMasterAllocationTest : public RobotMasterTest {};

TEST_F(RobotMasterAllocationTest, CyclesOfARunningProgramAllocateNothing)
{
    RobotMaster& master = StartArm();
    RobotMasterProbe(master).MainIPO().SetReplayMode(Programs::IPO::SINGLE);
    Tick();
    // One long linear move: the path is planned once, then sampled.
    std::array<float, 9> const first{10, 20, 90, 0, 40, 0, 0, 0, 0};
    auto model = RobotMasterProbe(master).KinematicModel()->clone();
    model->SetJoints(first, false);
    DataTypes::RobotState start;
    model->GetPosition(start);
    start.UpdateABC();
    DataTypes::Vector3 const p = start.tcp.GetTranslation();
    LoadMain(JointMove(1, first, 100.0F) + "\n" +
             LinearMove(2, p.x - 100, p.y + 100, p.z - 50, start.A, start.B, start.C, 20.0F));
    master.StartPositionLogging();
    ASSERT_EQ(master.StartProgram(), 1);
    // Into the linear move, some cycles in.
    ASSERT_TRUE(TickUntil([&] { return RobotMasterProbe(master).MainIPO().getCurrentCommand() == 1; }));
    Tick(50);
    ASSERT_TRUE(RobotMasterProbe(master).MainIPO().IsRunning());

    long const before = Corvane::Test::Allocations();
    Tick(200);
    long const allocations = Corvane::Test::Allocations() - before;
    ASSERT_TRUE(RobotMasterProbe(master).MainIPO().IsRunning());
    EXPECT_EQ(allocations, 0) << "allocations in 200 cycles";
}

TEST_F(RobotMasterAllocationTest, CyclesTakeNoLockOfTheRobotMasterIdleRunningOrJogging)
{
    struct Case {
        char const* name;
        // Sets the scene up; then runs before every counted cycle.
        std::function<void(RobotMaster&)> setUp;
        std::function<void(RobotMaster&)> beforeCycle;
    };
    Case const cases[] = {
        {"idle", [](RobotMaster&) {}, [](RobotMaster&) {}},
        {"running program",
         [this](RobotMaster& master) {
             RobotMasterProbe(master).MainIPO().SetReplayMode(Programs::IPO::SINGLE);
             Tick();
             LoadMain(JointMove(1, {10, 20, 90, 0, 40, 0, 0, 0, 0}, 30.0F) + "\n" +
                      JointMove(2, {-30, 10, 80, 20, 30, 10, 0, 0, 0}, 30.0F));
             ASSERT_EQ(master.StartProgram(), 1);
             ASSERT_TRUE(TickUntil([&] { return RobotMasterProbe(master).MainIPO().getCurrentCommand() == 1; }));
         },
         [](RobotMaster&) {}},
        {"jog",
         [](RobotMaster& master) {
             double const home[9] = {10, 20, 90, 0, 40, 0, 0, 0, 0};
             master.SetHomePos(home);
         },
         [](RobotMaster& master) { master.SetJogValues({20, 0, 0, 0, 0, 0, 0, 0, 0}); }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        RobotMaster& master = StartArm();
        c.setUp(master);
        if (HasFatalFailure()) {
            return;
        }
        Tick(20);
        WatchLocks(RobotMasterProbe(master).Locks());
        long locks = 0;
        DataTypes::RobotState const before = Published();
        for (int i = 0; i < 200; ++i) {
            c.beforeCycle(master);
            m_Now += std::chrono::milliseconds(RobotMasterProbe(master).CycleTimeMS());
            long const start = WatchedLockCalls();
            master.tick();
            locks += WatchedLockCalls() - start;
        }
        EXPECT_EQ(locks, 0) << "robot master locks taken in 200 cycles";
        // The cycles did their work: the arm moved where it should.
        bool const moves = std::string(c.name) != "idle";
        EXPECT_EQ(Published().jointSetPoints[0] != before.jointSetPoints[0], moves);
    }
}

} // namespace
