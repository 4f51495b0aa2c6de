#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>
#include <stdexcept>

#include "PoseState.h"
#include "foundation/Matrix44.h"
#include "foundation/RobotState.h"
#include "motion/BlendRotation.h"
#include "motion/BlendVector.h"
#include "motion/PathElementSpline.h"

using namespace Corvane;
using DataTypes::Matrix44;
using DataTypes::RobotState;
using DataTypes::Vector3;
using Motion::BlendRotation;
using Motion::BlendVector;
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

// The corner blend between the lines (0,0,0)-(50,0,0) and (50,0,0)-(50,50,0),
// cut 25 mm before and after the corner.
struct Corner {
    RobotState p0 = Pose({25, 0, 0});
    RobotState p1 = Pose({50, 0, 0});
    RobotState p2 = Pose({50, 25, 0});
};

} // namespace

TEST(PathElementSpline, CornerBlend)
{
    Corner const c;
    PathElementSpline blend(1, 2);
    blend.InitSpline(c.p0, c.p1, c.p2, 100.0f, 100.0f, 100.0f, 0.0f, 0.0f, 0.0f);
    blend.PrepareAcceleration();

    EXPECT_EQ(blend.GetType(), "Spline");
    EXPECT_EQ(blend.GetVel(), 100.0f);
    EXPECT_EQ(blend.ToString(), "PathElementSpline from (25.0, 0.0, 0.0) to (50.0, 25.0, 0.0)");

    // Constant 100 mm/s: the duration is the length at that speed exactly.
    double const T = blend.GetDuration();
    EXPECT_NEAR(T, blend.GetLength() / 100.0 * 1000.0, 1e-3);
    EXPECT_GT(blend.GetLength(), 25.0 * std::sqrt(2.0));
    EXPECT_LT(blend.GetLength(), 50.0);

    // Leaves and meets the lines with their direction and no curvature;
    // curved in between, towards the inside of the corner.
    auto const& curve = blend.GetCurve();
    for (double const u : {0.0, 1.0}) {
        EXPECT_LT(curve.FrameAt(u).curvature.Norm(), 1e-9) << u;
    }
    EXPECT_NEAR(curve.FrameAt(0.0).tangent.x, 1.0, 1e-12);
    EXPECT_NEAR(curve.FrameAt(1.0).tangent.y, 1.0, 1e-12);
    EXPECT_GT(curve.FrameAt(0.5).curvature.Norm(), 0.02);
    EXPECT_LT(curve.FrameAt(0.5).curvature.x, 0.0);
    EXPECT_GT(curve.FrameAt(0.5).curvature.y, 0.0);
    ExpectNear(PositionAt(blend, 0.0f), {25, 0, 0}, 1e-4f);

    // Within the smoothing distance of the corner, and at a steady speed
    // all the way, up to the very end of the curve.
    for (float t = 1.0f; t <= T; t += 1.0f) {
        Vector3 const p = PositionAt(blend, t);
        EXPECT_LE((p - Vector3{50, 0, 0}).Length(), 25.0f + 1e-4f);
        float const moved = (p - PositionAt(blend, t - 1.0f)).Length();
        EXPECT_NEAR(moved, 0.1f, 0.002f) << t;
    }

    // The corner's bend allows a speed, and within it no change of speed
    // at all: v^2 |K| and v^3 |dK/ds| at 95 % of 2000 mm/s^2 and 10000 mm/s^3.
    double const cap = blend.GetSpeedLimit();
    EXPECT_GT(cap, 50.0);
    EXPECT_LT(cap, 200.0);
    EXPECT_TRUE(blend.KeepsLimits(cap, cap));
    EXPECT_FALSE(blend.KeepsLimits(cap * 1.02, cap * 1.02));
    EXPECT_NEAR(blend.ReachableSpeed(cap / 2.0, 500.0, true), cap, 1e-3);

    // A flat corner allows far more than its neighbours' speed: there the
    // change of speed is what limits, from either end.
    PathElementSpline flat(1, 2);
    flat.InitSpline(Pose({0, 0, 0}), Pose({50, 0, 0}), Pose({100, 1.7f, 0}), 100.0f, 100.0f, 100.0f, 0.0f, 0.0f,
                    0.0f);
    EXPECT_GT(flat.GetSpeedLimit(), 500.0f);
    for (bool const fromStart : {true, false}) {
        double const reach = flat.ReachableSpeed(10.0, 500.0, fromStart);
        EXPECT_GT(reach, 100.0);
        EXPECT_LT(reach, 500.0);
        EXPECT_TRUE(fromStart ? flat.KeepsLimits(10.0, reach) : flat.KeepsLimits(reach, 10.0));
        EXPECT_FALSE(fromStart ? flat.KeepsLimits(10.0, reach * 1.01) : flat.KeepsLimits(reach * 1.01, 10.0));
    }
    EXPECT_EQ(flat.ReachableSpeed(10.0, 50.0, true), 50.0);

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

TEST(PathElementSpline, BlendIntoAnArcTakesItsCurvatureAndSpeed)
{
    // From the end of a line along +x into an arc of radius 20 that starts
    // heading +y at (20, 0, 0), its centre at (0, 0, 0).
    PathElementSpline::BlendEnd in;
    in.state = Pose({0, -20, 0});
    in.direction = {1, 0, 0};
    in.reach = 10.0;
    PathElementSpline::BlendEnd out;
    out.state = Pose({20, 0, 0});
    out.direction = {0, 1, 0};
    out.curvature = {-1.0 / 20.0, 0, 0};
    out.reach = 10.0;
    PathElementSpline blend(1, 2);
    blend.SetDebugFlag(true);
    blend.InitBlend(in, out, 100.0f, 50.0f, 100.0f, 1.0f);
    blend.PrepareAcceleration();
    EXPECT_EQ(blend.GetVel(), 100.0f);

    auto const& curve = blend.GetCurve();
    EXPECT_LT(curve.FrameAt(0.0).curvature.Norm(), 1e-9);
    BlendVector const k = curve.FrameAt(1.0).curvature;
    EXPECT_NEAR(k.x, -0.05, 1e-9);
    EXPECT_NEAR(k.y, 0.0, 1e-9);
    ExpectNear(PositionAt(blend, static_cast<float>(blend.GetDuration())), {20, 0, 0}, 1e-4f);

    // From 50 to 100 mm/s in the blend's length at their mean speed, without
    // a step in acceleration at either end: the speed over the first and
    // last millisecond is the end's speed.
    double const T = blend.GetDuration();
    EXPECT_NEAR(T, blend.GetLength() / 75.0 * 1000.0, 1e-3);
    auto const speed = [&](float from, float to) {
        return (PositionAt(blend, to) - PositionAt(blend, from)).Length() / (to - from) * 1000.0f;
    };
    EXPECT_NEAR(speed(0.0f, 1.0f), 50.0f, 0.05f);
    EXPECT_NEAR(speed(static_cast<float>(T) - 1.0f, static_cast<float>(T) - 0.001f), 100.0f, 0.05f);
    EXPECT_NEAR(speed(static_cast<float>(T / 2) - 0.5f, static_cast<float>(T / 2) + 0.5f), 75.0f, 0.05f);
    EXPECT_GT(blend.GetSpeedChange(), 0.0);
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

    // Each line turns evenly by its share over its 25 mm; the blend meets
    // both with their rate of turn (rotation per mm) and of E1.
    auto const rate = [&](double from, double to) {
        RobotState a;
        RobotState b;
        blend.PoseAtFraction(from, a);
        blend.PoseAtFraction(to, b);
        double const mm = (to - from) * blend.GetLength();
        return std::pair{(BlendRotation::Of(b.tcp) * BlendRotation::Of(a.tcp).Transposed()).Log() * (1.0 / mm),
                         (b.jointSetPoints[6] - a.jointSetPoints[6]) / mm};
    };
    auto const lineRate = [](RobotState const& from, RobotState const& to) {
        return (BlendRotation::Of(to.tcp) * BlendRotation::Of(from.tcp).Transposed()).Log() * (1.0 / 25.0);
    };
    double const h = 1e-4;
    for (auto const& [blendRate, expected] : {std::pair{rate(0.0, h), lineRate(c.p0, c.p1)},
                                              std::pair{rate(1.0 - h, 1.0), lineRate(c.p1, c.p2)}}) {
        EXPECT_LT((blendRate.first - expected).Norm(), 2e-3 * expected.Norm());
        EXPECT_NEAR(blendRate.second, 1.0 / 25.0, 2e-3);
    }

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

// Lines that turn the tool by 170 degrees each: over the blend the tool
// turns the long way round, on with the lines, not back the short way.
TEST(PathElementSpline, TurnsOnTheLinesWayRound)
{
    Corner c;
    c.p1 = Pose({50, 0, 0}, 170, 0, 0);
    c.p2 = Pose({50, 25, 0}, -20, 0, 0);
    PathElementSpline blend(1, 2);
    blend.InitSpline(c.p0, c.p1, c.p2, 100.0f, 100.0f, 100.0f, 0.0f, 0.0f, 0.0f);
    blend.PrepareAcceleration();
    double const lineRate = 170.0 / 25.0 * 3.141592653589793 / 180.0; // rad per mm about z
    RobotState a;
    RobotState b;
    for (double x = 0.0; x < 1.0; x += 0.01) {
        blend.PoseAtFraction(x, a);
        blend.PoseAtFraction(x + 0.01, b);
        BlendVector const turn = (BlendRotation::Of(b.tcp) * BlendRotation::Of(a.tcp).Transposed()).Log() *
                                 (1.0 / (0.01 * blend.GetLength()));
        EXPECT_GT(turn.z, 0.5 * lineRate) << x;
        EXPECT_LT(turn.z, 2.0 * lineRate) << x;
    }
}

TEST(PathElementSpline, EdgeCases)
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
        EXPECT_TRUE(std::isinf(blend.GetSpeedLimit()));
        RobotState state;
        EXPECT_TRUE(blend.GetPosition(0.0f, state));
        ExpectNear(state.tcp.GetTranslation(), {50, 0, 0}, 1e-5f);
    }
    {
        SCOPED_TRACE("from rest");
        PathElementSpline blend(1, 2);
        blend.InitSpline(c.p0, c.p1, c.p2, 100.0f, 0.0f, 100.0f, 0.0f, 0.0f, 0.0f);
        blend.PrepareAcceleration();
        EXPECT_NEAR(blend.GetDuration(), 2.0 * blend.GetLength() / 100.0 * 1000.0, 1e-3);
        float travelled = 0.0f;
        for (float t = 5.0f; t < blend.GetDuration(); t += 5.0f) {
            float const step = (PositionAt(blend, t) - PositionAt(blend, t - 5.0f)).Length();
            EXPECT_GT(step, travelled) << t;
            travelled = step;
        }
    }
    {
        SCOPED_TRACE("before planning");
        PathElementSpline blend(1, 2);
        RobotState state;
        EXPECT_THROW(blend.GetPosition(0.5f, state), std::invalid_argument);
        blend.InitSpline(c.p0, c.p1, c.p2, 100.0f, 100.0f, 100.0f, 0.0f, 0.0f, 0.0f);
        // Without a time law the blend has no duration: its end.
        EXPECT_EQ(blend.GetDuration(), 0.0f);
        EXPECT_TRUE(blend.GetPosition(0.5f, state));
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
// curve on the time law: measured against a walk of a million chords.
TEST(PathElementSpline, SamplesFollowTheArcLength)
{
    struct Case {
        char const* what;
        std::vector<Vector3> points;
    };
    std::vector<Case> const cases{
        {"corner", {{25, 0, 0}, {50, 0, 0}, {50, 25, 0}}},
        {"sharp corner", {{0, 0, 0}, {100, 0, 0}, {10, 8, 0}}},
        {"asymmetric corner", {{-50, 0, 0}, {0, 0, 0}, {0.5f, 0.5f, 0}}},
        {"corner out of the plane", {{0, 0, 0}, {30, 0, 0}, {60, -40, 10}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        PathElementSpline blend(1, 2);
        blend.InitSpline(Pose(c.points[0]), Pose(c.points[1]), Pose(c.points[2]), 100, 40, 120, 1, 0, 0);
        blend.PrepareAcceleration();
        auto const& curve = blend.GetCurve();
        // Reference: cumulative chord lengths of a fine walk.
        constexpr int N = 1000000;
        std::vector<double> lengths(N + 1, 0.0);
        BlendVector previous = curve.Point(0.0);
        for (int k = 1; k <= N; ++k) {
            BlendVector const p = curve.Point(static_cast<double>(k) / N);
            lengths[static_cast<std::size_t>(k)] = lengths[static_cast<std::size_t>(k) - 1] + (p - previous).Norm();
            previous = p;
        }
        double const L = lengths.back();
        EXPECT_NEAR(blend.GetLength(), L, 1e-6 * L);
        // The time law from 40 to 120 mm/s: s(t) = 40 t + 80 T (x^3 - x^4 / 2), x = t / T.
        double const T = 2.0 * L / 160.0;
        EXPECT_NEAR(blend.GetDuration(), T * 1000.0, 1e-3);
        double worst = 0.0;
        for (int i = 0; i < 97; ++i) {
            double const t = T * i / 97.0;
            double const x = t / T;
            double const s = 40.0 * t + 80.0 * T * (x * x * x - x * x * x * x / 2.0);
            auto const k = std::lower_bound(lengths.begin(), lengths.end(), s) - lengths.begin();
            BlendVector const e = curve.Point(static_cast<double>(k) / N);
            RobotState state;
            blend.GetPosition(static_cast<float>(t * 1000.0), state);
            Vector3 const p = state.tcp.GetTranslation();
            worst = std::max(worst, (BlendVector{p.x, p.y, p.z} - e).Norm());
        }
        EXPECT_LT(worst, 1e-3);
    }
}
