#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "motion/PathBasicCurve.h"
#include "motion/PathBasicCurveAcc.h"
#include "motion/PathBasicCurveConst.h"

using namespace Corvane::Programs;

namespace {

PathBasicCurve MakeCurve(float distance, float vmax, float acc, float jerk, float startVel, float endVel)
{
    PathBasicCurve curve;
    curve.m_Distance = distance;
    curve.m_MaxVel = vmax;
    curve.m_Acc = acc;
    curve.m_AccInc = jerk;
    curve.m_StartVel = startVel;
    curve.m_EndVel = endVel;
    return curve;
}

// Shortest jerk-limited ramp from rest to velocity v that ends without
// acceleration: its duration (s) and distance.
struct Ramp {
    double time;
    double distance;
};

Ramp FastestRamp(double v, double amax, double jerk)
{
    if (v <= amax * amax / jerk) {
        double const T1 = std::sqrt(v / jerk);
        return {2.0 * T1, v * T1};
    }
    double const T1 = amax / jerk;
    double const T2 = (v - amax * amax / jerk) / amax;
    double const t = 2.0 * T1 + T2;
    return {t, v * t / 2.0};
}

// The duration (ms) of the fastest profile of this shape: `ramps` ramps
// (0, 1 or 2) between rest and cruising, cruising at most at vmax.
double OptimalDurationMs(double d, double vmax, double amax, double jerk, int ramps)
{
    if (ramps == 0) {
        return d / vmax * 1000.0;
    }
    Ramp const full = FastestRamp(vmax, amax, jerk);
    if (ramps * full.distance <= d) {
        return (ramps * full.time + (d - ramps * full.distance) / vmax) * 1000.0;
    }
    double lo = 0.0;
    double hi = vmax;
    for (int i = 0; i < 200; ++i) {
        double const mid = (lo + hi) / 2.0;
        (ramps * FastestRamp(mid, amax, jerk).distance > d ? hi : lo) = mid;
    }
    return ramps * FastestRamp(lo, amax, jerk).time * 1000.0;
}

struct Combination {
    bool startMoving;
    bool endMoving;
};

constexpr Combination kCombinations[] = {{false, false}, {false, true}, {true, false}, {true, true}};

// Checks a planned profile against the limits it was planned with. The
// derivatives are taken by finite differences, whose n-th difference is a
// weighted mean of the n-th derivative; `noise` covers the float rounding of
// the sampled distances.
// The derivatives of a planned profile against its limits (finite
// differences, see CheckProfile).
void CheckDerivatives(PathBasicCurve const& c)
{
    double const T = c.GetDurationInMs();
    double const d = c.m_Distance;
    double const vmax = c.m_MaxVel;
    double const amax = c.m_Acc;
    double const jerk = c.m_AccInc;
    double const noise = 8.0 * std::max(1.0, d) * std::numeric_limits<float>::epsilon();
    auto s = [&](double tMs) { return static_cast<double>(c.GetValue(static_cast<float>(tMs))); };
    auto step = [&](int order, double limit) {
        double const factor = order == 1 ? 2.0 : order == 2 ? 4.0 : 8.0;
        double const dt = std::pow(factor * noise / (0.02 * limit), 1.0 / order);
        return std::max(dt, T / 1000.0 / 4000.0);
    };
    struct Derivative {
        int order;
        double limit;
    };
    for (Derivative const der : {Derivative{1, vmax}, Derivative{2, amax}, Derivative{3, jerk}}) {
        double const dt = step(der.order, der.limit);
        double const span = der.order * dt * 1000.0;
        double const tol = der.limit * 1.03 + (der.order == 1 ? 2.0 : der.order == 2 ? 4.0 : 8.0) * noise /
                                                    std::pow(dt, der.order);
        double worst = 0.0;
        for (double t = 0.0; t + span <= T; t += dt * 1000.0) {
            double diff = 0.0;
            if (der.order == 1) {
                diff = s(t + 1000.0 * dt) - s(t);
                ASSERT_GE(diff, -noise) << "distance decreases at " << t << " ms";
            } else if (der.order == 2) {
                diff = s(t + 2000.0 * dt) - 2.0 * s(t + 1000.0 * dt) + s(t);
            } else {
                diff = s(t + 3000.0 * dt) - 3.0 * s(t + 2000.0 * dt) + 3.0 * s(t + 1000.0 * dt) - s(t);
            }
            worst = std::max(worst, std::fabs(diff) / std::pow(dt, der.order));
        }
        EXPECT_LE(worst, tol) << "derivative " << der.order << " over its limit " << der.limit;
    }
}

void CheckProfile(PathBasicCurve const& c, Combination comb, std::string const& what)
{
    SCOPED_TRACE(what);
    double const T = c.GetDurationInMs();
    double const d = c.m_Distance;
    double const vmax = c.m_MaxVel;
    double const amax = c.m_Acc;
    double const jerk = c.m_AccInc;
    double const noise = 8.0 * std::max(1.0, d) * std::numeric_limits<float>::epsilon();

    ASSERT_TRUE(std::isfinite(T));
    ASSERT_GT(T, 0.0);
    EXPECT_NEAR(c.GetValue(0.0f), 0.0, noise);
    EXPECT_EQ(c.GetValue(static_cast<float>(T)), static_cast<float>(d));
    EXPECT_LE(c.m_ReachedVel, vmax * (1.0 + 1e-5));

    auto s = [&](double tMs) { return static_cast<double>(c.GetValue(static_cast<float>(tMs))); };

    // Sampling steps in s: small enough to see the shape, large enough that
    // rounding stays below a few percent of each limit.
    auto step = [&](int order, double limit) {
        double const factor = order == 1 ? 2.0 : order == 2 ? 4.0 : 8.0;
        double const dt = std::pow(factor * noise / (0.02 * limit), 1.0 / order);
        return std::max(dt, T / 1000.0 / 4000.0);
    };
    CheckDerivatives(c);

    // Start and end velocities. A moving end that the distance cannot bring
    // to rest or up to vmax moves at the reached velocity.
    double const dt = step(1, vmax);
    double const vStart = (s(1000.0 * dt) - s(0.0)) / dt;
    double const vEnd = (s(T) - s(T - 1000.0 * dt)) / dt;
    double const slack = amax * dt + 2.0 * noise / dt + 1e-3 * vmax;
    EXPECT_NEAR(vStart, comb.startMoving ? c.m_ReachedVel : 0.0, slack);
    EXPECT_NEAR(vEnd, comb.endMoving ? c.m_ReachedVel : 0.0, slack);

    // vmax is reached when the distance allows it, and the duration is close
    // to the fastest jerk-limited profile of the same shape.
    int const ramps = (comb.startMoving ? 0 : 1) + (comb.endMoving ? 0 : 1);
    if (ramps * FastestRamp(vmax, amax, jerk).distance <= d * (1.0 - 1e-4)) {
        EXPECT_NEAR(c.m_ReachedVel, vmax, 1e-4 * vmax);
    }
    if (comb.startMoving && comb.endMoving) {
        EXPECT_NEAR(T, OptimalDurationMs(d, vmax, amax, jerk, 0), 1e-4 * T);
    } else {
        double const optimum = OptimalDurationMs(d, vmax, amax, jerk, ramps);
        EXPECT_GE(T, optimum * (1.0 - 1e-4) - 1e-3);
        EXPECT_LE(T, optimum * 1.001 + 1e-3);
    }
}

} // namespace

TEST(PathBasicCurve, DocumentedRestToRestProfiles)
{
    struct Case {
        float distance;
        float vmax;
        float totalMs;
        float reachedVel;
        float phaseDistance;
        float T1;
        float T2;
        float peakAcc;
        float constDistance;
    };
    Case const cases[] = {
        {100.0f, 50.0f, 2833.3f, 50.0f, 20.833f, 1.0f / 3.0f, 0.1667f, 100.0f, 58.33f},
        // The constant-acceleration time is cut to fill each half exactly.
        {40.0f, 50.0f, -1.0f, 48.74f, 20.0f, 1.0f / 3.0f, 0.1540f, 100.0f, 0.0f},
        {20.0f, 50.0f, -1.0f, 31.1f, 10.0f, 0.322f, 0.0f, 96.5f, 0.0f},
        {100.0f, 10.0f, -1.0f, 10.0f, -1.0f, 0.1826f, 0.0f, 54.8f, -1.0f},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.distance);
        PathBasicCurve curve = MakeCurve(c.distance, c.vmax, 100.0f, 300.0f, 0.0f, 0.0f);
        EXPECT_EQ(curve.PrepareAcceleration(), 0.0f);
        if (c.totalMs > 0.0f) {
            EXPECT_NEAR(curve.GetDurationInMs(), c.totalMs, 0.5f);
            EXPECT_NEAR(curve.m_AccPhase.GetDurationInMs(), 833.3f, 0.1f);
        }
        EXPECT_NEAR(curve.m_ReachedVel, c.reachedVel, 0.05f);
        if (c.phaseDistance > 0.0f) {
            EXPECT_NEAR(curve.m_AccPhase.m_DistanceCovered, c.phaseDistance, 0.01f);
            EXPECT_NEAR(curve.m_DecPhase.m_DistanceCovered, c.phaseDistance, 0.01f);
        }
        EXPECT_NEAR(curve.m_AccPhase.m_T1, c.T1, 1e-3f);
        EXPECT_NEAR(curve.m_AccPhase.m_T2, c.T2, 1e-3f);
        EXPECT_NEAR(curve.m_AccPhase.m_PeakAcc, c.peakAcc, 0.05f);
        if (c.constDistance >= 0.0f) {
            EXPECT_NEAR(curve.m_ConstPhase.m_Distance, c.constDistance, 0.01f);
        }
        EXPECT_TRUE(curve.m_DecPhase.m_Deceleration);
        EXPECT_EQ(curve.GetValue(0.0f), 0.0f);
        EXPECT_EQ(curve.GetValue(curve.GetDurationInMs()), c.distance);
        CheckProfile(curve, {false, false}, "documented");
    }
}

// The shortest rest-to-rest profile in closed form (s): ramps of the
// S-curve to the highest velocity the distance allows and back.
double ClosedFormRestToRest(double d, double v, double a, double j)
{
    auto const rampTime = [&](double peak) { return peak * j >= a * a ? peak / a + a / j : 2.0 * std::sqrt(peak / j); };
    double const ramp = rampTime(v);
    if (v * ramp <= d) { // two ramps cover v * ramp
        return 2.0 * ramp + (d - v * ramp) / v;
    }
    double const saturated = a * a / j;
    double peak = 0.0;
    if (2.0 * saturated * std::sqrt(saturated / j) >= d) {
        peak = std::cbrt(d * d * j / 4.0); // 2 peak^(3/2) / sqrt(j) = d
    } else {
        peak = a / 2.0 * (-a / j + std::sqrt(a * a / (j * j) + 4.0 * d / a)); // peak^2 / a + peak a / j = d
    }
    return 2.0 * rampTime(peak);
}

TEST(PathBasicCurve, RestToRestIsWithinATenthOfAPercentOfTheOptimum)
{
    std::mt19937 rng(20261213u);
    auto logUniform = [&](double lo, double hi) {
        return std::exp(std::uniform_real_distribution<double>(std::log(lo), std::log(hi))(rng));
    };
    double worst = 0.0;
    for (int i = 0; i < 2000; ++i) {
        double const d = logUniform(0.05, 2000.0);
        double const v = logUniform(1.0, 2000.0);
        double const a = logUniform(5.0, 5000.0);
        double const j = logUniform(10.0, 50000.0);
        PathBasicCurve curve = MakeCurve(static_cast<float>(d), static_cast<float>(v), static_cast<float>(a),
                                         static_cast<float>(j), 0.0f, 0.0f);
        curve.PrepareAcceleration();
        double const optimum = ClosedFormRestToRest(d, v, a, j) * 1000.0;
        double const ratio = curve.GetDurationInMs() / optimum;
        EXPECT_LE(ratio, 1.001) << "d=" << d << " v=" << v << " a=" << a << " j=" << j;
        EXPECT_GE(ratio, 1.0 - 1e-4) << "d=" << d << " v=" << v << " a=" << a << " j=" << j;
        worst = std::max(worst, ratio);
    }
    std::printf("[ profile  ] worst rest-to-rest duration %.6f of the optimum\n", worst);
}

// One acceleration phase from rest within an available distance is the
// fastest jerk-limited ramp to the highest velocity (at most vmax) that fits
// it: the closed form in double against the planned phase, over distances
// that take each case (full velocity, the constant-acceleration time cut,
// jerk only), and its bounds from both sides.
TEST(PathBasicCurve, PhaseIsTheFastestRampThatFitsItsDistance)
{
    std::mt19937 rng(20261215u);
    auto logUniform = [&](double lo, double hi) {
        return std::exp(std::uniform_real_distribution<double>(std::log(lo), std::log(hi))(rng));
    };
    int cases[3] = {};
    double worst = 0.0;
    for (int i = 0; i < 3000; ++i) {
        float const v = static_cast<float>(logUniform(1.0, 2000.0));
        float const a = static_cast<float>(logUniform(5.0, 5000.0));
        float const j = static_cast<float>(logUniform(10.0, 50000.0));
        Ramp const full = FastestRamp(v, a, j);
        float const s = static_cast<float>(full.distance * logUniform(1e-3, 3.0));
        // The highest velocity whose ramp covers s: jerk only (peak^(3/2) /
        // sqrt(j) = s) or with the full acceleration (peak^2 / (2 a) + peak
        // a / (2 j) = s).
        double const jerkOnly = static_cast<double>(a) * a / j;
        double peak = v;
        int kind = 0;
        if (full.distance > s) {
            peak = std::cbrt(static_cast<double>(s) * s * j);
            kind = 2;
            if (peak > jerkOnly) {
                double const b = static_cast<double>(a) / j;
                peak = a / 2.0 * (-b + std::sqrt(b * b + 8.0 * s / a));
                kind = 1;
            }
        }
        ++cases[kind];
        double const optimum = FastestRamp(peak, a, j).time * 1000.0;

        PathBasicCurveAcc phase;
        phase.m_MaxVel = v;
        phase.m_Acc = a;
        phase.m_AccInc = j;
        phase.m_AvailableDistance = s;
        phase.PrepareAcceleration();
        SCOPED_TRACE("v=" + std::to_string(v) + " a=" + std::to_string(a) + " j=" + std::to_string(j) +
                     " s=" + std::to_string(s));
        double const ratio = phase.GetDurationInMs() / optimum;
        EXPECT_NEAR(ratio, 1.0, 1e-5);
        worst = std::max(worst, std::fabs(ratio - 1.0));
        EXPECT_LE(phase.m_DistanceCovered, s * (1.0f + 1e-6f));
        EXPECT_GE(phase.m_DistanceCovered, 0.0f);
        EXPECT_LE(phase.m_ReachedVel, v * (1.0f + 1e-6f));
        EXPECT_GT(phase.m_ReachedVel, 0.0f);
        EXPECT_LE(phase.m_PeakAcc, a * (1.0f + 1e-6f));
        EXPECT_GT(phase.m_PeakAcc, 0.0f);
        EXPECT_GE(phase.m_T2, 0.0f);
        if (HasFailure()) {
            return;
        }
    }
    for (int const n : cases) {
        EXPECT_GT(n, 300);
    }
    std::printf("[ profile  ] phase durations within %.2g of the optimum (%d full, %d cut, %d jerk only)\n", worst,
                cases[0], cases[1], cases[2]);
}

TEST(PathBasicCurve, PropertySweepOverAllCombinations)
{
    std::mt19937 rng(20240607u);
    auto logUniform = [&](double lo, double hi) {
        return std::exp(std::uniform_real_distribution<double>(std::log(lo), std::log(hi))(rng));
    };
    std::uniform_real_distribution<double> unit(0.0, 1.0);

    for (int i = 0; i < 400; ++i) {
        double const acc = logUniform(5.0, 5000.0);
        double const jerk = logUniform(10.0, 50000.0);
        double const threshold = acc * acc / jerk; // velocity above which the acceleration saturates
        double vmax = 0.0;
        double distance = 0.0;
        switch (i % 3) {
        case 0: // anything
            vmax = logUniform(0.5, 2000.0);
            distance = logUniform(0.05, 2000.0);
            break;
        case 1: // just above the saturation threshold: a short reduced phase
            vmax = threshold * (1.0 + 0.05 * unit(rng));
            distance = logUniform(0.05, 2000.0);
            break;
        default: { // a distance in the band where the constant-acceleration time is cut
            vmax = threshold * (1.0 + logUniform(1e-3, 10.0));
            Ramp const full = FastestRamp(vmax, acc, jerk);
            double const jerkOnly = jerk * std::pow(acc / jerk, 3.0);
            distance = 2.0 * (jerkOnly + (full.distance - jerkOnly) * unit(rng));
            break;
        }
        }
        distance = std::clamp(distance, 0.05, 5000.0);
        vmax = std::max(vmax, distance / 100.0); // keeps a profile under a few minutes
        if (FastestRamp(vmax, acc, jerk).time > 100.0) {
            continue;
        }
        for (Combination const comb : kCombinations) {
            float const v = static_cast<float>(vmax);
            PathBasicCurve curve = MakeCurve(static_cast<float>(distance), v, static_cast<float>(acc),
                                             static_cast<float>(jerk), comb.startMoving ? v : 0.0f,
                                             comb.endMoving ? v : 0.0f);
            ASSERT_NO_THROW(curve.PrepareAcceleration());
            std::string const what = "case " + std::to_string(i) + ": d=" + std::to_string(distance) +
                                     " vmax=" + std::to_string(vmax) + " acc=" + std::to_string(acc) +
                                     " jerk=" + std::to_string(jerk) + " start " +
                                     std::to_string(comb.startMoving) + " end " + std::to_string(comb.endMoving);
            CheckProfile(curve, comb, what);
            if (HasFailure()) {
                return;
            }
        }
    }
}

TEST(PathBasicCurve, ReducedPhaseNeverOverrunsItsDistanceOrVelocity)
{
    // Just above vmax = amax^2 / jerk the planned constant-acceleration time
    // is tiny; a distance just below the full ramp forces its reduction.
    for (float const excess : {1e-4f, 1e-3f, 0.01f, 0.03f, 0.1f}) {
        for (float const share : {0.999f, 0.99f, 0.95f}) {
            SCOPED_TRACE(std::to_string(excess) + " " + std::to_string(share));
            float const vmax = 100.0f * 100.0f / 300.0f * (1.0f + excess);
            Ramp const full = FastestRamp(vmax, 100.0, 300.0);
            PathBasicCurveAcc phase;
            phase.m_MaxVel = vmax;
            phase.m_AvailableDistance = static_cast<float>(full.distance) * share;
            phase.PrepareAcceleration();
            EXPECT_LE(phase.m_DistanceCovered, phase.m_AvailableDistance * (1.0f + 1e-6f));
            EXPECT_LE(phase.m_ReachedVel, vmax * (1.0f + 1e-6f));
            EXPECT_GE(phase.m_T2, 0.0f);

            PathBasicCurve curve = MakeCurve(phase.m_AvailableDistance * 2.0f, vmax, 100.0f, 300.0f, 0.0f, 0.0f);
            curve.PrepareAcceleration();
            EXPECT_GE(curve.m_ConstPhase.m_Distance, 0.0f);
            EXPECT_GE(curve.m_ConstPhase.GetDurationInMs(), 0.0f);
            CheckProfile(curve, {false, false}, "reduced");
        }
    }
}

TEST(PathBasicCurve, ShapesOfTheMovingCombinations)
{
    // Constant only.
    PathBasicCurve constant = MakeCurve(100.0f, 50.0f, 100.0f, 300.0f, 50.0f, 50.0f);
    constant.PrepareAcceleration();
    EXPECT_FLOAT_EQ(constant.GetDurationInMs(), 2000.0f);
    EXPECT_FLOAT_EQ(constant.GetValue(1000.0f), 50.0f);
    EXPECT_EQ(constant.m_AccPhase.GetDurationInMs(), 0.0f);
    EXPECT_EQ(constant.m_DecPhase.GetDurationInMs(), 0.0f);

    // Start at rest, end moving, too short for the full velocity: ends
    // below it, without a deceleration phase.
    PathBasicCurve shortRamp = MakeCurve(10.0f, 50.0f, 100.0f, 300.0f, 0.0f, 50.0f);
    shortRamp.PrepareAcceleration();
    EXPECT_LT(shortRamp.m_ReachedVel, 50.0f);
    EXPECT_EQ(shortRamp.m_DecPhase.GetDurationInMs(), 0.0f);
    EXPECT_FLOAT_EQ(shortRamp.GetValue(shortRamp.GetDurationInMs()), 10.0f);

    // A deceleration phase sampled at its start and end.
    PathBasicCurve stopping = MakeCurve(100.0f, 50.0f, 100.0f, 300.0f, 50.0f, 0.0f);
    stopping.PrepareAcceleration();
    EXPECT_EQ(stopping.m_DecPhase.GetValue(0.0f), 0.0f);
    EXPECT_EQ(stopping.m_DecPhase.GetValue(stopping.m_DecPhase.GetDurationInMs()),
              stopping.m_DecPhase.m_DistanceCovered);
    EXPECT_EQ(stopping.m_AccPhase.GetDurationInMs(), 0.0f);
}

TEST(PathBasicCurve, SamplingOutsideTheProfile)
{
    PathBasicCurve curve = MakeCurve(100.0f, 50.0f, 100.0f, 300.0f, 0.0f, 0.0f);
    curve.PrepareAcceleration();
    EXPECT_EQ(curve.GetValue(-5.0f), 0.0f);
    EXPECT_EQ(curve.GetValue(1e9f), 100.0f);
    EXPECT_EQ(curve.GetValue(std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

TEST(PathBasicCurve, TinyDistancePlansNothing)
{
    PathBasicCurve curve = MakeCurve(0.005f, 50.0f, 100.0f, 300.0f, 0.0f, 0.0f);
    EXPECT_EQ(curve.PrepareAcceleration(), 0.0f);
    EXPECT_EQ(curve.GetDurationInMs(), 0.0f);
    EXPECT_EQ(curve.GetValue(0.0f), 0.005f);
    EXPECT_EQ(curve.GetValue(100.0f), 0.005f);

    // Even with parameters that could not be planned.
    PathBasicCurve still = MakeCurve(0.0f, 0.0f, 100.0f, 300.0f, 0.0f, 0.0f);
    EXPECT_NO_THROW(still.PrepareAcceleration());
    EXPECT_EQ(still.GetValue(10.0f), 0.0f);
}

TEST(PathBasicCurve, UnplannedCombinationThrows)
{
    float const nan = std::numeric_limits<float>::quiet_NaN();
    // Above the maximum, negative or not a number.
    for (auto const& [start, end] : {std::pair{75.0f, 0.0f}, std::pair{0.0f, -5.0f}, std::pair{nan, 50.0f}}) {
        PathBasicCurve curve = MakeCurve(100.0f, 50.0f, 100.0f, 300.0f, start, end);
        try {
            curve.PrepareAcceleration();
            ADD_FAILURE() << "no exception for " << start << " -> " << end;
        } catch (std::runtime_error const& e) {
            EXPECT_STREQ(e.what(), "PathBasicCurve: not planned motion type!");
        }
        EXPECT_EQ(curve.GetDurationInMs(), 0.0f);
    }
}

// Between any start and end velocity: the ends are kept (or, where the
// distance cannot join them, the higher is lowered to what it reaches), the
// limits hold, and the profile is the fastest of its kind: the highest
// peak whose two changes fit.
TEST(PathBasicCurve, JoinsAnyStartAndEndVelocity)
{
    struct Case {
        float distance, vmax, acc, jerk, start, end;
        bool lowered; // the ends cannot be joined within the distance
    };
    Case const cases[] = {
        {100.0f, 50.0f, 100.0f, 300.0f, 25.0f, 0.0f, false},  // cruises at vmax
        {100.0f, 50.0f, 100.0f, 300.0f, 10.0f, 40.0f, false},
        {10.0f, 50.0f, 100.0f, 300.0f, 20.0f, 20.0f, false},  // peak below vmax
        {5.0f, 50.0f, 100.0f, 300.0f, 0.0f, 12.0f, false},    // no cruise
        {1.0f, 2.0f, 4.0f, 20.0f, 0.3f, 1.9f, false},         // progress-like units
        {1.0f, 2.0f, 4.0f, 20.0f, 2.0f, 0.5f, false},         // starts at the maximum
        {2.0f, 50.0f, 100.0f, 300.0f, 0.0f, 40.0f, true},     // too short to reach the end speed
    };
    for (Case const& k : cases) {
        SCOPED_TRACE(std::to_string(k.start) + " -> " + std::to_string(k.end) + " over " +
                     std::to_string(k.distance));
        PathBasicCurve c = MakeCurve(k.distance, k.vmax, k.acc, k.jerk, k.start, k.end);
        ASSERT_NO_THROW(c.PrepareAcceleration());
        double const T = c.GetDurationInMs();
        ASSERT_GT(T, 0.0);
        EXPECT_EQ(c.GetValue(static_cast<float>(T)), k.distance);
        EXPECT_NEAR(c.GetValue(0.0f), 0.0f, 1e-6f);
        CheckDerivatives(c);

        double const v0 = c.StartVelocity();
        double const v1 = c.EndVelocity();
        if (k.lowered) {
            EXPECT_EQ(v0, k.start);
            EXPECT_LT(v1, k.end);
            // The lowered end is the one the distance just reaches.
            EXPECT_NEAR(PathBasicCurve::ChangeDistance(v0, v1, k.acc, k.jerk), k.distance, 1e-3 * k.distance);
        } else {
            EXPECT_NEAR(v0, k.start, 1e-5 * k.vmax);
            EXPECT_NEAR(v1, k.end, 1e-5 * k.vmax);
        }
        // Sampled ends, over a millisecond (the acceleration is 0 there).
        double const dt = 1e-3;
        double const sampledStart = (c.GetValue(1000.0f * static_cast<float>(dt)) - c.GetValue(0.0f)) / dt;
        double const sampledEnd =
            (c.GetValue(static_cast<float>(T)) - c.GetValue(static_cast<float>(T - 1000.0 * dt))) / dt;
        EXPECT_NEAR(sampledStart, v0, 1e-3 * k.vmax + 0.05);
        EXPECT_NEAR(sampledEnd, v1, 1e-3 * k.vmax + 0.05);

        // The fastest profile through the fastest ramps (FastestRamp from
        // rest, shifted by the lower velocity of each change).
        auto const change = [&](double a, double b) {
            Ramp const r = FastestRamp(std::fabs(b - a), k.acc, k.jerk);
            return Ramp{r.time, (a + b) / 2.0 * r.time};
        };
        auto const total = [&](double peak) {
            Ramp const up = change(v0, peak);
            Ramp const down = change(peak, v1);
            return Ramp{up.time + down.time, up.distance + down.distance};
        };
        double lo = std::max(v0, v1);
        double hi = k.vmax;
        if (total(hi).distance <= k.distance) {
            lo = hi;
        }
        for (int i = 0; i < 200 && lo < hi; ++i) {
            double const mid = (lo + hi) / 2.0;
            (total(mid).distance > k.distance ? hi : lo) = mid;
        }
        Ramp const best = total(lo);
        double const optimumMs = (best.time + (k.distance - best.distance) / lo) * 1000.0;
        EXPECT_NEAR(T, optimumMs, 1e-3 * optimumMs + 1e-2);
        EXPECT_NEAR(c.m_ReachedVel, lo, 1e-4 * k.vmax);
    }
}

TEST(PathBasicCurve, ReachableVelocityIsTheHighestThatFits)
{
    double const acc = 100.0;
    double const jerk = 300.0;
    for (double const from : {0.0, 10.0, 30.0}) {
        for (double const distance : {0.5, 5.0, 50.0}) {
            double const v = PathBasicCurve::ReachableVelocity(from, distance, acc, jerk, 40.0);
            EXPECT_GE(v, from);
            EXPECT_LE(v, 40.0);
            EXPECT_LE(PathBasicCurve::ChangeDistance(from, v, acc, jerk), distance * (1.0 + 1e-9));
            if (v < 40.0) {
                EXPECT_GT(PathBasicCurve::ChangeDistance(from, v * 1.001 + 1e-6, acc, jerk), distance);
            }
        }
    }
    // A cap below the start is no change at all.
    EXPECT_EQ(PathBasicCurve::ReachableVelocity(30.0, 100.0, acc, jerk, 20.0), 30.0);
}

TEST(PathBasicCurve, RefusesParametersThatCannotBePlanned)
{
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const inf = std::numeric_limits<float>::infinity();
    struct Case {
        char const* what;
        float distance, vmax, acc, jerk;
    };
    Case const cases[] = {
        {"vmax 0", 100.0f, 0.0f, 100.0f, 300.0f},    {"vmax negative", 100.0f, -5.0f, 100.0f, 300.0f},
        {"vmax NaN", 100.0f, nan, 100.0f, 300.0f},   {"vmax inf", 100.0f, inf, 100.0f, 300.0f},
        {"distance NaN", nan, 50.0f, 100.0f, 300.0f}, {"distance inf", inf, 50.0f, 100.0f, 300.0f},
        {"distance negative", -10.0f, 50.0f, 100.0f, 300.0f},
        {"acc 0", 100.0f, 50.0f, 0.0f, 300.0f},      {"acc NaN", 100.0f, 50.0f, nan, 300.0f},
        {"jerk negative", 100.0f, 50.0f, 100.0f, -300.0f}, {"jerk inf", 100.0f, 50.0f, 100.0f, inf},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        for (Combination const comb : kCombinations) {
            PathBasicCurve curve = MakeCurve(c.distance, c.vmax, c.acc, c.jerk, comb.startMoving ? c.vmax : 0.0f,
                                             comb.endMoving ? c.vmax : 0.0f);
            EXPECT_THROW(curve.PrepareAcceleration(), std::exception);
            float const value = curve.GetValue(50.0f);
            EXPECT_TRUE(std::isfinite(curve.GetDurationInMs()));
            EXPECT_TRUE(std::isfinite(value) || !std::isfinite(c.distance));
        }
    }

    PathBasicCurve noJerk = MakeCurve(100.0f, 50.0f, 100.0f, 0.0f, 0.0f, 0.0f);
    try {
        noJerk.PrepareAcceleration();
        FAIL() << "no exception";
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(e.what(), "PathBasicCurveAcc: accInc must not be 0!");
    }
}

TEST(PathBasicCurve, AdaptToDurationStretchesTheShape)
{
    PathBasicCurve curve = MakeCurve(100.0f, 50.0f, 100.0f, 300.0f, 0.0f, 0.0f);
    curve.PrepareAcceleration();
    float const D = curve.GetDurationInMs();
    float const half = curve.GetValue(D / 2.0f);

    EXPECT_THROW(curve.AdaptToDuration(D / 2.0f), std::invalid_argument);
    EXPECT_THROW(curve.AdaptToDuration(std::numeric_limits<float>::quiet_NaN()), std::invalid_argument);
    EXPECT_FLOAT_EQ(curve.GetValue(D / 2.0f), half);

    curve.AdaptToDuration(2.0f * D);
    EXPECT_EQ(curve.GetDurationInMs(), D);
    EXPECT_NEAR(curve.GetValue(D), half, 1e-4f);
    EXPECT_EQ(curve.GetValue(2.0f * D), 100.0f);
}

TEST(PathBasicCurve, Texts)
{
    PathBasicCurve curve = MakeCurve(100.0f, 50.0f, 100.0f, 300.0f, 0.0f, 0.0f);
    curve.PrepareAcceleration();
    EXPECT_EQ(curve.ToString(), "PathBasicCurve from 0 to 100.00 with 50.00 units/s in 2833.33 ms");
    EXPECT_EQ(curve.m_AccPhase.ToString(), "From 0 to 21 with 50 units/s in 8.3e+02 ms");
    EXPECT_EQ(curve.m_ConstPhase.ToString(), "From 0 to 58 with 50 units/s in 1.2e+03 ms");
}
