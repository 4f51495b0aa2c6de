#pragma once

namespace Corvane {

// Acceleration ramp of Cartesian jogging: the linear and the rotational
// speed each move towards their target as a joint of JogAccelControlJoint
// does; the deceleration applies when both targets are zero.
class JogAccelControlCart {
public:
    void Init(bool active, int cycleTimeMs, double accelLin, double decelLin, double accelRot, double decelRot);
    void Reset();
    void SetTargetVel(double targetLin, double targetRot, double* outLin, double* outRot);

    bool active = false;
    double accelLin = 100.0;
    double decelLin = 500.0;
    double accelRot = 30.0;
    double decelRot = 180.0;
    double velocityLin = 0.0;
    double velocityRot = 0.0;
    double dt = 0.001;
};

} // namespace Corvane
