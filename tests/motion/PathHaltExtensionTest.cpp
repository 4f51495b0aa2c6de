// The way on past a path that fails under way, carried on from the latest
// three set-points: straight on a straight path; on a bend it turns on only
// while the acceleration across the motion fades at its share of the jerk
// limit, then runs straight (never round a tight bend, never back).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "foundation/Matrix44.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"
#include "motion/HaltCurveChange.h"
#include "motion/HaltRunOut.h"
#include "motion/PathHalt.h"
#include "motion/PathHaltExtension.h"
#include "motion/PlannerLimits.h"

using Corvane::Motion::HaltCurveChange;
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

TEST(HaltRunOut, FadesAJerkLinearlyThenGoesOnAtTheAccelerationReached)
{
    // Before, at and after the fade (0.2 s): u^3/6 - u^4/(24 fade), then on
    // at the acceleration fade/2 and the speed fade^2/3 it reached.
    struct Row {
        double u;
        double displacement;
        double velocity;
    };
    Row const rows[] = {
        {0.0, 0.0, 0.0},
        {0.1, 0.001 / 6.0 - 0.0001 / 4.8, 0.005 - 0.001 / 1.2},
        {0.2, 0.008 / 8.0, 0.04 / 3.0},
        {0.5, 0.001 + 0.04 / 3.0 * 0.3 + 0.05 * 0.09, 0.04 / 3.0 + 0.1 * 0.3},
    };
    for (Row const& row : rows) {
        EXPECT_NEAR(HaltRunOut::JerkDisplacement(row.u, 0.2), row.displacement, 1e-12) << row.u;
        EXPECT_NEAR(HaltRunOut::JerkVelocity(row.u, 0.2), row.velocity, 1e-12) << row.u;
    }
    EXPECT_EQ(HaltRunOut::JerkDisplacement(0.5, 0.0), 0.0);
}

// The third-order term at the latest sample, read from samples h apart of a
// polynomial path (per axis p(u) = c1 u + c2 u^2 + c3 u^3 + c4 u^4): exact
// for a cubic from one earlier sample; for a quartic (a bend whose change
// itself changes) from two or more, where one reads the change half-way
// back. With the positions rounded to floats, within the noise it gives.
TEST(HaltCurveChange, ReadsTheThirdOrderTermAtTheLatestSample)
{
    struct Row {
        double h;
        int earlier;
        double c4;
        bool rounded;
        bool exact;
    };
    // The 60 ms the halt reads it over: 13 earlier samples at 4 ms, 4 at 10.
    Row const rows[] = {
        {0.004, 1, 0.0, false, true},  {0.010, 1, 0.0, false, true},  {0.004, 2, 2e4, false, true},
        {0.010, 4, 2e4, false, true},  {0.004, 1, 2e4, false, false}, {0.004, 13, 2e4, true, true},
        {0.010, 4, 2e4, true, true},
    };
    double const c1[3] = {300.0, 20.0, -5.0};
    double const c2[3] = {-40.0, 350.0, 10.0};
    double const c3[3] = {120.0, -600.0, 80.0};
    for (Row const& row : rows) {
        SCOPED_TRACE(testing::Message() << row.h << " s, " << row.earlier << " earlier, c4 " << row.c4
                                        << (row.rounded ? ", rounded" : ""));
        auto const at = [&](double u, double* p) {
            for (int k = 0; k < 3; ++k) {
                double const v = 400.0 + ((((row.c4 * u) + c3[k]) * u + c2[k]) * u + c1[k]) * u;
                p[k] = row.rounded ? static_cast<double>(static_cast<float>(v)) : v;
            }
        };
        double latest[3][3];
        for (int i = 0; i < 3; ++i) {
            at((i - 2) * row.h, latest[i]);
        }
        double times[HaltCurveChange::MOST_EARLIER];
        double earlier[HaltCurveChange::MOST_EARLIER][3];
        for (int i = 0; i < row.earlier; ++i) {
            times[i] = -(i + 3) * row.h;
            at(times[i], earlier[i]);
        }
        // A float's rounding at 256 to 512: its unit in the last place over
        // the root of 12.
        double const resolution = std::ldexp(1.0, 9 - std::numeric_limits<float>::digits) / std::sqrt(12.0);
        HaltCurveChange::Estimate const e =
            HaltCurveChange::Of(-2 * row.h, -row.h, latest, times, earlier, row.earlier, resolution);
        ASSERT_TRUE(e.valid);
        double error = 0.0;
        for (int k = 0; k < 3; ++k) {
            error = std::max(error, std::fabs(e.cubic[k] - c3[k]));
        }
        if (!row.rounded) {
            EXPECT_EQ(error <= 1e-6 * 600.0, row.exact) << error;
        } else {
            EXPECT_GT(e.noise, 0.0);
            EXPECT_LE(error, 3.0 * e.noise) << error;
            // Small beside a blend's change at either cycle time.
            EXPECT_LT(e.noise, 0.15 * 600.0);
        }
    }
    // No earlier sample, or samples out of order, give none.
    double const latest[3][3] = {};
    double const times[2] = {-0.012, -0.011};
    double const earlier[2][3] = {};
    EXPECT_FALSE(HaltCurveChange::Of(-0.008, -0.004, latest, times, earlier, 0, 1e-5).valid);
    EXPECT_FALSE(HaltCurveChange::Of(-0.008, -0.004, latest, times, earlier, 2, 1e-5).valid);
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

// The run-out limits with the tool's and the orientation's of a six-axis
// arm: 500 mm/s, 2,000 mm/s^2, 10,000 mm/s^3; 180, 720, 3,600.
Corvane::Programs::MotionLimits ToolLimits()
{
    Corvane::Programs::MotionLimits limits = RunOutLimits();
    limits.cartVel = 500.0f;
    limits.cartAcc = 2000.0f;
    limits.cartAccInc = 10000.0f;
    limits.oriVel = 180.0f;
    limits.oriAcc = 720.0f;
    limits.oriAccInc = 3600.0f;
    return limits;
}

// The six-axis arm's tool on a circle of 10 mm radius at 100 mm/s (1000
// mm/s^2 across its way): the tool's acceleration fades at CURVE_SHARE of
// its jerk limit and the tool then runs straight, its way turned by the
// fade's turn (about 0.62 rad), where carried on unfaded it went round.
TEST(PathHaltExtensionCartesian, TightBendFadesToAStraightRun)
{
    Corvane::Programs::MotionLimits const limits = ToolLimits();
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

// The six-axis arm's tool at 300 mm/s on a gentle bend whose curvature
// grows (700 mm/s^2 across its way, rising at 4,000 mm/s^3, as a quarter
// into a blend), tracked at 4 and 10 ms cycles: carried on past the latest
// set-point over a stop's reach, the tool stays on that bend, its change of
// curvature kept (with the curvature alone it left it by 3.2 to 3.5 mm).
TEST(PathHaltExtensionCartesian, GentleBendKeepsItsChangeOfCurvature)
{
    Corvane::Programs::MotionLimits const limits = ToolLimits();
    constexpr double V = 300.0;
    constexpr double ACROSS = 700.0;
    constexpr double RISE = 4000.0;
    for (std::int64_t const cycleUs : {4000, 10000}) {
        SCOPED_TRACE(testing::Message() << cycleUs << " us");
        auto model = Corvane::Test::PlannerLimits::Arm();
        Corvane::Kinematic::JointArray joints{10, 10, 0, 0, 80, 0, 0, 0, 0};
        model.SetJoints(joints, false);
        Corvane::DataTypes::Matrix44 pose = model.position;
        double const x = pose.Data()[3];
        double const y = pose.Data()[7];
        double const z = pose.Data()[11];
        // The bend at path time u (seconds; the latest sample at 0): along
        // +y, bending towards -x.
        auto const bend = [&](double u) {
            return std::array<double, 2>{x - (ACROSS / 2.0 + RISE / 6.0 * u) * u * u, y + V * u};
        };
        // Up to the latest, the joints the model solves the bend with, from
        // 15 cycles back (the halt keeps what it reads the change from).
        PathHalt halt;
        for (int i = -15; i <= 0; ++i) {
            auto const p = bend(1e-6 * static_cast<double>(cycleUs * i));
            pose.SetTranslation(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(z));
            model.SetPosition(pose, joints);
            model.GetJoints(joints);
            halt.Track(cycleUs * i, joints.data());
        }
        PathHaltExtension way;
        ASSERT_TRUE(way.Begin(halt, limits, true, &model));
        double off = 0.0;
        for (double u = 0.0; u <= 0.17; u += 0.005) {
            HaltPoint point;
            ASSERT_TRUE(way.SampleBetween(u * 1e6, point));
            auto const p = bend(u);
            off = std::max(off, std::hypot(point.pose.Data()[3] - p[0], point.pose.Data()[7] - p[1]));
        }
        EXPECT_LE(off, 0.3) << "mm off the bend";
    }
}

} // namespace
