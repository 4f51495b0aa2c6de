/*
 * Supplies the linear variant of the separate-joint machine: the constructor passes its name and a
 * false rotational flag; clone copies the whole state.
 */
#include "kinematics/RobotKinematicSeparateJointsLinear.h"

namespace Corvane::Kinematic {

RobotKinematicSeparateJointsLinear::RobotKinematicSeparateJointsLinear()
    : RobotKinematicSeparateJoints("RobotKinematicSeparateJointsLinear", false)
{
}

std::unique_ptr<RobotKinematic> RobotKinematicSeparateJointsLinear::clone() const
{
    return std::make_unique<RobotKinematicSeparateJointsLinear>(*this);
}

} // namespace Corvane::Kinematic
