#pragma once

#include <string>

#include "motion/PathBasicCurveAcc.h"
#include "motion/PathBasicCurveConst.h"

namespace Corvane::Programs {

// A jerk-limited velocity profile of one scalar quantity: accelerate from the
// start velocity to a peak velocity, cruise, decelerate to the end velocity,
// the acceleration 0 at both ends and between the phases.
//
// Start and end velocity each 0 or the maximum velocity: the peak is the
// maximum velocity where the distance allows it (else the start or end at
// the maximum is lowered to what the distance reaches). Any other start and
// end velocities between 0 and the maximum: the peak is the highest that
// fits the distance; ends that cannot be joined within the distance at all
// are lowered to what it allows (the higher one), and the velocities the
// profile actually starts and ends with are in m_StartVel and m_EndVel.
//
// Unit-free: distances in units, velocities in units/s, acceleration in
// units/s^2, jerk in units/s^3; durations and times in ms.
class PathBasicCurve {
public:
    // Plans the three phases; returns 0. A distance below 0.01 in magnitude
    // plans nothing. Throws std::runtime_error "PathBasicCurve: not planned
    // motion type!" for a start or end velocity that is negative, not finite
    // or above the maximum, and std::invalid_argument for parameters that
    // cannot be planned.
    float PrepareAcceleration();

    // The time (s) and distance one jerk-limited change of velocity from v0
    // to v1 takes with the acceleration and jerk limits (acceleration 0 at
    // both ends).
    static double ChangeDuration(double v0, double v1, double acc, double jerk);
    static double ChangeDistance(double v0, double v1, double acc, double jerk);
    // The highest velocity (at most `cap`) that a change starting or ending
    // at `from` reaches within `distance`: `from` itself when the cap is
    // below it.
    static double ReachableVelocity(double from, double distance, double acc, double jerk, double cap);

    // The velocity the planned profile starts and ends with.
    float StartVelocity() const;
    float EndVelocity() const;

    // Sum of the three phase durations, ms (the time scale is not applied).
    float GetDurationInMs() const;

    // Distance covered t ms after the start.
    float GetValue(float t) const;

    // Stretches the planned profile to a longer duration (ms).
    void AdaptToDuration(float duration);

    void SetDebugFlag(bool debug);

    virtual std::string ToString() const;

    bool m_Debug = false;
    float m_MaxVel = 0.5f;
    float m_StartVel = 0.0f;
    float m_EndVel = 0.0f;
    float m_ReachedVel = 0.0f;
    float m_Acc = 100.0f;
    float m_AccInc = 300.0f;
    float m_Distance = 0.0f;
    PathBasicCurveAcc m_AccPhase;
    PathBasicCurveConst m_ConstPhase;
    PathBasicCurveAcc m_DecPhase;

private:
    void PlanAcceleration(float maxVel, float available);
    void PlanDeceleration(float maxVel, float available);
    void PlanConstant(float velocity, float distance);
    // Start and end velocities other than 0 and the maximum.
    void PlanBetween(float maxVel);
    // One change of velocity by `change` (> 0) as an acceleration phase.
    static void PlanChange(PathBasicCurveAcc& phase, float change, float acc, float jerk, bool deceleration);
    // The distance of the acceleration phase with its base velocity.
    float AccDistance() const;

    float m_TimeScale = 1.0f;
    // The velocities the acceleration and deceleration phases change from
    // and to (0 when they start or end at rest).
    float m_AccBase = 0.0f;
    float m_DecBase = 0.0f;
};

} // namespace Corvane::Programs
