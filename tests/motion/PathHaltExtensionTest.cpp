// The way on past a path that fails under way, carried on from the latest
// three set-points: straight on a straight path; on a bend it turns on only
// while the acceleration across the motion fades at its share of the jerk
// limit, then runs straight (never round a tight bend, never back).

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>

#include "foundation/Matrix44.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"
#include "motion/HaltRunOut.h"
#include "motion/PathHalt.h"
#include "motion/PathHaltExtension.h"
#include "motion/PlannerLimits.h"

using Corvane::Motion::HaltPoint;
using Corvane::Motion::HaltRunOut;
using Corvane::Motion::PathHalt;
using Corvane::Motion::PathHaltExtension;

namespace {

constexpr double RUN_OUT_JOINT_JERK = 2000.0;

Corvane::Programs::MotionLimits RunOutLimits()
{
    Corvane::Programs::MotionLimits limits;
    for (int j = 0; j < 9; ++j) {
        limits.jointVel[j] = 90.0f;
        limits.jointAcc[j] = 360.0f;
        limits.jointAccInc[j] = static_cast<float>(RUN_OUT_JOINT_JERK);
    }
    return limits;
}

TEST(HaltRunOut, FadesTheAccelerationLinearlyThenGoesOnAtTheSpeedReached)
{
    struct Row {
        double u;
        double fade;
        double displacement;
        double velocity;
    };
    // Before, at and after the fade; no fade at all.
    Row const rows[] = {
        {0.0, 0.2, 0.0, 0.0},
        {0.1, 0.2, 0.01 * (0.5 - 0.1 / 1.2), 0.1 - 0.01 / 0.4},
        {0.2, 0.2, 0.04 / 3.0, 0.1},
        {0.5, 0.2, 0.04 / 3.0 + 0.1 * 0.3, 0.1},
        {0.5, 0.0, 0.0, 0.0},
    };
    for (Row const& row : rows) {
        EXPECT_NEAR(HaltRunOut::Displacement(row.u, row.fade), row.displacement, 1e-12) << row.u;
        EXPECT_NEAR(HaltRunOut::Velocity(row.u, row.fade), row.velocity, 1e-12) << row.u;
    }
    EXPECT_DOUBLE_EQ(HaltRunOut::FadeTime(1000.0, 5000.0), 0.2);
    EXPECT_EQ(HaltRunOut::FadeTime(1000.0, 0.0), 0.0);
    // 1000 mm/s^2 across at 100 mm/s faded over 0.2 s: as much speed across
    // as along, an eighth of a turn.
    EXPECT_DOUBLE_EQ(HaltRunOut::Turn(1000.0, 100.0, 0.2), std::atan(1.0));
}

// A joint path of A1 and A2 on a circle of radius r (degrees; 0: a line) at
// v degrees per second, the latest sample at path time 0.
struct JointBend {
    double r;
    double v;
};

class PathHaltExtensionTest : public testing::TestWithParam<JointBend> {
protected:
    std::array<double, 2> At(double u)
    {
        HaltPoint point;
        EXPECT_TRUE(m_Way.SampleBetween(u * 1e6, point));
        return {point.joints[0], point.joints[1]};
    }
    PathHalt m_Halt;
    PathHaltExtension m_Way;
};

TEST_P(PathHaltExtensionTest, TurnsOnlyWhileItsBendFadesAtTheJerkBound)
{
    JointBend const bend = GetParam();
    for (int i = -2; i <= 0; ++i) {
        double const s = bend.v * 0.004 * i;
        float joints[9] = {10, 20, 0, 0, 80, 0, 0, 0, 0};
        if (bend.r == 0.0) {
            joints[1] += static_cast<float>(s);
        } else {
            joints[0] += static_cast<float>(bend.r * (std::cos(s / bend.r) - 1.0));
            joints[1] += static_cast<float>(bend.r * std::sin(s / bend.r));
        }
        m_Halt.Track(std::int64_t{4000} * i, joints);
    }
    Corvane::Programs::MotionLimits const limits = RunOutLimits();
    ASSERT_TRUE(m_Way.Begin(m_Halt, limits, false, nullptr));
    // The acceleration across the motion and the time it fades in.
    double const across = bend.r > 0.0 ? bend.v * bend.v / bend.r : 0.0;
    double const fade = across / (PathHaltExtension::CURVE_SHARE * RUN_OUT_JOINT_JERK);
    double const turn = HaltRunOut::Turn(across, bend.v, fade);
    // Sampled well past the fade: the heading turns by what the fade turns
    // it, and no further; the motion's jerk stays within the share.
    double const h = 0.004;
    double heading = 0.0;
    double highestJerk = 0.0;
    for (int k = 0; k * h < 3.0 * fade + 0.4; ++k) {
        double const u = k * h;
        auto const p0 = At(u);
        auto const p1 = At(u + h);
        auto const p2 = At(u + 2 * h);
        auto const p3 = At(u + 3 * h);
        heading = std::atan2(-(p1[0] - p0[0]), p1[1] - p0[1]);
        for (int c = 0; c < 2; ++c) {
            double const jerk = (p3[c] - 3 * p2[c] + 3 * p1[c] - p0[c]) / (h * h * h);
            highestJerk = std::max(highestJerk, std::fabs(jerk));
        }
    }
    // The heading at the latest sample is 0 (along +A2), turning towards -A1.
    EXPECT_NEAR(heading, turn, 0.02);
    EXPECT_LT(heading, 0.5 * 3.141592653589793) << "the way went round the bend";
    EXPECT_LE(highestJerk, PathHaltExtension::CURVE_SHARE * RUN_OUT_JOINT_JERK * 1.05 + 50.0);
}

// A line; a gentle and a tight bend.
INSTANTIATE_TEST_SUITE_P(Bends, PathHaltExtensionTest,
                         testing::Values(JointBend{0.0, 60.0}, JointBend{200.0, 60.0}, JointBend{10.0, 60.0}),
                         [](testing::TestParamInfo<JointBend> const& info) {
                             return std::string(info.param.r == 0.0 ? "Line" : "Radius") +
                                 std::to_string(static_cast<int>(info.param.r));
                         });

// The six-axis arm's tool on a circle of 10 mm radius at 100 mm/s (1000
// mm/s^2 across its way): the tool's acceleration fades at CURVE_SHARE of
// its jerk limit and the tool then runs straight, its way turned by the
// fade's turn (about 0.62 rad), where carried on unfaded it went round.
TEST(PathHaltExtensionCartesian, TightBendFadesToAStraightRun)
{
    Corvane::Programs::MotionLimits limits = RunOutLimits();
    limits.cartVel = 500.0f;
    limits.cartAcc = 2000.0f;
    limits.cartAccInc = 10000.0f;
    limits.oriVel = 180.0f;
    limits.oriAcc = 720.0f;
    limits.oriAccInc = 3600.0f;
    auto model = Corvane::Test::PlannerLimits::Arm();
    Corvane::Kinematic::JointArray joints{10, 10, 0, 0, 80, 0, 0, 0, 0};
    model.SetJoints(joints, false);
    Corvane::DataTypes::Matrix44 pose = model.position;
    double const x = pose.Data()[3];
    double const y = pose.Data()[7];
    double const z = pose.Data()[11];
    double const r = 10.0;
    double const v = 100.0;
    PathHalt halt;
    for (int i = -2; i <= 0; ++i) {
        double const angle = v * 0.004 * i / r;
        pose.SetTranslation(static_cast<float>(x - r + r * std::cos(angle)), static_cast<float>(y + r * std::sin(angle)),
                            static_cast<float>(z));
        model.SetPosition(pose, joints);
        model.GetJoints(joints);
        halt.Track(std::int64_t{4000} * i, joints.data());
    }
    PathHaltExtension way;
    ASSERT_TRUE(way.Begin(halt, limits, true, &model));
    auto const at = [&](double u) {
        HaltPoint point;
        EXPECT_TRUE(way.SampleBetween(u * 1e6, point));
        return std::array<double, 2>{point.pose.Data()[3], point.pose.Data()[7]};
    };
    double const fade = v * v / r / (PathHaltExtension::CURVE_SHARE * limits.cartAccInc);
    double const turn = HaltRunOut::Turn(v * v / r, v, fade);
    // The way at its start is +y; turning towards -x.
    auto const headingAt = [&](double u) {
        auto const a = at(u);
        auto const b = at(u + 0.002);
        return std::atan2(-(b[0] - a[0]), b[1] - a[1]);
    };
    EXPECT_NEAR(headingAt(0.0), 0.0, 0.02);
    for (double const u : {2.0 * fade, 0.4}) {
        EXPECT_NEAR(headingAt(u), turn, 0.05) << u;
    }
}

} // namespace
