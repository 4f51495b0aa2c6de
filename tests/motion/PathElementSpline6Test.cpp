#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "foundation/RobotState.h"
#include "motion/HermiteArcLength.h"
#include "motion/PathElementSpline6.h"

using namespace Corvane;
using DataTypes::RobotState;
using Programs::PathElementSpline6;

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

struct JointLimits {
    std::array<float, 9> vel;
    std::array<float, 9> acc;
    std::array<float, 9> jerk;
};

JointLimits Equal(float vel, float acc, float jerk)
{
    JointLimits l;
    l.vel.fill(vel);
    l.acc.fill(acc);
    l.jerk.fill(jerk);
    return l;
}

void Configure(PathElementSpline6& blend, JointLimits const& l)
{
    blend.SetMotionParameter(l.vel.data(), l.acc.data(), l.jerk.data(), 0, 0, 0, 0, 0, 0);
}

// Samples of one joint every `step` ms over the blend, with `before`
// samples ahead of its start and after its end that continue at the speeds
// of its neighbours (straight, as joint moves do).
std::vector<double> Trace(PathElementSpline6 const& blend, int joint, double step, int around)
{
    std::vector<double> values;
    double const duration = blend.GetDuration();
    RobotState state;
    blend.GetPosition(0.0f, state);
    double const start = state.jointSetPoints[joint];
    blend.GetPosition(static_cast<float>(duration), state);
    double const end = state.jointSetPoints[joint];
    for (int k = around; k > 0; --k) {
        values.push_back(start - blend.GetVelocitiesIn()[joint] * k * step / 1000.0);
    }
    for (double t = 0.0; t < duration; t += step) {
        blend.GetPosition(static_cast<float>(t), state);
        values.push_back(state.jointSetPoints[joint]);
    }
    // The last sample of the blend lies before its end; the neighbour after
    // it continues from the end at the speed out.
    double const last = std::floor((duration - 1e-9) / step) * step;
    for (int k = 1; k <= around; ++k) {
        double const t = last + k * step;
        values.push_back(end + blend.GetVelocitiesOut()[joint] * (t - duration) / 1000.0);
    }
    return values;
}

// Largest |first|, |second| and |third| difference over h = step ms.
struct Peaks {
    double vel = 0.0;
    double acc = 0.0;
    double jerk = 0.0;
};

Peaks Spline6Differences(std::vector<double> const& x, double step)
{
    double const h = step / 1000.0;
    Peaks p;
    for (std::size_t c = 3; c < x.size(); ++c) {
        p.vel = std::max(p.vel, std::fabs(x[c] - x[c - 1]) / h);
        p.acc = std::max(p.acc, std::fabs(x[c] - 2 * x[c - 1] + x[c - 2]) / (h * h));
        p.jerk = std::max(p.jerk, std::fabs(x[c] - 3 * x[c - 1] + 3 * x[c - 2] - x[c - 3]) / (h * h * h));
    }
    return p;
}

TEST(PathElementSpline6, LeavesAndMeetsItsNeighboursAlongTheirLines)
{
    JointLimits const limits = Equal(100, 400, 4000);
    PathElementSpline6 blend(3, 4);
    Configure(blend, limits);
    blend.SetDebugFlag(true);
    // In: joint 1 moves 20, joint 2 moves -10. Out: joint 2 moves 20.
    RobotState const p0 = Joints({0, 10, 5});
    RobotState const p1 = Joints({20, 0, 5});
    RobotState const p2 = Joints({20, 20, 5});
    blend.InitSpline(p0, p1, p2, 0.8f, 0.5f, 1.0f, 0.0f, 0.0f, 0.0f);
    blend.PrepareAcceleration();

    EXPECT_EQ(blend.GetType(), "Spline");
    EXPECT_EQ(blend.ToString(),
              "PathElementSpline6 from (0.00, 10.00, 5.00, 0.00, 0.00, 0.00, 0.00, 0.00, 0.00) "
              "to (20.00, 20.00, 5.00, 0.00, 0.00, 0.00, 0.00, 0.00, 0.00)");
    EXPECT_EQ(blend.GetVelocityIn(), 0.5);
    EXPECT_EQ(blend.GetVelocityOut(), 1.0);
    EXPECT_EQ(blend.GetVel(), 1.0f);
    double const in = std::hypot(20.0, 10.0);
    EXPECT_NEAR(blend.GetVelocitiesIn()[0], 0.5 * 20.0 / in, 1e-6);
    EXPECT_NEAR(blend.GetVelocitiesIn()[1], -0.5 * 10.0 / in, 1e-6);
    EXPECT_NEAR(blend.GetVelocitiesOut()[0], 0.0, 1e-6);
    EXPECT_NEAR(blend.GetVelocitiesOut()[1], 1.0, 1e-6);
    // The speed runs from 0.5 to 1 with its mean halfway, a smooth step
    // over the duration; the table holds it every 5 ms.
    double const duration = blend.GetDuration();
    EXPECT_NEAR(duration, blend.GetLength() / 0.75 * 1000.0, 1e-2);
    EXPECT_FLOAT_EQ(blend.GetVelOnSpline(0.0f), 0.5f);
    EXPECT_FLOAT_EQ(blend.GetVelOnSpline(2.0f), 1.0f);
    auto const& table = blend.m_LookUpTable;
    ASSERT_EQ(table.size(), static_cast<std::size_t>(std::ceil(duration / 5.0)) + 1);
    for (std::size_t k = 0; k + 1 < table.size(); ++k) {
        EXPECT_FLOAT_EQ(table[k].time, 5.0f * static_cast<float>(k));
        double const x = table[k].time / duration;
        EXPECT_NEAR(blend.GetVelOnSpline(table[k].u), 0.5 + 0.5 * (3 * x * x - 2 * x * x * x), 1e-4) << k;
        EXPECT_NEAR(blend.ArcLengthAtParameter(table[k].u), table[k].length, 1e-4) << k;
    }
    EXPECT_EQ(table.back().u, 1.0f);
    EXPECT_FLOAT_EQ(table.back().length, static_cast<float>(blend.GetLength()));
    EXPECT_FLOAT_EQ(table.back().time, static_cast<float>(duration));

    RobotState state;
    state.tcp.SetTranslation(1.0f, 2.0f, 3.0f);
    EXPECT_FALSE(blend.GetPosition(0.0f, state));
    EXPECT_EQ(state.jointSetPoints[0], 0.0f);
    EXPECT_EQ(state.jointSetPoints[1], 10.0f);
    EXPECT_FLOAT_EQ(state.tcp(0, 3), 1.0f); // the joint blend writes joints only
    EXPECT_TRUE(blend.GetPosition(blend.GetDuration(), state));
    EXPECT_EQ(state.jointSetPoints[0], 20.0f);
    EXPECT_EQ(state.jointSetPoints[1], 20.0f);
    EXPECT_EQ(state.jointSetPoints[2], 5.0f);
    // Inside the triangle of start, corner and end, the speed between the
    // neighbours' speeds.
    RobotState previous = p0;
    float const step = 50.0f; // ms; the blend takes about 40 s
    for (float t = step; t < blend.GetDuration(); t += step) {
        blend.GetPosition(t, state);
        float const* j = state.jointSetPoints;
        EXPECT_EQ(j[2], 5.0f);
        EXPECT_GE(j[0], -1e-5f);
        EXPECT_LE(j[0], 20.0f + 1e-5f);
        EXPECT_GE(j[1], 10.0f - j[0] / 2.0f - 1e-4f) << "beyond the line in at " << t;
        EXPECT_LE(j[1], 10.0f + j[0] / 2.0f + 1e-4f) << "beyond the chord at " << t;
        double const speed =
            std::hypot(j[0] - previous.jointSetPoints[0], j[1] - previous.jointSetPoints[1]) * 1000.0 / step;
        EXPECT_GE(speed, 0.5 - 1e-3) << t;
        EXPECT_LE(speed, 1.0 + 1e-3) << t;
        previous = state;
    }
}

// At its limits, every joint keeps its velocity, acceleration and jerk
// limits over the blend and across its junctions; there the acceleration
// starts and ends at zero (no curvature, no step in the change of speed).
TEST(PathElementSpline6, KeepsEveryJointLimitAtItsSpeedLimits)
{
    struct Case {
        char const* what;
        RobotState p0, p1, p2;
        JointLimits limits;
        bool speedUp;       // from the turn's speed limit at the start to the fastest end speed
        float share = 1.0f; // the neighbours' programmed share of the joint velocities
    };
    JointLimits unequal = Equal(100, 400, 4000);
    unequal.vel[1] = 40;
    unequal.acc[1] = 100;
    unequal.jerk[1] = 600;
    std::vector<Case> const cases{
        {"30 degrees", Joints({0, 0}), Joints({20, 0}), Joints({20 + 17.32f, 10}), Equal(100, 400, 4000), false},
        {"90 degrees", Joints({0, 10, 5}), Joints({20, 0, 5}), Joints({20, 20, 5}), Equal(100, 400, 4000), false},
        {"120 degrees, short and long", Joints({0, 0, 0, 0}), Joints({4, 0, 0, 0}), Joints({-4, 13.86f, 0, 2}),
         Equal(100, 400, 4000), false},
        {"unequal limits, speeding up", Joints({0, 10, 5}), Joints({20, 0, 5}), Joints({20, 20, 5}), unequal, true},
        {"speeding up from a slow start", Joints({0, 0, 0, 0, 0, 0, 0}), Joints({30, 0, 0, 0, 0, 0, 0}),
         Joints({40, 5, 0, 0, 0, 0, 3}), Equal(100, 400, 4000), true},
        // The tangent turns from (0.8, 0.6) to (0.8, -0.6): halfway the
        // first joint alone takes the whole speed.
        {"at 30 % of the joint velocities", Joints({0, 0}), Joints({40, 30}), Joints({80, 0}), Equal(100, 4000, 40000),
         false, 0.3f},
    };
    // The samples are floats (steps of 2e-6 near 20): over 5 ms their third
    // difference is exact to 8 * 1e-6 / (0.005 s)^3, 64 units/s^3, under 2 %
    // of the jerk limits here; first and second differences of a motion that
    // keeps its limits are averages and stay within them.
    double const step = 5.0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        PathElementSpline6 blend(1, 2);
        Configure(blend, c.limits);
        blend.InitSpline(c.p0, c.p1, c.p2, c.share, c.share, c.share, 1.0f, 0.0f, 0.0f);
        double const cap = blend.GetSpeedLimit();
        ASSERT_TRUE(std::isfinite(cap) && cap > 0.0);
        double const from = c.speedUp ? cap / 4.0 : cap;
        double const to = c.speedUp ? blend.ReachableSpeed(from) : cap;
        ASSERT_GE(to, from);
        if (c.speedUp) {
            EXPECT_GT(to, 1.2 * from);
        }
        blend.m_VelStart = static_cast<float>(from);
        blend.m_VelEnd = static_cast<float>(to);
        blend.PrepareAcceleration();
        double tightest = 0.0;
        for (int j = 0; j < 9; ++j) {
            SCOPED_TRACE("joint " + std::to_string(j + 1));
            std::vector<double> const x = Trace(blend, j, step, 4);
            Peaks const p = Spline6Differences(x, step);
            double const h = step / 1000.0;
            EXPECT_LE(p.vel, c.limits.vel[j] * c.share * 1.001);
            EXPECT_LE(p.acc, c.limits.acc[j] * 1.005);
            EXPECT_LE(p.jerk, c.limits.jerk[j] * 1.02);
            tightest = std::max(
                {tightest, p.vel / (c.limits.vel[j] * c.share), p.acc / c.limits.acc[j], p.jerk / c.limits.jerk[j]});
            // Around each junction the acceleration grows from zero at the
            // jerk limit at most: no step.
            for (std::size_t k : {std::size_t{4}, x.size() - 4}) {
                double const second = (x[k + 1] - 2 * x[k] + x[k - 1]) / (h * h);
                EXPECT_LE(std::fabs(second), c.limits.jerk[j] * 1.02 * h + 1.0) << "at sample " << k;
            }
        }
        // The limits are used, not wasted: some joint comes near one of them.
        EXPECT_GT(tightest, 0.5);
    }
}

TEST(PathElementSpline6, RefusesSpeedsThatCannotBeWalked)
{
    JointLimits const limits = Equal(100, 100, 100);
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const inf = std::numeric_limits<float>::infinity();
    struct Case {
        float in;
        float out;
    };
    for (Case const c : {Case{nan, 1.0f}, Case{inf, 1.0f}, Case{1.0f, -1.0f}, Case{0.0f, 0.0f}}) {
        PathElementSpline6 blend(1, 2);
        Configure(blend, limits);
        blend.InitSpline(Joints({0, 0}), Joints({10, 0}), Joints({10, 10}), 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f);
        blend.m_VelStart = c.in;
        blend.m_VelEnd = c.out;
        EXPECT_THROW(blend.PrepareAcceleration(), std::invalid_argument) << c.in << " " << c.out;
    }
    // Without length (no cut on a straight continuation) it takes no time.
    PathElementSpline6 still(1, 2);
    Configure(still, limits);
    still.InitSpline(Joints({10, 0}), Joints({10, 0}), Joints({10, 0}), 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f);
    still.m_VelStart = 0.0f;
    still.m_VelEnd = 0.0f;
    still.PrepareAcceleration();
    EXPECT_EQ(still.GetDuration(), 0.0f);
    RobotState state;
    EXPECT_TRUE(still.GetPosition(0.0f, state));
    EXPECT_EQ(state.jointSetPoints[0], 10.0f);
    // Nor can it change speed: its neighbours must meet at one speed.
    EXPECT_NEAR(still.ReachableSpeed(2.0), 2.0, 1e-6);
    // A corner with one side cut to nothing cannot be turned at any speed.
    PathElementSpline6 pointed(1, 2);
    Configure(pointed, limits);
    pointed.InitSpline(Joints({10, 0}), Joints({10, 0}), Joints({10, 10}), 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(pointed.GetSpeedLimit(), 0.0f);
    EXPECT_EQ(pointed.ReachableSpeed(1.0), 1.0);
}

// The reachable speed is kept for the planner's repeated questions; a new
// shape or new limits answer anew, as a fresh blend would.
TEST(PathElementSpline6, ReachableSpeedFollowsShapeAndLimits)
{
    JointLimits const fast = Equal(100, 400, 4000);
    JointLimits const slow = Equal(100, 100, 1000);
    RobotState const start = Joints({0, 10, 5});
    RobotState const corner = Joints({20, 0, 5});
    auto const fresh = [&](JointLimits const& limits, RobotState const& end) {
        PathElementSpline6 blend(1, 2);
        Configure(blend, limits);
        blend.InitSpline(start, corner, end, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f);
        return blend.ReachableSpeed(5.0);
    };
    PathElementSpline6 blend(1, 2);
    Configure(blend, fast);
    blend.InitSpline(start, corner, Joints({20, 20, 5}), 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f);
    double const first = blend.ReachableSpeed(5.0);
    EXPECT_EQ(blend.ReachableSpeed(5.0), first);
    EXPECT_EQ(first, fresh(fast, Joints({20, 20, 5})));

    Configure(blend, slow);
    double const slower = blend.ReachableSpeed(5.0);
    EXPECT_LT(slower, first);
    EXPECT_EQ(slower, fresh(slow, Joints({20, 20, 5})));

    blend.InitSpline(start, corner, Joints({40, 2, 5}), 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f);
    EXPECT_NE(blend.ReachableSpeed(5.0), slower);
    EXPECT_EQ(blend.ReachableSpeed(5.0), fresh(slow, Joints({40, 2, 5})));
}

// A joint that stays where it is through the blend (an idle axis) turns
// nothing: however low its limits, it slows no speed, change of speed or
// reachable speed.
TEST(PathElementSpline6, AJointThatStaysStillLimitsNothing)
{
    // Joint 2 and the external axes stay put, at 0 and elsewhere.
    std::array<RobotState, 3> const corners[] = {
        {Joints({0, 10, 5}), Joints({20, 0, 5}), Joints({20, 20, 5})},
        {Joints({0, 0, -30, 0, 90}), Joints({60, 5, -30, 10, 80}), Joints({70, 40, -30, -20, 60})},
        {Joints({10, 10, 0, 0, 0, 0, 7, 7, 7}), Joints({11, 9, 0, 0, 0, 0, 7, 7, 7}),
         Joints({12, 10, 0, 0, 0, 0, 7, 7, 7})},
    };
    JointLimits const open = Equal(100, 400, 4000);
    for (std::size_t k = 0; k < std::size(corners); ++k) {
        auto const& [start, corner, end] = corners[k];
        JointLimits tight = open;
        for (std::size_t i = 0; i < 9; ++i) {
            float const v = start.jointSetPoints[i];
            if (corner.jointSetPoints[i] == v && end.jointSetPoints[i] == v) {
                tight.vel[i] = tight.acc[i] = tight.jerk[i] = 1e-6f;
            }
        }
        PathElementSpline6 reference(1, 2);
        Configure(reference, open);
        reference.InitSpline(start, corner, end, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f);
        PathElementSpline6 blend(1, 2);
        Configure(blend, tight);
        blend.InitSpline(start, corner, end, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f);
        ASSERT_GT(reference.GetSpeedLimit(), 0.0f) << "corner " << k;
        EXPECT_EQ(blend.GetSpeedLimit(), reference.GetSpeedLimit()) << "corner " << k;
        EXPECT_EQ(blend.GetSpeedChangeLimit(), reference.GetSpeedChangeLimit()) << "corner " << k;
        for (double from : {1.0, 5.0, 20.0}) {
            EXPECT_EQ(blend.ReachableSpeed(from), reference.ReachableSpeed(from)) << "corner " << k << " from " << from;
        }
    }
}

// Whether a blend has a length to travel is decided for most shapes without
// their arc-length table: the table's length is never below the chord nor
// above the control polygon. Random corners, down to lengths near the
// shortest blend.
TEST(PathElementSpline6, LengthLiesBetweenChordAndControlPolygon)
{
    std::mt19937 random(7u);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    double farthest = 0.0;
    for (auto const& inner : PathElementSpline6::INNER_POINTS) {
        farthest = std::max(farthest, inner.farShare);
    }
    for (int round = 0; round < 200; ++round) {
        double const scale = std::pow(10.0, -9.0 + 10.0 * (unit(random) + 1.0) / 2.0);
        RobotState p0;
        RobotState p1;
        RobotState p2;
        for (int i = 0; i < 1 + round % 9; ++i) {
            p0.jointSetPoints[i] = static_cast<float>(scale * unit(random));
            p1.jointSetPoints[i] = static_cast<float>(scale * unit(random));
            p2.jointSetPoints[i] = static_cast<float>(scale * unit(random));
        }
        double toCorner = 0.0;
        double fromCorner = 0.0;
        double chord = 0.0;
        for (int i = 0; i < 9; ++i) {
            double const s = p0.jointSetPoints[i];
            double const c = p1.jointSetPoints[i];
            double const e = p2.jointSetPoints[i];
            toCorner += (c - s) * (c - s);
            fromCorner += (e - c) * (e - c);
            chord += (e - s) * (e - s);
        }
        chord = std::sqrt(chord);
        double const polygon = farthest * (std::sqrt(toCorner) + std::sqrt(fromCorner)) + (1.0 - farthest) * chord;
        PathElementSpline6 blend(1, 2);
        Configure(blend, Equal(100, 400, 4000));
        blend.InitSpline(p0, p1, p2, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f);
        double const length = blend.ArcLengthAtParameter(1.0);
        EXPECT_GE(length, chord * (1.0 - 1e-12)) << "round " << round;
        EXPECT_LE(length, polygon * (1.0 + 1e-12)) << "round " << round;
    }
}

} // namespace

TEST(HermiteArcLength, SearchFromTheLastNodeFindsWhatTheFullSearchFinds)
{
    // A curve that stands still over two intervals (equal lengths at three
    // nodes, where a bracket one node off still lies within the table),
    // inverted along a run of lengths as a table builds it: growing, on
    // nodes exactly, repeated, a step back, and past both ends.
    std::array<double, 9> lengths{};
    std::array<double, 9> speeds{};
    double const total = Motion::TabulateArcLength(
        [](double u) { return u > 0.3 && u < 0.55 ? 0.0 : 1.0 + u * u; }, lengths, speeds);
    ASSERT_EQ(lengths[3], lengths[4]);
    std::vector<double> run{-1.0, 0.0, 0.01, lengths[1], lengths[1], lengths[3], lengths[3] + 1e-9, lengths[5]};
    for (int k = 1; k < 40; ++k) {
        run.push_back(total * k / 40.0);
    }
    run.insert(run.end(), {lengths[2], lengths[6] - 1e-12, total, 2.0 * total,
                           std::numeric_limits<double>::quiet_NaN(), lengths[7]});
    std::size_t node = 0;
    for (double const s : run) {
        double const expected = Motion::HermiteParameterAtLength(lengths, speeds, total, s, 3);
        double const found = Motion::HermiteParameterAtLengthFrom(lengths, speeds, total, s, 3, node);
        EXPECT_EQ(found, expected) << "at s = " << s;
    }
}
