/*
 * Stores the limits and velocities that path elements share and gives defaults for derived
 * elements, which do the planning and sampling themselves.
 */
#include "motion/PathElement.h"

#include <algorithm>

namespace Corvane::Programs {

PathElement::PathElement(int commandIndex, int nextIndex) noexcept : m_CommandIndex(commandIndex), m_NextIndex(nextIndex) {}

void PathElement::SetDebugFlag(bool debug) { m_Debug = debug; }

void PathElement::SetMotionParameter(float const* jointVel, float const* jointAcc, float const* jointAccInc,
                                     float cartVel, float cartAcc, float cartAccInc, float oriVel, float oriAcc,
                                     float oriAccInc)
{
    // Each pointer must refer to at least nine floats; the values are copied, so the caller's
    // arrays need not outlive the call.
    std::copy_n(jointVel, 9, m_JointVel);
    std::copy_n(jointAcc, 9, m_JointAcc);
    std::copy_n(jointAccInc, 9, m_JointAccInc);
    m_CartVel = cartVel;
    m_CartAcc = cartAcc;
    m_CartAccInc = cartAccInc;
    m_OriVel = oriVel;
    m_OriAcc = oriAcc;
    m_OriAccInc = oriAccInc;
}

void PathElement::SetVelocities(float vel, float velStart, float velEnd)
{
    m_Vel = vel;
    m_VelStart = velStart;
    m_VelEnd = velEnd;
}

float PathElement::signumLocal(float x)
{
    if (x > 0.0f) {
        return 1.0f;
    }
    if (x < 0.0f) {
        return -1.0f;
    }
    // A NaN also ends here, since it fails both comparisons.
    return 0.0f;
}

// The state stays untouched, so false means no pose was written.
bool PathElement::PoseAtFraction(double, DataTypes::RobotState&) const { return false; }

} // namespace Corvane::Programs
