/*
 * Ramps the linear and rotational jog speeds and then holds the resulting joint steps within the
 * joints' acceleration limits. Init and Limit set the rates, after which a cycle calls
 * SetTargetVel for the speeds and FollowJoints for the joints computed from them. FollowJoints
 * remembers each joint's speed and last place between calls, and Reset forgets both along with the
 * ramped speeds.
 */
#include "robotmaster/JogAccelControlCart.h"

#include <algorithm>
#include <cmath>

#include "robotmaster/JogAccelControlJoint.h"

namespace Corvane {

namespace {

// Joints that moved less than this (degrees or mm) since the last step
// stand where that step left them.
constexpr double SAME_PLACE = 1e-3;

} // namespace

void JogAccelControlCart::Init(bool isActive, int cycleTimeMs, double aLin, double dLin, double aRot, double dRot)
{
    active = isActive;
    accelLin = aLin;
    decelLin = dLin;
    accelRot = aRot;
    decelRot = dRot;
    dt = cycleTimeMs / 1000.0;
}

void JogAccelControlCart::Limit(double const* maxJointAccelerations)
{
    for (int j = 0; j < JOINTS; ++j) {
        double const bound = maxJointAccelerations[j];
        // Zero, negative, infinite and NaN bounds are all stored as 0, which FollowJoints reads as
        // no limit.
        jointLimit[j] = bound > 0.0 && std::isfinite(bound) ? bound : 0.0;
    }
}

void JogAccelControlCart::Reset()
{
    velocityLin = 0.0;
    velocityRot = 0.0;
    std::fill(std::begin(jointVelocity), std::end(jointVelocity), 0.0);
    haveLast = false;
}

void JogAccelControlCart::SetTargetVel(double targetLin, double targetRot, double* outLin, double* outRot)
{
    if (!active) {
        *outLin = targetLin;
        *outRot = targetRot;
        return;
    }
    // The decelerations apply only when both targets are zero: letting go of the rotation while
    // still moving linearly slows the rotation at accelRot.
    bool const stopping = std::fabs(targetLin) + std::fabs(targetRot) == 0.0;
    velocityLin = JogRampStep(velocityLin, targetLin, stopping ? decelLin : accelLin, dt);
    velocityRot = JogRampStep(velocityRot, targetRot, stopping ? decelRot : accelRot, dt);
    *outLin = velocityLin;
    *outRot = velocityRot;
}

bool JogAccelControlCart::FollowJoints(float const* before, float* joints)
{
    bool moved = !haveLast;
    for (int j = 0; j < JOINTS && !moved; ++j) {
        moved = std::fabs(static_cast<double>(before[j]) - lastJoints[j]) > SAME_PLACE;
    }
    if (moved) {
        std::fill(std::begin(jointVelocity), std::end(jointVelocity), 0.0);
    }
    double change[JOINTS];
    double share = 1.0;
    for (int j = 0; j < JOINTS; ++j) {
        double const wanted = (static_cast<double>(joints[j]) - before[j]) / dt;
        change[j] = std::isfinite(wanted) ? wanted - jointVelocity[j] : -jointVelocity[j];
        double const allowed = jointLimit[j] * dt;
        if (allowed > 0.0 && std::fabs(change[j]) > allowed) {
            // The tightest joint sets the share. With dt 0.02 and a limit of 100 a joint's speed
            // may change by 2; if it wants 4, share is 0.5, and a joint wanting 1 gets 0.5 as
            // well.
            share = std::min(share, allowed / std::fabs(change[j]));
        }
    }
    for (int j = 0; j < JOINTS; ++j) {
        jointVelocity[j] += share * change[j];
        if (share < 1.0) {
            joints[j] = static_cast<float>(before[j] + jointVelocity[j] * dt);
        }
        lastJoints[j] = joints[j];
    }
    haveLast = true;
    return share < 1.0;
}

} // namespace Corvane
