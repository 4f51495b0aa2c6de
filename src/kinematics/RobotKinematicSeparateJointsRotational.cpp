/*
 * Supplies the rotational variant of the separate-joint machine: the constructor passes its name
 * and a true rotational flag, and clone copies the whole state.
 */
#include "kinematics/RobotKinematicSeparateJointsRotational.h"

namespace Corvane::Kinematic {

RobotKinematicSeparateJointsRotational::RobotKinematicSeparateJointsRotational()
    : RobotKinematicSeparateJoints("RobotKinematicSeparateJointsRotational", true)
{
}

std::unique_ptr<RobotKinematic> RobotKinematicSeparateJointsRotational::clone() const
{
    return std::make_unique<RobotKinematicSeparateJointsRotational>(*this);
}

} // namespace Corvane::Kinematic
