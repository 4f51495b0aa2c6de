#pragma once

#include <algorithm>

#include "kinematics/RobotKinematicArticulatedArm6Axis.h"
#include "motion/IPO.h"
#include "motion/PathGenerator.h"

namespace Corvane::Test {

// The limits the planner tests plan with: every joint 90 deg/s, 360 deg/s^2
// and 2000 deg/s^3; the tool centre point 500 mm/s, 2000 mm/s^2 and
// 10000 mm/s^3; the orientation 180 deg/s, 720 deg/s^2 and 3600 deg/s^3.
class PlannerLimits {
public:
    static constexpr float JOINT_VEL = 90.0f; // deg/s
    static constexpr float CART_VEL = 500.0f; // mm/s

    PlannerLimits()
    {
        std::fill_n(m_JointVel, 9, JOINT_VEL);
        std::fill_n(m_JointAcc, 9, 360.0f);
        std::fill_n(m_JointAccInc, 9, 2000.0f);
    }

    void ApplyTo(Programs::PathGenerator& generator)
    {
        generator.InitVelAcc(m_JointVel, m_JointAcc, m_JointAccInc, CART_VEL, 2000.0, 10000.0, 180.0, 720.0, 3600.0);
    }
    void ApplyTo(Programs::IPO& ipo)
    {
        ipo.InitJointMaxValues(m_JointVel, m_JointAcc, m_JointAccInc, CART_VEL, 2000.0f, 10000.0f, 180.0, 720.0,
                               3600.0);
    }

    // The arm the planner tests plan for; its joint limits are not checked.
    static Kinematic::RobotKinematicArticulatedArm6Axis Arm()
    {
        Kinematic::RobotKinematicArticulatedArm6Axis arm;
        arm.skipLimitChecks = true;
        return arm;
    }

private:
    float m_JointVel[9];
    float m_JointAcc[9];
    float m_JointAccInc[9];
};

} // namespace Corvane::Test
