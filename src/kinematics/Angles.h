#pragma once

#include <cmath>

namespace Corvane::Kinematic {

// Angle conversions and the wrapping of joint angles in degrees, shared by
// the kinematic types.
class Angles {
public:
    static constexpr double PI = 3.141592653589793;
    static constexpr double DEG_TO_RAD = PI / 180.0;
    static constexpr double RAD_TO_DEG = 57.29577951308232;

    // Into (-180, 180]. Inline: the kinematics wrap every joint of every
    // solution, nearly always within one and a half turns of 0.
    static double Wrap180(double degrees);
    // The 360-degree equivalent of angle nearest to reference (within half a
    // turn of it); angle itself when reference is not finite.
    static double NearestTurn(double angle, float reference);
    // static_cast<float>(std::atan2(y, x) * RAD_TO_DEG), bit for bit, at
    // about a third of the cost: an arc tangent accurate to far below a
    // float's step is rounded to float where that rounding is certain, and
    // std::atan2 answers the rare rest (a value next to the middle between
    // two floats, both arguments 0, a non-finite or extreme argument).
    static float Atan2Degrees(double y, double x);
    // std::atan2(y, x) to a relative error below 1e-14 (the arc tangent of
    // Atan2Degrees) at about half its cost; std::atan2 itself for both
    // arguments 0, a non-finite or an extreme argument.
    static double Atan2(double y, double x);
};

inline double Angles::Wrap180(double degrees)
{
    // Within one and a half turns of 0 (every angle a joint turns through)
    // without the division: the remainder there is the angle itself or the
    // angle less one turn, both exact, so the result is the same.
    if (degrees > -180.0 && degrees <= 180.0) {
        return degrees;
    }
    if (degrees > 180.0 && degrees <= 540.0) {
        return degrees - 360.0;
    }
    if (degrees > -540.0 && degrees <= -180.0) {
        return degrees + 360.0;
    }
    double wrapped = std::fmod(degrees, 360.0);
    if (wrapped > 180.0) {
        wrapped -= 360.0;
    } else if (wrapped <= -180.0) {
        wrapped += 360.0;
    }
    return wrapped;
}

} // namespace Corvane::Kinematic
