#pragma once

#include <string>

namespace Corvane::Programs {

// The constant-velocity phase of a velocity profile. Distances are in the
// quantity's unit, the velocity in units/s, durations and times in ms.
class PathBasicCurveConst {
public:
    // Plans the phase: duration = distance / velocity. Returns the duration
    // in ms. A positive distance needs a positive, finite velocity.
    float PrepareAcceleration();

    float GetDurationInMs() const { return m_Duration; }

    // Distance covered t ms after the phase's start.
    float GetValue(float t) const;

    virtual std::string ToString() const;

    bool m_Debug = false;
    float m_Velocity = 0.5f;
    float m_Distance = 0.0f;
    float m_Duration = 0.0f;
};

} // namespace Corvane::Programs
