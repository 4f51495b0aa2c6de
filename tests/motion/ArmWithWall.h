#pragma once

// The six-axis arm whose inverse kinematics reports "out of reach" beyond a
// plane once armed: a failure that shows only while the robot moves.

#include <atomic>
#include <memory>

#include "foundation/Vector3.h"
#include "kinematics/KinematicException.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"

namespace Corvane::Test {

// Where the wall stands: out of reach where (p - point) . normal > 0 while
// armed. Placed before it is armed; shared by the arm and its clones.
struct Wall {
    DataTypes::Vector3 point;
    DataTypes::Vector3 normal{0.0f, 1.0f, 0.0f};
    std::atomic<bool> armed{false};
};

class ArmWithWall : public Kinematic::RobotKinematicArticulatedArm6Axis {
public:
    using Arm = Kinematic::RobotKinematicArticulatedArm6Axis;

    ArmWithWall(Arm const& arm, std::shared_ptr<Wall> wall) : Arm(arm), m_Wall(std::move(wall))
    {
        skipLimitChecks = true;
    }
    std::unique_ptr<RobotKinematic> clone() const override { return std::make_unique<ArmWithWall>(*this); }
    void SetPosition(DataTypes::Matrix44 const& pose, Kinematic::JointArray& joints) override
    {
        CheckWall(pose);
        Arm::SetPosition(pose, joints);
    }
    void SetPositionOnPath(DataTypes::Matrix44 const& pose, Kinematic::JointArray& joints) override
    {
        CheckWall(pose);
        Arm::SetPositionOnPath(pose, joints);
    }
    void SetPositionAlongPath(DataTypes::Matrix44 const& pose, Kinematic::JointArray& joints) override
    {
        CheckWall(pose);
        Arm::SetPositionAlongPath(pose, joints);
    }

private:
    void CheckWall(DataTypes::Matrix44 const& pose) const
    {
        if (!m_Wall->armed) {
            return;
        }
        DataTypes::Vector3 const d = pose.GetTranslation() - m_Wall->point;
        DataTypes::Vector3 const& n = m_Wall->normal;
        if (d.x * n.x + d.y * n.y + d.z * n.z > 0.0f) {
            throw Kinematic::KinematicException(Kinematic::KIN_OUT_OF_REACH);
        }
    }

    std::shared_ptr<Wall> m_Wall;
};

} // namespace Corvane::Test
