/*
 * A three-axis gantry with an optional fourth axis, set up as data for the shared base:
 * ForwardPose and SetPosition run there and ask this class for its axis vectors and fourth-axis
 * flag.
 */
#include "kinematics/RobotKinematicCartesian1Axis.h"

namespace Corvane::Kinematic {

namespace {

// With linearAxes off, SetPosition leaves the external joints at the zero they start with. The
// base keeps this constant's address, so it needs static storage.
constexpr RobotKinematicCartesianGantry::Layout LAYOUT{
    .prefix = "RobotKinematicCartesian1Axis: ",
    .notFoundPrefix = "RobotKinematicCartesian1Axis: ",
    .logTitle = "RKCartesian",
    .limitedJoints = 3,
    .linearAxes = false,
    .downwardFlange = true,
    .freeCoordinate = -1,
    .thirdJoint = true,
    .fixedColumn = {},
};

} // namespace

RobotKinematicCartesian1Axis::RobotKinematicCartesian1Axis()
    : RobotKinematicCartesianGantry(KIN_TYPE_CONSTANT, 3, {-195.0F, -250.0F, 130.0F}, LAYOUT)
{
    // The preset directions are independent: their matrices are ready for
    // use before (or without) Init.
    PresetDirectionMatrices();
}

std::unique_ptr<RobotKinematic> RobotKinematicCartesian1Axis::clone() const
{
    return std::unique_ptr<RobotKinematic>(new RobotKinematicCartesian1Axis(*this));
}

std::span<DataTypes::Vector3> RobotKinematicCartesian1Axis::AxisDirections() { return m_AxisDirection; }

bool* RobotKinematicCartesian1Axis::FourthAxisSwitch() { return &m_FourthAxis; }

} // namespace Corvane::Kinematic
