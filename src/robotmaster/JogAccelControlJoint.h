#pragma once

#include <array>

namespace Corvane {

// Acceleration ramp of joint jogging: each joint's velocity moves towards
// its target by at most rate x dt per cycle, never overshooting. The rate is
// the joint's acceleration, or its deceleration when every target is zero.
class JogAccelControlJoint {
public:
    static constexpr int JOINTS = 9;

    void Init(bool active, int cycleTimeMs, float const* accelerations, float const* decelerations);
    // Bounds every rate by the joint's acceleration limit (a limit that is
    // not a positive number leaves the joint as it is): a rate above it, or
    // one that is not a positive number, becomes the limit. With the ramp
    // off, the joints then ramp at their limits instead of jumping. Returns,
    // per joint, whether the robot file's acceleration or deceleration was
    // above the limit.
    std::array<bool, JOINTS> Limit(double const* maxAccelerations);
    void Reset();
    // out := the ramped velocities; out := target when the ramp is off.
    void SetTargetVel(double const* target, double* out);

    bool active = false;
    double accel[JOINTS] = {45.0, 45.0, 45.0, 45.0, 45.0, 45.0, 45.0, 45.0, 45.0};
    double decel[JOINTS] = {180.0, 180.0, 180.0, 180.0, 180.0, 180.0, 180.0, 180.0, 180.0};
    double velocity[JOINTS] = {};
    double dt = 0.001;
    // The joints' acceleration limits once Limit was called; 0: none.
    double limit[JOINTS] = {};
};

// One ramped value towards its target by at most rate x dt, no overshoot.
double JogRampStep(double velocity, double target, double rate, double dt);

} // namespace Corvane
