#pragma once

namespace Corvane::Motion {

// The run-out of a path carried on past its latest set-points, as formulas:
// an acceleration the motion had there fades to zero at a bounded jerk,
// linearly in path time, and the motion goes on along the way it then has.
// Carried on unchanged, an acceleration across the motion would take the
// way round a tight bend (a full circle at constant speed); faded, the way
// turns by half of what it would over the fade and then runs straight.
class HaltRunOut {
public:
    // The position a unit acceleration fading linearly to zero over `fade`
    // seconds adds after u seconds (u >= 0): u^2 / 2 - u^3 / (6 fade) up to
    // the fade, then on at the speed it reached (fade / 2 per unit).
    static double Displacement(double u, double fade);
    // The same for its speed (u - u^2 / (2 fade), then fade / 2).
    static double Velocity(double u, double fade);
    // The position a unit jerk fading linearly to zero over `fade` seconds
    // adds after u seconds (u >= 0): u^3 / 6 - u^4 / (24 fade) up to the
    // fade, then on at the acceleration (fade / 2) and speed (fade^2 / 3) it
    // reached.
    static double JerkDisplacement(double u, double fade);
    // The same for its speed (u^2 / 2 - u^3 / (6 fade), then on).
    static double JerkVelocity(double u, double fade);

    // The time an acceleration of size `acc` takes to fade at `jerk` (both
    // >= 0; a jerk of 0 or none bounds nothing: 0).
    static double FadeTime(double acc, double jerk);

    // The angle (radians) a motion at speed v (> 0) turns by while an
    // acceleration `across` it fades over `fade`: the fade adds a speed of
    // across fade / 2 across the way, so atan(across fade / (2 v)), below a
    // quarter turn however tight the bend.
    static double Turn(double across, double v, double fade);
};

} // namespace Corvane::Motion
