// The control cycle allocates nothing while a program runs: every
// allocation on the calling thread is counted.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "robotmaster/RobotMasterFixture.h"
#include "support/AllocationCounter.h"
#include "support/RobotMasterProbe.h"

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

} // namespace
