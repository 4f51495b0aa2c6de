#pragma once

namespace Corvane::Motion {

// The jerk-limited time laws of a halt, as formulas: how the advance of the
// path time per cycle levels out on a target, and how a quantity comes to
// rest from its speed and acceleration within acceleration and jerk limits
// (cycle by cycle, and the least time and distance it needs).
class HaltTimeLaw {
public:
    // The largest change of the advance per cycle from which the change can
    // still fall back to 0 at `jerk` per cycle within `distance`, landing on it:
    // after a change x the later ones x - jerk, x - 2 jerk, ... (while above 0)
    // add up to distance - x.
    static double Leveling(double jerk, double distance);
    // Whether Leveling(jerk, distance) is sure to be at least `change`, told
    // without it: the later changes after a change x add up to at most
    // x^2 / 2 jerk, so it is where x + x^2 / 2 jerk stays below the distance
    // (by a margin far above the rounding of either).
    static bool LevelsBeyond(double jerk, double distance, double change);
    // The velocity a joint still gains after an acceleration `acc` (< 0: loses)
    // when the acceleration goes back to 0 by at most `step` per cycle.
    static double Unwinding(double acc, double step, double cycle);
    // The next acceleration of a joint coasting to rest in its least time:
    // the strongest deceleration within the bounds from which the acceleration
    // can still return to 0 before the velocity passes 0.
    static double CoastAcceleration(double velocity, double acc, double accLimit, double jerkLimit, double cycle);
    // The least time in which a motion at speed v (>= 0) with acceleration a
    // along it comes to rest within the acceleration and jerk limits.
    static double LeastStopTime(double v, double a, double accLimit, double jerkLimit);
    // The time and the distance of a stop.
    struct StopExtent {
        double seconds = 0.0;
        double distance = 0.0;
    };
    // The time and the distance a motion at speed v (>= 0) with acceleration a
    // along it needs to come to rest on the least-time jerk-limited stop
    // (LeastStopTime): the acceleration taken to -peak at the jerk bound, held,
    // and taken back to 0 as the speed reaches 0.
    static StopExtent LeastStop(double v, double a, double accLimit, double jerkLimit);
};

} // namespace Corvane::Motion
