#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "PoseState.h"
#include "foundation/Matrix44.h"
#include "foundation/RobotState.h"
#include "motion/PathElementSpline.h"
#include "motion/PathElementSpline6.h"

using namespace Corvane;
using DataTypes::Matrix44;
using DataTypes::RobotState;
using DataTypes::Vector3;
using Programs::PathElementSpline;
using Programs::PathElementSpline6;
using Test::Pose;

namespace {

RobotState Joints(std::initializer_list<float> values)
{
    RobotState state;
    int i = 0;
    for (float v : values) {
        state.jointSetPoints[i++] = v;
    }
    return state;
}

void ExpectNear(Vector3 const& actual, Vector3 const& expected, float tol)
{
    EXPECT_NEAR(actual.x, expected.x, tol);
    EXPECT_NEAR(actual.y, expected.y, tol);
    EXPECT_NEAR(actual.z, expected.z, tol);
}

Vector3 PositionAt(PathElementSpline const& blend, float t)
{
    RobotState state;
    blend.GetPosition(t, state);
    return state.tcp.GetTranslation();
}

Vector3 Unit(Vector3 const& v) { return *v.Normalized(); }

// The corner blend between the lines (0,0,0)-(50,0,0) and (50,0,0)-(50,50,0),
// cut 25 mm before and after the corner.
struct Corner {
    RobotState p0 = Pose({25, 0, 0});
    RobotState p1 = Pose({50, 0, 0});
    RobotState p2 = Pose({50, 25, 0});
};

} // namespace

TEST(PathElementSpline, QuadraticCornerBlend)
{
    Corner const c;
    PathElementSpline blend(1, 2);
    blend.InitSpline(c.p0, c.p1, c.p2, 100.0f, 100.0f, 100.0f, 0.0f, 0.0f, 0.0f);
    blend.PrepareAcceleration();

    EXPECT_EQ(blend.GetType(), "Spline");
    EXPECT_EQ(blend.GetVel(), 100.0f);
    EXPECT_EQ(blend.ToString(), "PathElementSpline from (25.0, 0.0, 0.0) to (50.0, 25.0, 0.0)");

    // Constant 100 mm/s: one entry per 5 ms and 0.5 mm; the duration is the
    // length at that speed, a multiple of 5 ms.
    double const T = blend.GetDuration();
    EXPECT_NEAR(T, blend.GetLength() / 100.0 * 1000.0, 5.0);
    EXPECT_EQ(std::fmod(T, 5.0), 0.0);
    EXPECT_GT(blend.GetLength(), 25.0 * std::sqrt(2.0));
    EXPECT_LT(blend.GetLength(), 50.0);
    EXPECT_NEAR(blend.m_LookUpTable.size(), T / 5.0 + 2.0, 1.0);

    // The curve passes its middle (p0 + 2 p1 + p2) / 4.
    float closest = 1e9f;
    for (float t = 0.0f; t < T; t += 0.25f) {
        closest = std::min(closest, (PositionAt(blend, t) - Vector3{43.75f, 6.25f, 0.0f}).Length());
    }
    EXPECT_LT(closest, 0.02f);

    // Starts at p0 heading for p1, ends at p2 coming from p1: tangent to
    // both cut lines.
    ExpectNear(PositionAt(blend, 0.0f), {25, 0, 0}, 1e-4f);
    ExpectNear(Unit(PositionAt(blend, 5.0f) - PositionAt(blend, 0.0f)), {1, 0, 0}, 1e-2f);
    float const late = static_cast<float>(T) - 10.0f;
    ExpectNear(Unit(PositionAt(blend, late + 5.0f) - PositionAt(blend, late)), {0, 1, 0}, 1e-2f);

    // Steady speed along the table; only the last steps up to the end of
    // the curve are shorter.
    for (float t = 5.0f; t < T - 10.0f; t += 5.0f) {
        float const moved = (PositionAt(blend, t) - PositionAt(blend, t - 5.0f)).Length();
        EXPECT_NEAR(moved, 0.5f, 0.01f) << t;
    }

    // Outside the range: the end, and true.
    for (float const t : {-1.0f, static_cast<float>(T), static_cast<float>(T) + 50.0f,
                          std::numeric_limits<float>::quiet_NaN()}) {
        RobotState state;
        EXPECT_TRUE(blend.GetPosition(t, state));
        ExpectNear(state.tcp.GetTranslation(), {50, 25, 0}, 1e-5f);
    }
    RobotState inside;
    EXPECT_FALSE(blend.GetPosition(0.0f, inside));
    EXPECT_TRUE(blend.IsTimeInRange(0.0f));
    EXPECT_FALSE(blend.IsTimeInRange(static_cast<float>(T)));
}

TEST(PathElementSpline, CubicBlendNextToAnArc)
{
    // From the end of a line along +x into an arc that starts heading +y.
    RobotState const p0 = Pose({0, 0, 0});
    RobotState const p1 = Pose({10, 0, 0});
    RobotState const p2 = Pose({20, -10, 0});
    RobotState const p3 = Pose({20, 0, 0});
    PathElementSpline blend(1, 2);
    blend.SetDebugFlag(true);
    blend.InitSpline(p0, p1, p2, p3, 100.0f, 50.0f, 100.0f, 0.0f, 0.0f, 0.0f);
    blend.PrepareAcceleration();
    EXPECT_EQ(blend.GetVel(), 100.0f);

    double const T = blend.GetDuration();
    ExpectNear(PositionAt(blend, 0.0f), {0, 0, 0}, 1e-4f);
    ExpectNear(Unit(PositionAt(blend, 5.0f) - PositionAt(blend, 0.0f)), {1, 0, 0}, 1e-2f);
    float const late = static_cast<float>(T) - 5.0f;
    Vector3 const endDirection = Unit(PositionAt(blend, static_cast<float>(T) - 0.01f) - PositionAt(blend, late));
    ExpectNear(endDirection, {0, 1, 0}, 2e-2f);
    ExpectNear(PositionAt(blend, static_cast<float>(T)), {20, 0, 0}, 1e-4f);
    // The speed grows with the curve parameter from 50 to 100 mm/s: the
    // duration lies between the two constant-speed durations.
    EXPECT_GT(T, blend.GetLength() / 100.0 * 1000.0);
    EXPECT_LT(T, blend.GetLength() / 50.0 * 1000.0);
    // At the middle of the table the cubic's middle is (p0 + 3 p1 + 3 p2 + p3) / 8.
    EXPECT_EQ(blend.GetVelOnSpline(0.5f), 75.0f);
    EXPECT_EQ(blend.GetVelOnSpline(2.0f), 100.0f);
}

TEST(PathElementSpline, OrientationStaysOrthonormal)
{
    Corner c;
    c.p0 = Pose({25, 0, 0}, 0, 0, 0);
    c.p1 = Pose({50, 0, 0}, 45, 10, 0);
    c.p2 = Pose({50, 25, 0}, 90, 20, 5);
    c.p0.jointSetPoints[6] = 1.0f;
    c.p1.jointSetPoints[6] = 2.0f;
    c.p2.jointSetPoints[6] = 3.0f;
    c.p2.jointSetPoints[2] = 7.0f; // a robot joint: the blend leaves it alone
    PathElementSpline blend(1, 2);
    blend.InitSpline(c.p0, c.p1, c.p2, 100.0f, 100.0f, 100.0f, 0.0f, 0.0f, 0.0f);
    blend.PrepareAcceleration();

    RobotState state;
    for (float t = 0.0f; t <= blend.GetDuration(); t += 20.0f) {
        blend.GetPosition(t, state);
        Matrix44 const& m = state.tcp;
        Vector3 const x{m(0, 0), m(1, 0), m(2, 0)};
        Vector3 const y{m(0, 1), m(1, 1), m(2, 1)};
        Vector3 const z{m(0, 2), m(1, 2), m(2, 2)};
        EXPECT_NEAR(x.Length(), 1.0f, 1e-5f);
        EXPECT_NEAR(y.Length(), 1.0f, 1e-5f);
        EXPECT_NEAR(z.Length(), 1.0f, 1e-5f);
        EXPECT_NEAR(Vector3::Dot(x, y), 0.0f, 1e-5f);
        EXPECT_NEAR(Vector3::Dot(y, z), 0.0f, 1e-5f);
        EXPECT_NEAR(Vector3::Dot(x, z), 0.0f, 1e-5f);
        EXPECT_GE(state.jointSetPoints[6], 1.0f - 1e-5f);
        EXPECT_LE(state.jointSetPoints[6], 3.0f + 1e-5f);
        EXPECT_EQ(state.jointSetPoints[2], 0.0f);
    }
    blend.GetPosition(blend.GetDuration(), state);
    EXPECT_TRUE(state.tcp.Equals(c.p2.tcp, 1e-5f));
    EXPECT_NEAR(state.A, 90.0f, 1e-3f);
    EXPECT_EQ(state.jointSetPoints[6], 3.0f);

    // Equal orientations stay that orientation throughout.
    Corner same;
    for (RobotState* s : {&same.p0, &same.p1, &same.p2}) {
        s->A = 30.0f;
        s->B = -20.0f;
        s->C = 10.0f;
        Vector3 const keep = s->tcp.GetTranslation();
        s->UpdateMatrixFromABC();
        s->tcp.SetTranslation(keep);
    }
    PathElementSpline steady(1, 2);
    steady.InitSpline(same.p0, same.p1, same.p2, 100.0f, 100.0f, 100.0f, 0.0f, 0.0f, 0.0f);
    steady.PrepareAcceleration();
    steady.GetPosition(steady.GetDuration() / 3.0f, state);
    EXPECT_NEAR(state.A, 30.0f, 1e-3f);
    EXPECT_NEAR(state.B, -20.0f, 1e-3f);
    EXPECT_NEAR(state.C, 10.0f, 1e-3f);
}

TEST(PathElementSpline, TableEdgeCases)
{
    Corner const c;
    {
        SCOPED_TRACE("both velocities 0");
        PathElementSpline blend(1, 2);
        blend.InitSpline(c.p0, c.p1, c.p2, 100.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
        blend.PrepareAcceleration();
        EXPECT_EQ(blend.GetDuration(), 0.0f);
        EXPECT_NEAR(static_cast<double>(blend.m_LookUpTable.size()), 10002.0, 2.0);
        RobotState state;
        EXPECT_TRUE(blend.GetPosition(0.0f, state));
        ExpectNear(state.tcp.GetTranslation(), {50, 25, 0}, 1e-5f);
    }
    {
        SCOPED_TRACE("from rest");
        PathElementSpline blend(1, 2);
        blend.InitSpline(c.p0, c.p1, c.p2, 100.0f, 0.0f, 100.0f, 0.0f, 0.0f, 0.0f);
        blend.PrepareAcceleration();
        auto const& table = blend.m_LookUpTable;
        ASSERT_GT(table.size(), 3u);
        EXPECT_EQ(table[1].time, 0.0f);
        EXPECT_NEAR(table[1].u, 1e-4f, 1e-7f);
        EXPECT_EQ(table[2].time, 5.0f);
        for (std::size_t i = 1; i < table.size(); ++i) {
            EXPECT_GE(table[i].u, table[i - 1].u);
            EXPECT_GE(table[i].time, table[i - 1].time);
        }
        EXPECT_EQ(table.back().u, 1.0f);
    }
    {
        SCOPED_TRACE("t on a table entry");
        PathElementSpline blend(1, 2);
        blend.InitSpline(c.p0, c.p1, c.p2, 100.0f, 100.0f, 100.0f, 0.0f, 0.0f, 0.0f);
        blend.PrepareAcceleration();
        // The entry at 10 ms holds the parameter reached there.
        Vector3 const there = PositionAt(blend, 10.0f);
        float const u = blend.m_LookUpTable[2].u;
        Vector3 const expected = c.p0.tcp.GetTranslation() * ((1 - u) * (1 - u)) +
                                 c.p1.tcp.GetTranslation() * (2 * u * (1 - u)) + c.p2.tcp.GetTranslation() * (u * u);
        ExpectNear(there, expected, 1e-4f);
    }
    {
        SCOPED_TRACE("before planning");
        PathElementSpline blend(1, 2);
        EXPECT_EQ(blend.GetDuration(), 1.0f);
        RobotState state;
        EXPECT_THROW(blend.GetPosition(0.5f, state), std::invalid_argument);
        blend.InitSpline(c.p0, c.p1, c.p2, 100.0f, 100.0f, 100.0f, 0.0f, 0.0f, 0.0f);
        EXPECT_FALSE(blend.GetPosition(0.5f, state));
        ExpectNear(state.tcp.GetTranslation(), {50, 25, 0}, 1e-5f);
    }
}

TEST(PathElementSpline, RefusesVelocitiesThatCannotBeWalked)
{
    Corner const c;
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const inf = std::numeric_limits<float>::infinity();
    for (float const bad : {nan, inf, -10.0f}) {
        PathElementSpline blend(1, 2);
        blend.InitSpline(c.p0, c.p1, c.p2, 100.0f, 100.0f, bad, 0.0f, 0.0f, 0.0f);
        EXPECT_THROW(blend.PrepareAcceleration(), std::invalid_argument) << bad;
    }
    // The joint blend turns its fractions into speeds (magnitudes).
    for (float const bad : {nan, inf}) {

        PathElementSpline6 joint(1, 2);
        float limits[9] = {100, 100, 100, 100, 100, 100, 100, 100, 100};
        joint.SetMotionParameter(limits, limits, limits, 0, 0, 0, 0, 0, 0);
        joint.InitSpline(Joints({0, 0}), Joints({10, 0}), Joints({10, 10}), 1.0f, bad, 1.0f, 0.0f, 0.0f, 0.0f);
        EXPECT_THROW(joint.PrepareAcceleration(), std::invalid_argument) << bad;
    }
}

TEST(PathElementSpline, InitTwiceReplacesTheControlStates)
{
    Corner const c;
    PathElementSpline blend(1, 2);
    blend.InitSpline(Pose({0, 0, 0}), Pose({1, 1, 1}), Pose({2, 2, 2}), 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f);
    blend.InitSpline(c.p0, c.p1, c.p2, 100.0f, 100.0f, 100.0f, 0.0f, 0.0f, 0.0f);
    blend.PrepareAcceleration();
    ExpectNear(PositionAt(blend, 0.0f), {25, 0, 0}, 1e-4f);
    ExpectNear(PositionAt(blend, blend.GetDuration()), {50, 25, 0}, 1e-5f);
}

TEST(PathElementSpline6, JointBlend)
{
    float limits[9] = {100, 50, 100, 100, 100, 100, 100, 100, 100};
    PathElementSpline6 blend(3, 4);
    blend.SetMotionParameter(limits, limits, limits, 0, 0, 0, 0, 0, 0);
    blend.SetDebugFlag(true);
    // In: joint 0 moves 20, joint 1 moves -10. Out: joint 1 moves 20.
    RobotState const p0 = Joints({0, 10, 5});
    RobotState const p1 = Joints({20, 0, 5});
    RobotState const p2 = Joints({20, 20, 5});
    blend.InitSpline(p0, p1, p2, 0.8f, 0.5f, 1.0f, 0.0f, 0.0f, 0.0f);
    blend.PrepareAcceleration();

    EXPECT_EQ(blend.GetType(), "Spline");
    EXPECT_EQ(blend.GetVel(), 0.8f);
    EXPECT_EQ(blend.ToString(), "PathElementSpline6 from (0.00, 10.00, 5.00, 0.00, 0.00, 0.00, 0.00, 0.00, 0.00) "
                                "to (20.00, 20.00, 5.00, 0.00, 0.00, 0.00, 0.00, 0.00, 0.00)");
    // In: joint 0 at 0.5 * 100, joint 1 at 0.5 * 50 scaled by 10 / 20.
    EXPECT_NEAR(blend.GetVelocityIn(), std::hypot(50.0, 12.5), 1e-4);
    // Out: only joint 1 moves, at 1.0 * 50.
    EXPECT_NEAR(blend.GetVelocityOut(), 50.0, 1e-4);
    EXPECT_FLOAT_EQ(blend.GetVelOnSpline(0.0f), static_cast<float>(std::hypot(50.0, 12.5)));

    double const T = blend.GetDuration();
    ASSERT_GT(T, 0.0);
    EXPECT_GT(T, blend.GetLength() / std::hypot(50.0, 12.5) * 1000.0 - 5.0);
    EXPECT_LT(T, blend.GetLength() / 50.0 * 1000.0 + 5.0);

    RobotState state;
    state.tcp.SetTranslation(1.0f, 2.0f, 3.0f);
    EXPECT_FALSE(blend.GetPosition(0.0f, state));
    EXPECT_NEAR(state.jointSetPoints[0], 0.0f, 1e-5f);
    EXPECT_NEAR(state.jointSetPoints[1], 10.0f, 1e-5f);
    EXPECT_FLOAT_EQ(state.tcp(0, 3), 1.0f); // the joint blend writes joints only
    EXPECT_TRUE(blend.GetPosition(static_cast<float>(T), state));
    EXPECT_EQ(state.jointSetPoints[0], 20.0f);
    EXPECT_EQ(state.jointSetPoints[1], 20.0f);
    EXPECT_EQ(state.jointSetPoints[2], 5.0f);
    for (float t = 0.0f; t < T; t += 5.0f) {
        blend.GetPosition(t, state);
        EXPECT_EQ(state.jointSetPoints[2], 5.0f);
        EXPECT_GE(state.jointSetPoints[0], -1e-5f);
        EXPECT_LE(state.jointSetPoints[0], 20.0f + 1e-5f);
    }

    // An incoming move that stands in every joint: no velocity in.
    PathElementSpline6 standing(3, 4);
    standing.SetMotionParameter(limits, limits, limits, 0, 0, 0, 0, 0, 0);
    standing.InitSpline(p1, p1, p2, 0.8f, 0.5f, 1.0f, 0.0f, 0.0f, 0.0f);
    standing.PrepareAcceleration();
    EXPECT_EQ(standing.GetVelocityIn(), 0.0);
    EXPECT_GT(standing.GetDuration(), 0.0f);
}
