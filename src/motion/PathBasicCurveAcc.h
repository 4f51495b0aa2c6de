#pragma once

#include <string>

namespace Corvane::Programs {

// One jerk-limited acceleration phase from velocity 0 up to a velocity: the
// acceleration rises at jerk j for T1, stays at a = j * T1 for T2 and falls
// at jerk j for T1. With the deceleration flag set the same phase is sampled
// backwards in time, from the reached velocity down to 0.
//
// T1 and T2 are in seconds; durations and sub-phase ends in ms.
class PathBasicCurveAcc {
public:
    // Plans the phase from the inputs (maximum velocity, acceleration,
    // acceleration increase, available distance). Returns the duration in ms.
    // Throws std::invalid_argument for a jerk of 0 and for parameters that
    // cannot be planned (non-finite, velocity or acceleration not positive).
    float PrepareAcceleration();

    // Velocities and distances at the ends of the three sub-phases from T1,
    // T2, the peak acceleration and the jerk.
    void ComputeAccValues();

    float GetDurationInMs() const { return m_Duration; }

    // Distance covered t ms after the phase's start.
    float GetValue(float t) const;

    virtual std::string ToString() const;

    bool m_Debug = false;
    bool m_Deceleration = false;
    float m_MaxVel = 0.5f;
    float m_Acc = 100.0f;
    float m_AccInc = 300.0f;
    float m_AvailableDistance = 0.0f;
    float m_DistanceCovered = 0.0f;
    float m_ReachedVel = 0.0f;
    float m_PeakAcc = 0.0f;
    float m_Duration = 0.0f;
    float m_t1 = 0.0f;
    float m_t2 = 0.0f;
    float m_t3 = 0.0f;
    float m_T1 = 0.0f;
    float m_T2 = 0.0f;
    float m_vel1 = 0.0f;
    float m_vel2 = 0.0f;
    float m_vel3 = 0.0f;
    float m_s1 = 0.0f;
    float m_s2 = 0.0f;
    float m_s3 = 0.0f;

private:
    // Shortens the constant-acceleration sub-phase so that the phase fits
    // into the available distance.
    void FitConstantAcceleration();
    // Throws for parameters that cannot be planned (the jerk of 0 first).
    [[noreturn]] void ThrowInvalid() const;
    // The debug lines of the planning: the plan (test 0) or the test that cut
    // it (2 or 3); a short constant-acceleration sub-phase.
    void LogPlan(int test, float smax) const;
    void LogShortConstantAcc() const;
};

} // namespace Corvane::Programs
