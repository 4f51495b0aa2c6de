/*
 * Binds the shared SCARA code to the LRRR variant; the inverse expects a flange pose, so the tool
 * must already be taken out.
 */
#include "kinematics/RobotKinematicSCARALRRR.h"

namespace Corvane::Kinematic {

RobotKinematicSCARALRRR::RobotKinematicSCARALRRR() : RobotKinematicScara("RobotKinematicSCARALRRR", Variant::LRRR) {}

std::unique_ptr<RobotKinematic> RobotKinematicSCARALRRR::clone() const
{
    return std::make_unique<RobotKinematicSCARALRRR>(*this);
}

void RobotKinematicSCARALRRR::InverseKin(DataTypes::Matrix44 const& flange, JointArray& modelJoints)
{
    SolveFlange(flange, modelJoints);
}

} // namespace Corvane::Kinematic
