#pragma once

namespace Corvane::Kinematic {

// Angle conversions and the wrapping of joint angles in degrees, shared by
// the kinematic types.
class Angles {
public:
    static constexpr double PI = 3.141592653589793;
    static constexpr double DEG_TO_RAD = PI / 180.0;
    static constexpr double RAD_TO_DEG = 57.29577951308232;

    // Into (-180, 180].
    static double Wrap180(double degrees);
    // The 360-degree equivalent of angle nearest to reference (within half a
    // turn of it); angle itself when reference is not finite.
    static double NearestTurn(double angle, float reference);
};

} // namespace Corvane::Kinematic
