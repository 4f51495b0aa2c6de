// Halts of a running program that the robot master starts: a kinematic
// refusal of the set-points under way comes to rest within the limits
// before the error stops the program; a start while a pause is still coming
// to rest resumes with the program's velocities.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "robotmaster/RobotMasterFixture.h"
#include "support/RobotMasterProbe.h"

using namespace Corvane;
using namespace Corvane::Test;
using Programs::IPO;
using testing::Contains;
using testing::HasSubstr;

namespace {

using Joints = std::array<float, 9>;
Joints const HALT_FAR_AWAY{40, 20, 30, 10, 20, 30, 0, 0, 0};

// The limits of the arm's robot file (Arm6RobotLines), per joint.
constexpr double CYCLE_S = 0.004;
constexpr double VEL[6] = {45, 40, 50, 60, 70, 80};
constexpr double ACC[6] = {300, 300, 300, 400, 400, 400};
constexpr double JERK = 2000;

class RobotMasterHaltTest : public RobotMasterTest {};

} // namespace

namespace {

// The model refuses A1 beyond 2 degrees, which the planner does not know:
// the arm decelerates along its path within every joint's velocity,
// acceleration and jerk limits (the refused set-points applied as they
// are), and once at rest the program stops with the kinematic error. The
// code shows for the one cycle the refusal came in.
TEST_F(RobotMasterHaltTest, KinematicRefusalUnderWayComesToRestThenStopsWithTheError)
{
    RobotMaster& master = StartArm();
    Tick();
    LoadMain(JointMove(1, HALT_FAR_AWAY, 50.0F));
    RobotMasterProbe(master).KinematicModel()->softwareMinMax[0] = {-2.0F, 2.0F};
    ASSERT_TRUE(master.Submit(Commands::StartProgram{}).Succeeded());
    Tick();

    std::vector<Joints> samples;
    std::vector<int> states;
    std::vector<int> resets;
    ASSERT_TRUE(TickUntil(
        [&] {
            DataTypes::RobotState const state = Published();
            Joints joints;
            std::copy_n(state.jointSetPoints, 9, joints.begin());
            samples.push_back(joints);
            states.push_back(state.kinematicState);
            resets.push_back(m_ModbusResets);
            return !RobotMasterProbe(master).MainIPO().IsRunning();
        },
        3000));

    auto const refused = std::find_if(states.begin(), states.end(), [](int s) { return s != 0; });
    ASSERT_NE(refused, states.end());
    EXPECT_EQ(std::count_if(states.begin(), states.end(), [](int s) { return s != 0; }), 1);
    std::size_t const at = static_cast<std::size_t>(refused - states.begin());
    // Moving at speed when refused, at rest at the end, some cycles later.
    EXPECT_GT(std::fabs(samples[at][0] - samples[at - 1][0]) / CYCLE_S, 15.0);
    EXPECT_GT(samples.size() - at, 10u);
    EXPECT_EQ(samples.back(), samples[samples.size() - 2]);
    Tick(5);
    EXPECT_FLOAT_EQ(Published().jointSetPoints[0], samples.back()[0]);

    for (std::size_t j = 0; j < 6; ++j) {
        double vel = 0.0;
        double acc = 0.0;
        double jerk = 0.0;
        for (std::size_t i = 3; i < samples.size(); ++i) {
            double const v1 = (samples[i][j] - samples[i - 1][j]) / CYCLE_S;
            double const v0 = (samples[i - 1][j] - samples[i - 2][j]) / CYCLE_S;
            double const vm = (samples[i - 2][j] - samples[i - 3][j]) / CYCLE_S;
            vel = std::max(vel, std::fabs(v1));
            acc = std::max(acc, std::fabs(v1 - v0) / CYCLE_S);
            jerk = std::max(jerk, std::fabs(v1 - 2.0 * v0 + vm) / (CYCLE_S * CYCLE_S));
        }
        EXPECT_LE(vel, VEL[j] * 1.002) << "joint " << j + 1;
        EXPECT_LE(acc, ACC[j] * 1.002) << "joint " << j + 1;
        EXPECT_LE(jerk, JERK * 1.2) << "joint " << j + 1;
    }

    EXPECT_EQ(RobotMasterProbe(master).MainIPO().GetRunState(), IPO::STOPPED);
    EXPECT_EQ(RobotMasterProbe(master).MainIPO().GetLastStopReason(), IPO::ERROR);
    EXPECT_THAT(TakeLogTexts(Logging::INFO), Contains(HasSubstr("reason: Kinematic error: ")));
    // The external axes' velocities were reset when the refusal came.
    EXPECT_GT(resets[at], resets[at - 1]);
}

// A start while the pause still brings the arm to rest takes the pause
// back: the external axes get the velocities the program had given them.
TEST_F(RobotMasterHaltTest, StartWhilePausingRestoresTheProgramVelocities)
{
    RobotMaster& master = StartArm();
    Tick();
    LoadMain(JointMove(1, HALT_FAR_AWAY, 50.0F));
    RobotMasterProbe(master).MainIPO().SetReplayMode(IPO::SINGLE);
    ASSERT_TRUE(master.Submit(Commands::StartProgram{}).Succeeded());
    ASSERT_TRUE(TickUntil([&] { return Published().jointSetPoints[0] > 1.0F; }));
    RobotMasterProbe(master).State().jointSetPointVelocities[6] = 7.5F; // as the program set it

    master.Submit(Commands::PauseProgram{IPO::USER});
    EXPECT_EQ(RobotMasterProbe(master).State().jointSetPointVelocities[6], 0.0F);
    Tick(3);
    ASSERT_TRUE(RobotMasterProbe(master).MainIPO().IsPausing());
    ASSERT_TRUE(master.Submit(Commands::StartProgram{}).Succeeded());
    EXPECT_EQ(RobotMasterProbe(master).State().jointSetPointVelocities[6], 7.5F);
    EXPECT_FALSE(RobotMasterProbe(master).MainIPO().IsPausing());
    ASSERT_TRUE(TickUntil([&] { return !RobotMasterProbe(master).MainIPO().IsRunning(); }, 5000));
    EXPECT_EQ(RobotMasterProbe(master).MainIPO().GetRunState(), IPO::STOPPED); // ran to its end, never paused
    EXPECT_NEAR(Published().jointSetPoints[0], HALT_FAR_AWAY[0], 1e-3F);
}

} // namespace
