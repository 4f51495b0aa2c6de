/*
 * Binds the shared SCARA code to the RRLR variant; its inverse takes a TCP pose and undoes the
 * product tool.tcp * flange first.
 */
#include "kinematics/RobotKinematicSCARARRLR.h"

namespace Corvane::Kinematic {

RobotKinematicSCARARRLR::RobotKinematicSCARARRLR() : RobotKinematicScara("RobotKinematicSCARARRLR", Variant::RRLR) {}

std::unique_ptr<RobotKinematic> RobotKinematicSCARARRLR::clone() const
{
    return std::make_unique<RobotKinematicSCARARRLR>(*this);
}

void RobotKinematicSCARARRLR::InverseKin(DataTypes::Matrix44 const& tcpPose, JointArray& modelJoints)
{
    SolveFlange(tool.tcpInverse * tcpPose, modelJoints);
}

} // namespace Corvane::Kinematic
