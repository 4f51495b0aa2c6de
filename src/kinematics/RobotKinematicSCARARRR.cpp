/*
 * Binds the shared SCARA code to the RRR variant; the inverse expects a flange pose, so the tool
 * must already be taken out.
 */
#include "kinematics/RobotKinematicSCARARRR.h"

namespace Corvane::Kinematic {

RobotKinematicSCARARRR::RobotKinematicSCARARRR() : RobotKinematicScara("RobotKinematicSCARARRR", Variant::RRR) {}

std::unique_ptr<RobotKinematic> RobotKinematicSCARARRR::clone() const
{
    return std::make_unique<RobotKinematicSCARARRR>(*this);
}

void RobotKinematicSCARARRR::InverseKin(DataTypes::Matrix44 const& flange, JointArray& modelJoints)
{
    SolveFlange(flange, modelJoints);
}

} // namespace Corvane::Kinematic
