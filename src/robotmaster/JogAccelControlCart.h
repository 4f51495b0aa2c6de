#pragma once

namespace Corvane {

// Acceleration ramp of Cartesian jogging: the linear and the rotational
// speed each move towards their target as a joint of JogAccelControlJoint
// does; the deceleration applies when both targets are zero.
//
// The joints that the inverse kinematics gives for each cycle's step then
// follow within the joints' acceleration limits (FollowJoints): where the
// step would change a joint's speed faster than its limit allows, every
// joint's change of speed is cut by the same share, so the joints keep the
// direction of their motion. A stop thus never outruns a joint's limit,
// whatever the robot file's jog rates and wherever the arm stands.
class JogAccelControlCart {
public:
    static constexpr int JOINTS = 9;

    void Init(bool active, int cycleTimeMs, double accelLin, double decelLin, double accelRot, double decelRot);
    // The joints' acceleration limits (nine values, degrees/s^2 or mm/s^2);
    // a value that is not a positive number leaves that joint unlimited.
    void Limit(double const* maxJointAccelerations);
    void Reset();
    void SetTargetVel(double targetLin, double targetRot, double* outLin, double* outRot);
    // before: the joints at the start of this cycle; joints: the joints the
    // step leads to, changed in place to what the limits allow. The speeds
    // are tracked from cycle to cycle; joints that were moved by anything
    // else in between start from rest. True when joints was changed.
    bool FollowJoints(float const* before, float* joints);

    bool active = false;
    double accelLin = 100.0;
    double decelLin = 500.0;
    double accelRot = 30.0;
    double decelRot = 180.0;
    double velocityLin = 0.0;
    double velocityRot = 0.0;
    double dt = 0.001;
    // The joints' acceleration limits once Limit was called; 0: none.
    double jointLimit[JOINTS] = {};
    // The joints' speeds of the last step and where it led.
    double jointVelocity[JOINTS] = {};
    float lastJoints[JOINTS] = {};
    bool haveLast = false;
};

} // namespace Corvane
