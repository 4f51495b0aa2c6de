#pragma once

#include <array>

#include "foundation/Matrix44.h"
#include "motion/HaltPath.h"
#include "motion/MotionLimits.h"

namespace Corvane::Motion {

// Whether a step of a halt keeps the motion limits: the rates of a step
// between two points of the path, and their velocity, acceleration and jerk
// against the limits of every joint and, on a Cartesian path, of the tool's
// translation and orientation, with what the float set-points' rounding can
// add to their differences.
class HaltLimitCheck {
public:
    // Velocities of one step as they are limited: nine joint velocities
    // (0..8; on a Cartesian path where the path solves its joints), and on
    // a Cartesian path the translation (MOVE..MOVE + 2) and the orientation
    // (TURN..TURN + 2) of the tool.
    using Rates = std::array<double, 15>;
    static constexpr int MOVE = 9;
    static constexpr int TURN = 12;

    void SetLimits(Programs::MotionLimits const& limits, double cycleSeconds);

    // The rates of the step from `from` to `to`; `solve`: a Cartesian
    // path's joints are bounded too.
    void Rate(bool cartesian, bool solve, HaltPoint const& from, HaltPoint const& to, Rates& out) const;
    // Whether a step with these rates, after steps with `current` and
    // `before`, keeps the velocity, acceleration and jerk limits.
    // `at` is where the step ends (the magnitude of its float rounding).
    // `quantum` is the share of the step by which its end may miss (the
    // rounding of the advance). `jerkToo`: false where the jerk is checked
    // over a longer span (JerkOverSpanWithin).
    bool WithinLimits(bool cartesian, bool solve, HaltPoint const& at, Rates const& next, Rates const& current,
                      Rates const& before, double quantum = 0.0, bool jerkToo = true) const;
    // Whether the jerk over `span` cycles (the third difference of the four
    // points `p`, `span` cycles apart, oldest first) keeps every jerk limit:
    // the float rounding of the points weighs the less the longer the span.
    bool JerkOverSpanWithin(bool cartesian, bool solve, HaltPoint const* p, int span, double quantum = 0.0) const;

    // The rotation from pose a to pose b in the base frame, as a rotation
    // vector in degrees.
    static void RotationBetween(DataTypes::Matrix44 const& a, DataTypes::Matrix44 const& b, double* out);
    static double Norm3(double const* v);

private:
    Programs::MotionLimits m_Limits;
    double m_Cycle = 0.01;
};

} // namespace Corvane::Motion
