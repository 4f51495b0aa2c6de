/*
 * Moves each joint's jog velocity towards its target in steps of rate times dt, with JogRampStep
 * as the shared arithmetic for one value. Init loads the rates and Limit then caps them, so Limit
 * has to follow each Init, which puts uncapped rates back. SetTargetVel counts on one call per
 * cycle, since dt is one cycle, and carries the velocities over until Reset clears them.
 */
#include "robotmaster/JogAccelControlJoint.h"

#include <cmath>

namespace Corvane {

double JogRampStep(double v, double target, double rate, double dt)
{
    if (v < target) {
        v += rate * dt;
        // With rate 45 and dt 0.02 the step is 0.9: 9.5 towards 10 would reach 10.4 and is held at
        // 10, so the second branch no longer applies.
        if (v > target) {
            v = target;
        }
    }
    if (v > target) {
        v -= rate * dt;
        if (v < target) {
            v = target;
        }
    }
    return v;
}

void JogAccelControlJoint::Init(bool isActive, int cycleTimeMs, float const* accelerations, float const* decelerations)
{
    active = isActive;
    for (int j = 0; j < JOINTS; ++j) {
        accel[j] = static_cast<double>(accelerations[j]);
        decel[j] = static_cast<double>(decelerations[j]);
    }
    dt = cycleTimeMs / 1000.0;
}

std::array<bool, JogAccelControlJoint::JOINTS> JogAccelControlJoint::Limit(double const* maxAccelerations)
{
    std::array<bool, JOINTS> above{};
    for (int j = 0; j < JOINTS; ++j) {
        double const bound = maxAccelerations[j];
        if (!(bound > 0.0) || !std::isfinite(bound)) {
            limit[j] = 0.0;
            continue;
        }
        limit[j] = bound;
        // With a bound of 30 a rate of 45 becomes 30 and is reported in above; a rate of 0 also
        // becomes 30 but is not reported.
        above[j] = accel[j] > bound || decel[j] > bound;
        auto const capped = [bound](double rate) { return rate > 0.0 && rate <= bound ? rate : bound; };
        accel[j] = capped(accel[j]);
        decel[j] = capped(decel[j]);
    }
    return above;
}

void JogAccelControlJoint::Reset()
{
    for (double& v : velocity) {
        v = 0.0;
    }
}

void JogAccelControlJoint::SetTargetVel(double const* target, double* out)
{
    if (!active) {
        // No ramp configured: a joint with a known limit still never
        // changes its speed faster than the limit allows.
        for (int j = 0; j < JOINTS; ++j) {
            velocity[j] = limit[j] > 0.0 ? JogRampStep(velocity[j], target[j], limit[j], dt) : target[j];
            out[j] = velocity[j];
        }
        return;
    }
    double sum = 0.0;
    for (int j = 0; j < JOINTS; ++j) {
        sum += std::fabs(target[j]);
    }
    bool const stopping = sum == 0.0;
    for (int j = 0; j < JOINTS; ++j) {
        velocity[j] = JogRampStep(velocity[j], target[j], stopping ? decel[j] : accel[j], dt);
        out[j] = velocity[j];
    }
}

} // namespace Corvane
