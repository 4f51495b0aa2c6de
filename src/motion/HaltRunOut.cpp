/*
 * Integrates in closed form a unit acceleration or jerk that falls linearly to zero, split at the
 * end of the fade so that both branches meet there in value and slope.
 */
#include "motion/HaltRunOut.h"

#include <cmath>

namespace Corvane::Motion {

double HaltRunOut::Displacement(double u, double fade)
{
    // Negated so that a NaN gives 0 as well.
    if (!(u > 0.0)) {
        return 0.0;
    }
    if (!(fade > 0.0)) {
        return 0.0;
    }
    if (u < fade) {
        return u * u * (0.5 - u / (6.0 * fade));
    }
    return fade * fade / 3.0 + 0.5 * fade * (u - fade);
}

double HaltRunOut::Velocity(double u, double fade)
{
    if (!(u > 0.0) || !(fade > 0.0)) {
        return 0.0;
    }
    return u < fade ? u - u * u / (2.0 * fade) : 0.5 * fade;
}

double HaltRunOut::JerkDisplacement(double u, double fade)
{
    if (!(u > 0.0) || !(fade > 0.0)) {
        return 0.0;
    }
    if (u < fade) {
        return u * u * u * (1.0 / 6.0 - u / (24.0 * fade));
    }
    double const beyond = u - fade;
    // The square term stays because the faded jerk leaves an acceleration of fade / 2: fade 2, u 3
    // gives 1 + 4/3 + 1/2.
    return fade * fade * fade / 8.0 + fade * fade / 3.0 * beyond + fade / 4.0 * beyond * beyond;
}

double HaltRunOut::JerkVelocity(double u, double fade)
{
    if (!(u > 0.0) || !(fade > 0.0)) {
        return 0.0;
    }
    if (u < fade) {
        // Same formula as Displacement, as both integrate a linear fade twice.
        return u * u * (0.5 - u / (6.0 * fade));
    }
    return fade * fade / 3.0 + fade / 2.0 * (u - fade);
}

double HaltRunOut::FadeTime(double acc, double jerk)
{
    // Infinite over infinite would be NaN.
    if (!(acc > 0.0) || !(jerk > 0.0) || !std::isfinite(jerk)) {
        return 0.0;
    }
    return acc / jerk;
}

double HaltRunOut::Turn(double across, double v, double fade)
{
    return v > 0.0 ? std::atan(std::fabs(across) * fade / (2.0 * v)) : 0.0;
}

} // namespace Corvane::Motion
