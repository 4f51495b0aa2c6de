#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>
#include <stdexcept>

#include "PoseState.h"
#include "foundation/Matrix44.h"
#include "foundation/RobotState.h"
#include "motion/PathElementSpline.h"

using namespace Corvane;
using DataTypes::Matrix44;
using DataTypes::RobotState;
using DataTypes::Vector3;
using Programs::PathElementSpline;
using Test::Pose;

namespace {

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

    // Constant 100 mm/s: the duration is the length at that speed exactly;
    // one entry per 5 ms and 0.5 mm, and the last one is the end of the
    // curve at that duration (its step timed by its length), once.
    double const T = blend.GetDuration();
    EXPECT_NEAR(T, blend.GetLength() / 100.0 * 1000.0, 1e-3);
    EXPECT_GT(blend.GetLength(), 25.0 * std::sqrt(2.0));
    EXPECT_LT(blend.GetLength(), 50.0);
    auto const& table = blend.m_LookUpTable;
    ASSERT_EQ(table.size(), static_cast<std::size_t>(std::ceil(T / 5.0)) + 1);
    for (std::size_t i = 0; i + 1 < table.size(); ++i) {
        EXPECT_EQ(table[i].time, 5.0f * static_cast<float>(i));
        EXPECT_NEAR(table[i].length, 0.5f * static_cast<float>(i), 1e-4f);
        EXPECT_LT(table[i].u, 1.0f);
    }
    EXPECT_EQ(table.back().u, 1.0f);
    EXPECT_FLOAT_EQ(table.back().time, static_cast<float>(T));
    EXPECT_FLOAT_EQ(table.back().length, static_cast<float>(blend.GetLength()));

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
    float const late = static_cast<float>(T) - 1.0f;
    ExpectNear(Unit(PositionAt(blend, late + 0.999f) - PositionAt(blend, late)), {0, 1, 0}, 1e-2f);

    // Steady speed all the way, up to the very end of the curve.
    for (float t = 1.0f; t <= T; t += 1.0f) {
        float const moved = (PositionAt(blend, t) - PositionAt(blend, t - 1.0f)).Length();
        EXPECT_NEAR(moved, 0.1f, 0.002f) << t;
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
    // The speed changes from 50 to 100 mm/s at a constant rate: the blend
    // takes its length at the mean speed, and v^2 grows with the length.
    EXPECT_NEAR(T, blend.GetLength() / 75.0 * 1000.0, 1e-3);
    EXPECT_FLOAT_EQ(blend.GetVelOnSpline(0.0f), 50.0f);
    EXPECT_FLOAT_EQ(blend.GetVelOnSpline(2.0f), 100.0f);
    float const half = static_cast<float>(blend.ParameterAtLength(blend.GetLength() / 2.0));
    EXPECT_NEAR(blend.GetVelOnSpline(half), std::sqrt((50.0 * 50.0 + 100.0 * 100.0) / 2.0), 1e-2);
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
        EXPECT_THROW(blend.PrepareAcceleration(), std::invalid_argument);
    }
    {
        SCOPED_TRACE("no length");
        PathElementSpline blend(1, 2);
        blend.InitSpline(c.p1, c.p1, c.p1, 100.0f, 100.0f, 100.0f, 0.0f, 0.0f, 0.0f);
        blend.PrepareAcceleration();
        EXPECT_EQ(blend.GetDuration(), 0.0f);
        RobotState state;
        EXPECT_TRUE(blend.GetPosition(0.0f, state));
        ExpectNear(state.tcp.GetTranslation(), {50, 0, 0}, 1e-5f);
    }
    {
        SCOPED_TRACE("from rest");
        PathElementSpline blend(1, 2);
        blend.InitSpline(c.p0, c.p1, c.p2, 100.0f, 0.0f, 100.0f, 0.0f, 0.0f, 0.0f);
        blend.PrepareAcceleration();
        auto const& table = blend.m_LookUpTable;
        ASSERT_GT(table.size(), 3u);
        EXPECT_EQ(table[0].u, 0.0f);
        EXPECT_EQ(table[1].time, 5.0f);
        for (std::size_t i = 1; i < table.size(); ++i) {
            EXPECT_GT(table[i].u, table[i - 1].u);
            EXPECT_GT(table[i].time, table[i - 1].time);
        }
        EXPECT_EQ(table.back().u, 1.0f);
        EXPECT_NEAR(blend.GetDuration(), 2.0 * blend.GetLength() / 100.0 * 1000.0, 1e-3);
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

// Sampled positions follow the exact arc-length parameterisation of the
// curve: measured against a walk of a million chords.
TEST(PathElementSpline, SamplesFollowTheArcLength)
{
    struct Case {
        char const* what;
        std::vector<Vector3> points;
    };
    std::vector<Case> const cases{
        {"quadratic corner", {{25, 0, 0}, {50, 0, 0}, {50, 25, 0}}},
        {"sharp quadratic", {{0, 0, 0}, {100, 0, 0}, {10, 8, 0}}},
        {"asymmetric quadratic", {{-50, 0, 0}, {0, 0, 0}, {0.5f, 0.5f, 0}}},
        {"cubic", {{0, 0, 0}, {30, 0, 0}, {60, -40, 10}, {60, 0, 0}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        PathElementSpline blend(1, 2);
        if (c.points.size() == 3) {
            blend.InitSpline(Pose(c.points[0]), Pose(c.points[1]), Pose(c.points[2]), 100, 40, 120, 1, 0, 0);
        } else {
            blend.InitSpline(Pose(c.points[0]), Pose(c.points[1]), Pose(c.points[2]), Pose(c.points[3]), 100, 40, 120,
                             1, 0, 0);
        }
        blend.PrepareAcceleration();
        // Reference: cumulative chord lengths of a fine walk.
        constexpr int N = 1000000;
        auto const exactPoint = [&](double u, double* out) {
            for (int axis = 0; axis < 3; ++axis) {
                double work[4] = {};
                for (std::size_t k = 0; k < c.points.size(); ++k) {
                    work[k] = c.points[k][static_cast<unsigned>(axis)];
                }
                for (std::size_t level = c.points.size() - 1; level >= 1; --level) {
                    for (std::size_t m = 0; m < level; ++m) {
                        work[m] += (work[m + 1] - work[m]) * u;
                    }
                }
                out[axis] = work[0];
            }
        };
        std::vector<double> lengths(N + 1, 0.0);
        double previous[3];
        exactPoint(0.0, previous);
        for (int k = 1; k <= N; ++k) {
            double p[3];
            exactPoint(static_cast<double>(k) / N, p);
            double const d = std::sqrt((p[0] - previous[0]) * (p[0] - previous[0]) +
                                       (p[1] - previous[1]) * (p[1] - previous[1]) +
                                       (p[2] - previous[2]) * (p[2] - previous[2]));
            lengths[static_cast<std::size_t>(k)] = lengths[static_cast<std::size_t>(k) - 1] + d;
            std::copy_n(p, 3, previous);
        }
        EXPECT_NEAR(blend.GetLength(), lengths.back(), 1e-3);
        double worst = 0.0;
        for (double s = 0.0; s <= lengths.back(); s += lengths.back() / 97.0) {
            auto const k = std::lower_bound(lengths.begin(), lengths.end(), s) - lengths.begin();
            double e[3];
            exactPoint(static_cast<double>(k) / N, e);
            Vector3 const exact{static_cast<float>(e[0]), static_cast<float>(e[1]), static_cast<float>(e[2])};
            RobotState state;
            // The time at which the blend has covered s: v^2 linear in the length.
            double const v = std::sqrt(40.0 * 40.0 + (120.0 * 120.0 - 40.0 * 40.0) * s / lengths.back());
            double const t = (v - 40.0) / ((120.0 * 120.0 - 40.0 * 40.0) / (2.0 * lengths.back())) * 1000.0;
            blend.GetPosition(static_cast<float>(t), state);
            worst = std::max(worst, static_cast<double>((state.tcp.GetTranslation() - exact).Length()));
        }
        EXPECT_LT(worst, 0.05);
    }
}
