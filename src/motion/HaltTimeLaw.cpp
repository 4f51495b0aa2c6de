#include "motion/HaltTimeLaw.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Corvane::Motion {

// The largest change of the advance per cycle from which the change can
// still fall back to 0 at `jerk` per cycle within `distance`, landing on it:
// after a change x the later ones x - jerk, x - 2 jerk, ... (while above 0)
// add up to distance - x.
double HaltTimeLaw::Leveling(double jerk, double distance)
{
    if (!(distance > 0.0)) {
        return 0.0;
    }
    if (!std::isfinite(jerk)) {
        return std::numeric_limits<double>::infinity();
    }
    if (!(jerk > 0.0)) {
        return 0.0;
    }
    // With x in [m jerk, (m + 1) jerk] the later changes add up to
    // m x - jerk m (m + 1) / 2.
    double const guess = -0.5 * jerk + std::sqrt(0.25 * jerk * jerk + 2.0 * jerk * distance);
    double const first = std::max(0.0, std::floor(guess / jerk) - 2.0);
    for (double m = first; m <= first + 4.0; m += 1.0) {
        double const x = (distance + jerk * m * (m + 1.0) / 2.0) / (m + 1.0);
        if (x >= m * jerk * (1.0 - 1e-12) && x <= (m + 1.0) * jerk * (1.0 + 1e-12)) {
            return x;
        }
    }
    return guess;
}

// Whether Leveling(jerk, distance) is sure to be at least `change`, told
// without it: the later changes after a change x add up to at most
// x^2 / 2 jerk, so it is where x + x^2 / 2 jerk stays below the distance
// (by a margin far above the rounding of either).
bool HaltTimeLaw::LevelsBeyond(double jerk, double distance, double change)
{
    if (!(change > 0.0)) {
        // Leveling is never below 0.
        return change <= 0.0;
    }
    if (!(jerk > 0.0) || !std::isfinite(jerk) || !std::isfinite(change)) {
        return false;
    }
    return change + change * change / (2.0 * jerk) <= distance * (1.0 - 1e-9);
}

// The velocity a joint still gains after an acceleration `acc` (< 0: loses)
// when the acceleration goes back to 0 by at most `step` per cycle.
double HaltTimeLaw::Unwinding(double acc, double step, double cycle)
{
    double sum = 0.0;
    for (double a = acc + (acc < 0.0 ? step : -step); acc < 0.0 ? a < 0.0 : a > 0.0; a += acc < 0.0 ? step : -step) {
        sum += a * cycle;
    }
    return sum;
}

// The next acceleration of a joint coasting to rest in its least time:
// the strongest deceleration within the bounds from which the acceleration
// can still return to 0 before the velocity passes 0.
double HaltTimeLaw::CoastAcceleration(double velocity, double acc, double accLimit, double jerkLimit, double cycle)
{
    double const sign = velocity < 0.0 || (velocity == 0.0 && acc < 0.0) ? -1.0 : 1.0;
    double const v = velocity * sign;
    double const a = acc * sign;
    double const step = jerkLimit > 0.0 ? jerkLimit * cycle : std::numeric_limits<double>::infinity();
    double const limit = accLimit > 0.0 ? accLimit : std::numeric_limits<double>::infinity();
    // A deceleration beyond a lowered limit comes down to it at the jerk
    // bound, not at once.
    double lo = std::max(a - step, std::min(-limit, a + step));
    double hi = std::min(a + step, limit);
    if (!std::isfinite(lo)) {
        // No bounds: at rest at once.
        return -velocity / cycle;
    }
    hi = std::max(lo, std::min(hi, 0.0));
    auto const keeps = [&](double next) {
        double const after = v + next * cycle;
        return after + (std::isfinite(step) ? Unwinding(next, step, cycle) : 0.0) >= 0.0;
    };
    if (keeps(lo)) {
        return lo * sign;
    }
    if (!keeps(hi)) {
        return hi * sign;
    }
    for (int i = 0; i < 40; ++i) {
        double const mid = 0.5 * (lo + hi);
        (keeps(mid) ? hi : lo) = mid;
    }
    return hi * sign;
}

// The least time in which a motion at speed v (>= 0) with acceleration a
// along it comes to rest within the acceleration and jerk limits.
double HaltTimeLaw::LeastStopTime(double v, double a, double accLimit, double jerkLimit)
{
    if (!(accLimit > 0.0) || !(jerkLimit > 0.0)) {
        return 0.0;
    }
    a = std::clamp(a, -accLimit, accLimit);
    double peak = std::sqrt(std::max(0.0, jerkLimit * v + 0.5 * a * a));
    double hold = 0.0;
    if (peak > accLimit) {
        peak = accLimit;
        hold = (v + 0.5 * a * a / jerkLimit - accLimit * accLimit / jerkLimit) / accLimit;
    }
    return std::max(0.0, (a + peak) / jerkLimit) + std::max(0.0, hold) + peak / jerkLimit;
}

HaltTimeLaw::StopExtent HaltTimeLaw::LeastStop(double v, double a, double accLimit, double jerkLimit)
{
    StopExtent extent;
    if (!(accLimit > 0.0) || !(jerkLimit > 0.0) || !(v > 0.0)) {
        return extent;
    }
    a = std::clamp(a, -accLimit, accLimit);
    double peak = std::sqrt(std::max(0.0, jerkLimit * v + 0.5 * a * a));
    double hold = 0.0;
    if (peak > accLimit) {
        peak = accLimit;
        hold = std::max(0.0, (v + 0.5 * a * a / jerkLimit - accLimit * accLimit / jerkLimit) / accLimit);
    }
    // Already slowing down harder than that: the acceleration only goes
    // back to 0.
    double const first = std::max(0.0, (a + peak) / jerkLimit);
    peak = std::max(peak, -a);
    double const last = peak / jerkLimit;
    double const v1 = v + a * first - 0.5 * jerkLimit * first * first;
    double const d1 = v * first + 0.5 * a * first * first - jerkLimit * first * first * first / 6.0;
    double const v2 = v1 - peak * hold;
    double const d2 = v1 * hold - 0.5 * peak * hold * hold;
    double const d3 = v2 * last - 0.5 * peak * last * last + jerkLimit * last * last * last / 6.0;
    extent.seconds = first + hold + last;
    extent.distance = std::max(0.0, d1 + d2 + d3);
    return extent;
}

} // namespace Corvane::Motion
