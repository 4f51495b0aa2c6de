// Cartesian jogging within the joints' acceleration limits, whatever the jog
// ramps of the robot file say.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "robotmaster/JogAccelControlCart.h"
#include "robotmaster/RobotMasterFixture.h"

using namespace Corvane;
using namespace Corvane::Test;

namespace {

constexpr double CYCLE = 0.004;
// Set-points are floats: near 100 degrees their rounding alone gives up to
// about 2 deg/s^2 over a 4 ms cycle.
constexpr double ROUNDING = 2.0;
std::array<double, 9> const LIMITS{300, 300, 300, 400, 400, 400, 0, 0, 0};

// Ramps far steeper than the joints can follow.
std::string const STEEP_RAMPS =
    R"(  <AccelerationJog Active="true" AccelJogJointDegPerSec2="90" FastDecelJogJointDegPerSec2="300" AccelJogCartMMPerSec2="5000" FastDecelJogCartMMPerSec2="50000" AccelJogCartDegPerSec2="3000" FastDecelJogCartDegPerSec2="50000"/>
  <Velocities JogCart="250" JogOri="90" JogJoint="1.0"/>
)";

using Joints = std::array<float, 9>;

// The largest acceleration of each joint over consecutive set-points.
std::array<double, 9> PeakAccelerations(std::vector<Joints> const& samples)
{
    std::array<double, 9> peak{};
    for (std::size_t i = 2; i < samples.size(); ++i) {
        for (std::size_t j = 0; j < 9; ++j) {
            double const v1 = (samples[i][j] - samples[i - 1][j]) / CYCLE;
            double const v0 = (samples[i - 1][j] - samples[i - 2][j]) / CYCLE;
            peak[j] = std::max(peak[j], std::fabs(v1 - v0) / CYCLE);
        }
    }
    return peak;
}

class JogAccelControlCartTest : public RobotMasterTest {
protected:
    // Jogs with the values for some cycles, releases them and waits as
    // long again; the joint set-points of every cycle.
    std::vector<Joints> JogAndRelease(std::array<float, 9> const& values, int cycles)
    {
        std::vector<Joints> samples;
        auto const record = [&] {
            DataTypes::RobotState const state = Published();
            Joints joints;
            std::copy_n(state.jointSetPoints, 9, joints.begin());
            samples.push_back(joints);
        };
        record();
        for (int i = 0; i < cycles; ++i) {
            m_Master->Submit(Commands::SetJogValues{values});
            Tick();
            record();
        }
        for (int i = 0; i < cycles; ++i) {
            m_Master->Submit(Commands::SetJogValues{{}});
            Tick();
            record();
        }
        return samples;
    }
};

} // namespace

namespace {

// A jog at full speed in the base and the tool frame, translating and
// turning, released at once: each joint speeds up and stops within its
// acceleration limit and the arm comes to rest.
TEST_F(JogAccelControlCartTest, JogAndStopStayWithinTheJointAccelerations)
{
    struct Case {
        char const* name;
        RobotMaster::MotionType mode;
        std::array<float, 9> values;
    };
    for (Case const& c : {Case{"BaseX", RobotMaster::ROBOT_CART_BASE, {100, 0, 0, 0, 0, 0, 0, 0, 0}},
                          Case{"BaseYZ", RobotMaster::ROBOT_CART_BASE, {0, -100, 100, 0, 0, 0, 0, 0, 0}},
                          Case{"ToolZ", RobotMaster::ROBOT_CART_TOOL, {0, 0, 100, 0, 0, 0, 0, 0, 0}},
                          Case{"TurnA", RobotMaster::ROBOT_CART_BASE, {0, 0, 0, 100, 0, 0, 0, 0, 0}}}) {
        SCOPED_TRACE(c.name);
        RobotMaster& master = StartArm(STEEP_RAMPS);
        double const home[9] = {10, 20, 90, 0, 40, 0, 0, 0, 0};
        master.SetHomePos(home);
        master.SetOverride(100.0F, "Test");
        Tick();
        master.Submit(Commands::SetMotionMode{c.mode});

        std::vector<Joints> const samples = JogAndRelease(c.values, 60);
        std::array<double, 9> const peak = PeakAccelerations(samples);
        for (std::size_t j = 0; j < 6; ++j) {
            EXPECT_LE(peak[j], LIMITS[j] + ROUNDING) << "joint " << j + 1;
        }
        double travelled = 0.0;
        for (std::size_t j = 0; j < 6; ++j) {
            travelled = std::max(travelled, static_cast<double>(std::fabs(samples[60][j] - samples[0][j])));
            EXPECT_EQ(samples.back()[j], samples[samples.size() - 2][j]) << "joint " << j + 1 << " still moves";
        }
        EXPECT_GT(travelled, 1.0) << "the jog did not move the arm";
        EXPECT_EQ(Published().kinematicState, 0);
    }
}

// Jogging out of the arm's reach: where the inverse kinematics finds no
// joints the arm comes to rest along its last motion within the limits,
// instead of standing still at once.
TEST_F(JogAccelControlCartTest, OutOfReachComesToRestWithinTheJointAccelerations)
{
    RobotMaster& master = StartArm(STEEP_RAMPS);
    double const home[9] = {0, 30, 60, 0, 30, 0, 0, 0, 0};
    master.SetHomePos(home);
    master.SetOverride(100.0F, "Test");
    Tick();
    master.Submit(Commands::SetMotionMode{RobotMaster::ROBOT_CART_BASE});

    std::vector<Joints> const samples = JogAndRelease({100, 0, 0, 0, 0, 0, 0, 0, 0}, 1000);
    EXPECT_NE(Published().kinematicState, 0) << "the jog stayed within reach";
    std::array<double, 9> const peak = PeakAccelerations(samples);
    for (std::size_t j = 0; j < 6; ++j) {
        EXPECT_LE(peak[j], LIMITS[j] + ROUNDING) << "joint " << j + 1;
    }
}

// The joints keep the direction of their motion while they are held back,
// and joints moved by something else between two steps start from rest.
TEST(JogFollowJointsTest, CutsEveryJointByTheSameShare)
{
    JogAccelControlCart ramp;
    ramp.Init(false, 4, 0, 0, 0, 0);
    ramp.Limit(LIMITS.data());

    // From rest, a step that asks for 10 and 5 deg/s at once: joint 1 may
    // gain 1.2 deg/s per cycle, joint 2 gets half of that.
    std::array<float, 9> before{};
    std::array<float, 9> joints{0.04F, 0.02F, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(ramp.FollowJoints(before.data(), joints.data()));
    EXPECT_NEAR(ramp.jointVelocity[0], 1.2, 1e-6);
    EXPECT_NEAR(ramp.jointVelocity[1], 0.6, 1e-6);
    EXPECT_NEAR(joints[0], 1.2 * CYCLE, 1e-7);

    // A step within the limits passes unchanged.
    before = joints;
    std::array<float, 9> small = before;
    small[0] += static_cast<float>(2.0 * CYCLE);
    small[1] += static_cast<float>(1.0 * CYCLE);
    std::array<float, 9> const wanted = small;
    EXPECT_FALSE(ramp.FollowJoints(before.data(), small.data()));
    EXPECT_EQ(small, wanted);

    // The arm stands elsewhere now (a program moved it): from rest again.
    std::array<float, 9> moved{5, 5, 5, 0, 0, 0, 0, 0, 0};
    std::array<float, 9> step = moved;
    step[2] += 1.0F;
    EXPECT_TRUE(ramp.FollowJoints(moved.data(), step.data()));
    EXPECT_NEAR(ramp.jointVelocity[0], 0.0, 1e-9);
    EXPECT_NEAR(ramp.jointVelocity[2], 1.2, 1e-6);
}

} // namespace
