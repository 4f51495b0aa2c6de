#pragma once

#include <string>

#include "motion/PathBasicCurveAcc.h"
#include "motion/PathBasicCurveConst.h"

namespace Corvane::Programs {

// A jerk-limited velocity profile of one scalar quantity: accelerate from the
// start velocity to the maximum velocity, cruise, decelerate to the end
// velocity. Start and end velocity are each 0 or the maximum velocity.
// Unit-free: distances in units, velocities in units/s, acceleration in
// units/s^2, jerk in units/s^3; durations and times in ms.
class PathBasicCurve {
public:
    // Plans the three phases; returns 0. A distance below 0.01 in magnitude
    // plans nothing. Throws std::runtime_error "PathBasicCurve: not planned
    // motion type!" for any other start/end combination and
    // std::invalid_argument for parameters that cannot be planned.
    float PrepareAcceleration();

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

    float m_TimeScale = 1.0f;
};

} // namespace Corvane::Programs
