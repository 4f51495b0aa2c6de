#include "motion/HaltCurveLimits.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "motion/HaltTimeLaw.h"

namespace Corvane::Motion {

namespace {

// Curve terms below this share of a limit are the path sampler's rounding,
// not a bend: the straight law holds.
constexpr double STRAIGHT_SHARE = 1e-3;
// Bisections of the next acceleration.
constexpr int COAST_BISECTIONS = 16;

using Bend = HaltCurveLimits::Bend;

// The jerk of the speed along the path that keeps the jerk vector
// (j - v^3 k^2, 3 a v k + v^3 k') within `limit` at both bends: false where
// none does.
bool JerkRange(double v, double a, Bend const& here, Bend const& ahead, double limit, double& lo, double& hi)
{
    lo = -std::numeric_limits<double>::infinity();
    hi = std::numeric_limits<double>::infinity();
    for (Bend const* b : {&here, &ahead}) {
        double const k = b->curvature;
        double const inward = 3.0 * a * v * k + v * v * v * b->change;
        double const room = limit * limit - inward * inward;
        if (room < 0.0) {
            return false;
        }
        double const along = v * v * v * k * k;
        double const side = std::sqrt(room);
        lo = std::max(lo, along - side);
        hi = std::min(hi, along + side);
    }
    return lo <= hi;
}

// The velocity gained after an acceleration `acc` (< 0: lost) as it goes
// back to 0 by `step` per cycle: the same sum as HaltTimeLaw::Unwinding,
// in closed form (the step may be small).
double Unwound(double acc, double step, double cycle)
{
    double const size = std::fabs(acc);
    if (!(step > 0.0) || !(size > step)) {
        return 0.0;
    }
    // The later accelerations size - step, size - 2 step, ... while above 0.
    double const n = std::ceil(size / step) - 1.0;
    double const sum = n * size - step * n * (n + 1.0) / 2.0;
    return (acc < 0.0 ? -sum : sum) * cycle;
}

} // namespace

double HaltCurveLimits::Curvature(double const* a, double const* b, double const* c)
{
    double const ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    double const ac[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    double const bc[3] = {c[0] - b[0], c[1] - b[1], c[2] - b[2]};
    double const cross[3] = {ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2],
                             ab[0] * ac[1] - ab[1] * ac[0]};
    auto const norm = [](double const* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); };
    double const lengths = norm(ab) * norm(ac) * norm(bc);
    if (!(lengths > 0.0)) {
        return 0.0;
    }
    // 4 area / product of the sides, the area half the cross product.
    return 2.0 * norm(cross) / lengths;
}

HaltCurveLimits::Bend HaltCurveLimits::BendAt(Bend const* bends, double const* from, int count, double distance)
{
    if (count <= 0) {
        return Bend{};
    }
    int i = 0;
    while (i + 1 < count && from[i + 1] < distance) {
        ++i;
    }
    double const into = std::clamp(distance - from[i], 0.0, std::max(0.0, from[i + 1] - from[i]));
    Bend bend = bends[i];
    bend.curvature = std::max(0.0, bend.curvature + into * bend.change);
    return bend;
}

bool HaltCurveLimits::Straight(double v, Bend const& here, Bend const& ahead, double accLimit, double jerkLimit)
{
    if (!(accLimit > 0.0) || !(jerkLimit > 0.0) || !std::isfinite(accLimit) || !std::isfinite(jerkLimit)) {
        return true;
    }
    for (Bend const* b : {&here, &ahead}) {
        double const k = b->curvature;
        if (v * v * k > STRAIGHT_SHARE * accLimit || 3.0 * accLimit * v * k > STRAIGHT_SHARE * jerkLimit ||
            v * v * v * (k * k + std::fabs(b->change)) > STRAIGHT_SHARE * jerkLimit) {
            return false;
        }
    }
    return true;
}

double HaltCurveLimits::CoastAcceleration(double v, double acc, Bend const& here, Bend const& ahead,
                                          double accLimit, double jerkLimit, double cycle)
{
    if (Straight(v, here, ahead, accLimit, jerkLimit)) {
        return HaltTimeLaw::CoastAcceleration(v, acc, accLimit, jerkLimit, cycle);
    }
    double const T = cycle;
    double const k = std::max(here.curvature, ahead.curvature);
    // The deceleration the inward acceleration leaves.
    double const centripetal = v * v * k;
    double const deepest = std::sqrt(std::max(0.0, accLimit * accLimit - centripetal * centripetal));
    double jLo = 0.0;
    double jHi = 0.0;
    if (!JerkRange(v, acc, here, ahead, jerkLimit, jLo, jHi)) {
        // Past the bound already (the motion as the stop began): towards
        // the acceleration whose inward jerk is least, at the jerk bound.
        double const target = k > 0.0 ? -v * v * std::max(here.change, ahead.change) / (3.0 * k) : 0.0;
        double const towards = std::clamp(target, -deepest, 0.0);
        return std::clamp(towards, acc - jerkLimit * T, acc + jerkLimit * T);
    }
    // The next accelerations the jerk allows, never deeper than the bound
    // (a deceleration beyond it comes back at the jerk allowed), and never
    // speeding up unless the jerk allows nothing less.
    double lo = std::max(acc + jLo * T, std::min(-deepest, acc + jHi * T));
    double hi = std::max(lo, std::min(acc + jHi * T, 0.0));
    // From the next acceleration `next`: the speed left as the acceleration
    // returns to 0 at the jerk the limits leave there.
    auto const keeps = [&](double next) {
        double const after = v + next * T;
        if (after < 0.0) {
            return false;
        }
        if (next >= 0.0) {
            return true;
        }
        double rLo = 0.0;
        double rHi = 0.0;
        if (!JerkRange(after, next, here, ahead, jerkLimit, rLo, rHi) || !(rHi > 0.0)) {
            return false;
        }
        // The jerk that reaches it keeps the bound where it ends as well
        // (a cycle changes the speed and so the inward jerk).
        if ((next - acc) / T < rLo) {
            return false;
        }
        return after + Unwound(next, std::min(rHi, jerkLimit) * T, T) >= 0.0;
    };
    if (keeps(lo)) {
        return lo;
    }
    if (!keeps(hi)) {
        return hi;
    }
    for (int i = 0; i < COAST_BISECTIONS; ++i) {
        double const mid = 0.5 * (lo + hi);
        (keeps(mid) ? hi : lo) = mid;
    }
    return hi;
}

} // namespace Corvane::Motion
