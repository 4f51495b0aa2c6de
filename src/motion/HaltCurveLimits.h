#pragma once

namespace Corvane::Motion {

// The limits of a stop's speed along a curved path, as formulas. On a curve
// of curvature k (its change along the path k') a motion at speed v, with
// acceleration a and jerk j of that speed, has the acceleration vector
// a T + v^2 k N and the jerk vector (j - v^3 k^2) T + (3 a v k + v^3 k') N
// (T along the path, N towards the curve's centre). A stop that keeps a and
// j within the straight limits may so pass them by half again inside a
// blend: as the speed falls, so does the inward acceleration.
class HaltCurveLimits {
public:
    // Curvature of the circle through three points (1 / their unit); 0 where
    // two of them coincide.
    static double Curvature(double const* a, double const* b, double const* c);

    // The path ahead at one place: its curvature k (>= 0) and the change of
    // it per unit of length along the motion.
    struct Bend {
        double curvature = 0.0;
        double change = 0.0;
    };
    // The bend at `distance` along the stretches read ahead: stretch i runs
    // from `from[i]` to `from[i + 1]`, its curvature `bends[i].curvature`
    // where it begins and changing by `bends[i].change` per unit of length
    // (before the first and past the last: their ends). Between the places
    // read the curvature lies on the line through them, not at the larger
    // of the two: on a tight bend that is where the stop's jerk is bound.
    static Bend BendAt(Bend const* bends, double const* from, int count, double distance);
    // The next acceleration of the speed along the path for a stop coasting
    // to rest in about its least time where the path bends as `here` (where
    // the motion is) and `ahead` (where one cycle takes it): the strongest
    // deceleration whose acceleration and jerk vectors keep `accLimit` and
    // `jerkLimit` and from which the acceleration can still return to 0
    // before the speed passes 0. Its return is planned at the jerk the
    // limits leave at that deceleration (as the deceleration and the speed
    // fall, the inward jerk does and leaves more). The speed v >= 0.
    static double CoastAcceleration(double v, double acc, Bend const& here, Bend const& ahead, double accLimit,
                                    double jerkLimit, double cycle);
    // Whether the bends change nothing the sampler's rounding would not:
    // then the straight law holds (HaltTimeLaw::CoastAcceleration).
    static bool Straight(double v, Bend const& here, Bend const& ahead, double accLimit, double jerkLimit);
};

} // namespace Corvane::Motion
