// Jogging as the control cycle's motion source.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "robotmaster/JogAccelControlCart.h"
#include "robotmaster/JogAccelControlJoint.h"
#include "robotmaster/RobotMasterFixture.h"
#include "support/RobotMasterProbe.h"

using namespace Corvane;
using namespace Corvane::Test;

namespace {

class RobotMasterJogTest : public RobotMasterTest {
protected:
    RobotMaster& Ready()
    {
        RobotMaster& master = StartArm();
        double const home[9] = {10, 20, 90, 0, 40, 0, 0, 0, 0};
        master.SetHomePos(home);
        Tick();
        return master;
    }
    // Jogs for some cycles, then one cycle with the values released: the
    // published pose is read before each cycle's motion step.
    void Jog(std::array<float, 9> const& values, int cycles)
    {
        for (int i = 0; i < cycles; ++i) {
            m_Master->Submit(Commands::SetJogValues{values}); // the main loop refreshes them
            Tick();
        }
        m_Master->Submit(Commands::SetJogValues{{}});
        Tick();
    }
};

namespace {

TEST_F(RobotMasterJogTest, JogValuesAreClampedAndFadeWhenNotRefreshed)
{
    RobotMaster& master = Ready();
    master.Submit(Commands::SetJogValues{{150, -250, 10, 0.04F, 0, 0, 0, 0, 0}});
    EXPECT_FLOAT_EQ(RobotMasterProbe(master).Watchdog().Get()[0], 100.0F);
    EXPECT_FLOAT_EQ(RobotMasterProbe(master).Watchdog().Get()[1], -100.0F);
    RobotMasterProbe(master).JointMaxVelocity()[0] = 0.0; // keep the arm where it is
    RobotMasterProbe(master).JointMaxVelocity()[1] = 0.0;
    RobotMasterProbe(master).JointMaxVelocity()[2] = 0.0;
    Tick(30);
    EXPECT_FLOAT_EQ(RobotMasterProbe(master).Watchdog().Get()[2], 10.0F);
    Tick(); // the fade takes 5 % of each value per cycle
    EXPECT_FLOAT_EQ(RobotMasterProbe(master).Watchdog().Get()[2], 9.5F);
    EXPECT_FLOAT_EQ(RobotMasterProbe(master).Watchdog().Get()[3], 0.0F);
    EXPECT_FLOAT_EQ(RobotMasterProbe(master).Watchdog().Get()[1], -95.0F);
    Tick(200); // a stalled main loop: the jog is gone within a few seconds
    EXPECT_FALSE(JogWatchdog::IsRequested(RobotMasterProbe(master).Watchdog().Get()));
}

TEST_F(RobotMasterJogTest, JointJogMovesAtItsShareOfTheJointVelocity)
{
    RobotMaster& master = Ready();
    master.SetOverride(50.0F, "Test");
    float const before = Published().jointSetPoints[1];
    Jog({0, 50, 0, 0, 0, 0, 0, 0, 0}, 10);
    // 50 % of 40 deg/s at 50 % override: 10 deg/s, 0.04 deg per 4 ms cycle,
    // reached at the joint's 300 deg/s^2 (1.2 deg/s more per cycle) though
    // the robot file sets no jog ramp; then one cycle of the stop.
    // 4 ms x (1.2 x (1 + ... + 8) + 10 + 10 + 8.8) deg/s = 0.288 deg.
    EXPECT_NEAR(Published().jointSetPoints[1] - before, 0.288F, 1e-3);
    EXPECT_EQ(Published().kinematicState, 0);

    // Pushing against the soft limit shows the limit's code and holds.
    RobotMasterProbe(master).KinematicModel()->softwareMinMax[1][1] = Published().jointSetPoints[1] + 0.1F;
    for (int i = 0; i < 10; ++i) {
        master.Submit(Commands::SetJogValues{{0, 100, 0, 0, 0, 0, 0, 0, 0}});
        Tick();
    }
    EXPECT_NE(Published().kinematicState, 0);
    EXPECT_LE(Published().jointSetPoints[1], RobotMasterProbe(master).KinematicModel()->softwareMinMax[1][1]);
}

TEST_F(RobotMasterJogTest, CartesianJogFollowsBaseAndToolAxes)
{
    RobotMaster& master = Ready();
    DataTypes::RobotState const start = Published();
    master.Submit(Commands::SetMotionMode{RobotMaster::ROBOT_CART_BASE});
    // The joints reach their speeds within their acceleration limits: the
    // speed is measured once reached, the distance once at rest again.
    for (int i = 0; i < 40; ++i) {
        master.Submit(Commands::SetJogValues{{50, 0, 0, 0, 0, 0, 0, 0, 0}});
        Tick();
    }
    // 50 % of 200 mm/s (the file's default): 0.4 mm per cycle along base x.
    EXPECT_NEAR(Published().cartSpeed, 100.0F, 0.5F);
    Jog({50, 0, 0, 0, 0, 0, 0, 0, 0}, 0);
    Tick(40);
    DataTypes::RobotState const moved = Published();
    // Along base x; while the joints ramp the tool strays by hundredths of
    // a millimetre at most.
    EXPECT_GT(moved.tcp(0, 3) - start.tcp(0, 3), 10.0F);
    EXPECT_NEAR(moved.tcp(1, 3), start.tcp(1, 3), 0.05);
    EXPECT_NEAR(moved.tcp(2, 3), start.tcp(2, 3), 0.05);

    master.Submit(Commands::SetMotionMode{RobotMaster::ROBOT_CART_TOOL});
    Jog({0, 0, 50, 0, 0, 0, 0, 0, 0}, 40);
    Tick(40);
    DataTypes::RobotState const tool = Published();
    // Along the tool's z axis (third column of the rotation).
    DataTypes::Vector3 const step = tool.tcp.GetTranslation() - moved.tcp.GetTranslation();
    EXPECT_GT(step.Length(), 10.0F);
    for (int r = 0; r < 3; ++r) {
        EXPECT_NEAR(tool.tcp(r, 3) - moved.tcp(r, 3), step.Length() * moved.tcp(r, 2), 0.05) << r;
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(tool.tcp(r, c), moved.tcp(r, c), 1e-4); // no turn
        }
    }
}

TEST(JogRampTest, RampsTowardsTheTargetAndDeceleratesOnlyWhenAllStop)
{
    JogAccelControlJoint ramp;
    float const accel[9] = {100, 100, 100, 100, 100, 100, 100, 100, 100};
    float const decel[9] = {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000};
    ramp.Init(true, 10, accel, decel);
    double target[9] = {5, 5, 0, 0, 0, 0, 0, 0, 0};
    double out[9] = {};
    ramp.SetTargetVel(target, out);
    EXPECT_DOUBLE_EQ(out[0], 1.0);
    for (int i = 0; i < 10; ++i) {
        ramp.SetTargetVel(target, out);
    }
    EXPECT_DOUBLE_EQ(out[0], 5.0); // reached, no overshoot
    target[0] = 0;                 // joint 1 still jogs: joint 0 slows with its acceleration
    ramp.SetTargetVel(target, out);
    EXPECT_DOUBLE_EQ(out[0], 4.0);
    target[1] = 0; // all stop: the deceleration
    ramp.SetTargetVel(target, out);
    EXPECT_DOUBLE_EQ(out[0], 0.0);
    EXPECT_DOUBLE_EQ(out[1], 0.0);

    JogAccelControlCart cart;
    cart.Init(false, 10, 1, 1, 1, 1);
    double lin = 0;
    double rot = 0;
    cart.SetTargetVel(7, 3, &lin, &rot); // off: passes through
    EXPECT_DOUBLE_EQ(lin, 7);
    EXPECT_DOUBLE_EQ(rot, 3);
}

// Every cycle's change of speed, as an acceleration, lies within the joint's
// limit, in both directions and for both rates; and the ramp is no slower
// than the limit allows (it reaches each target in the fewest cycles).
TEST(JogRampTest, NeverExceedsTheJointAccelerationLimit)
{
    constexpr double CYCLE = 0.004;
    std::array<double, 9> const limits{300, 300, 300, 400, 400, 400, 0, 0, 0};
    struct Case {
        char const* name;
        bool active;
        float accel;
        float decel;
        std::array<bool, 9> above; // the file's rates above the limits
    };
    std::array<bool, 9> const firstSix{true, true, true, true, true, true, false, false, false};
    for (Case const& c : {Case{"FastDecelAboveTheLimit", true, 90, 360, {true, true, true, false, false, false}},
                          Case{"BothWithin", true, 90, 300, {}},
                          Case{"NotANumber", true, std::nanf(""), -1, {}},
                          Case{"HugeAcceleration", true, 1e30F, 1e30F, firstSix},
                          Case{"RampOff", false, 90, 360, {true, true, true, false, false, false}}}) {
        SCOPED_TRACE(c.name);
        JogAccelControlJoint ramp;
        std::array<float, 9> accel;
        std::array<float, 9> decel;
        accel.fill(c.accel);
        decel.fill(c.decel);
        ramp.Init(c.active, 4, accel.data(), decel.data());
        EXPECT_EQ(ramp.Limit(limits.data()), c.above);

        double previous[9] = {};
        // The cycles until every joint runs at its target.
        auto const run = [&](std::array<double, 9> const& target) {
            double out[9] = {};
            for (int cycle = 1; cycle <= 2000; ++cycle) {
                ramp.SetTargetVel(target.data(), out);
                bool reached = true;
                for (std::size_t j = 0; j < 6; ++j) {
                    double const acceleration = (out[j] - previous[j]) / CYCLE;
                    EXPECT_LE(std::fabs(acceleration), limits[j] * (1 + 1e-9)) << "joint " << j + 1;
                    reached = reached && out[j] == target[j];
                    previous[j] = out[j];
                }
                if (reached) {
                    return cycle;
                }
            }
            return -1;
        };
        // Up to +60 deg/s, reversal to -60 deg/s, then the stop from -60.
        std::array<double, 9> up{};
        std::fill_n(up.begin(), 6, 60.0);
        std::array<double, 9> down{};
        std::fill_n(down.begin(), 6, -60.0);
        int const rising = run(up);
        int const reversing = run(down);
        int const stopping = run({});
        if (c.active && c.accel == 90) {
            // The acceleration of 90 deg/s^2 holds where it is the smaller.
            EXPECT_EQ(rising, 167) << "60 / (90 x 0.004) cycles";
            EXPECT_EQ(reversing, 334);
        } else {
            // At the limits: 60 / (300 x 0.004) = 50 cycles for the slowest joints.
            EXPECT_EQ(rising, 50);
            EXPECT_EQ(reversing, 100);
        }
        // The stop: the deceleration where it is within the limit, else the limit.
        EXPECT_EQ(stopping, 50);
    }
}

} // namespace

} // namespace
