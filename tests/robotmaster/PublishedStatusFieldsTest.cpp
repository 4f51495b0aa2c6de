// The modes and module counts the control cycle publishes with its state,
// so a reader of one published state sees them as that cycle left them (the
// module counts as the main loop's pass last read them).

#include <gtest/gtest.h>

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

    master.SetMotionMode(RobotMaster::ROBOT_CART_TOOL);
    RobotMasterProbe(master).OpModesActive() = true;
    // Published by the next cycle, not before it.
    EXPECT_EQ(Published().motionMode, RobotMaster::ROBOT_JOINT);
    Tick();
    state = Published();
    EXPECT_EQ(state.motionMode, RobotMaster::ROBOT_CART_TOOL);
    EXPECT_TRUE(state.operationModesActive);
    EXPECT_EQ(state.operationMode, static_cast<int>(master.CurrentOpMode()));
}

} // namespace
