#include "robotmaster/JogAccelControlJoint.h"

#include <cmath>

namespace Corvane {

double JogRampStep(double v, double target, double rate, double dt)
{
    if (v < target) {
        v += rate * dt;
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

void JogAccelControlJoint::Reset()
{
    for (double& v : velocity) {
        v = 0.0;
    }
}

void JogAccelControlJoint::SetTargetVel(double const* target, double* out)
{
    if (!active) {
        for (int j = 0; j < JOINTS; ++j) {
            out[j] = target[j];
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
