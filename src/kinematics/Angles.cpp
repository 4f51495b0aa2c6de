#include "kinematics/Angles.h"

#include <cmath>

namespace Corvane::Kinematic {

double Angles::Wrap180(double degrees)
{
    double wrapped = std::fmod(degrees, 360.0);
    if (wrapped > 180.0) {
        wrapped -= 360.0;
    } else if (wrapped <= -180.0) {
        wrapped += 360.0;
    }
    return wrapped;
}

double Angles::NearestTurn(double angle, float reference)
{
    if (!std::isfinite(reference)) {
        return angle;
    }
    double const ref = reference;
    return ref + Wrap180(angle - ref);
}

} // namespace Corvane::Kinematic
