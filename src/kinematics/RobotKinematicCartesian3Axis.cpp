/*
 * A three-axis gantry carried by linear external axes, set up as data for the shared base, which
 * does the transforms and reaches this class's vectors and fourth-axis flag through two virtual
 * accessors.
 */
#include "kinematics/RobotKinematicCartesian3Axis.h"

namespace Corvane::Kinematic {

namespace {

// No coordinate is free (-1), so all three directions come from m_AxisDirection and the empty
// fixedColumn is not used.
constexpr RobotKinematicCartesianGantry::Layout THREE_AXIS_LAYOUT{
    .prefix = "RobotKinematicCartesian3Axis: ",
    .notFoundPrefix = "RobotKinematicCartesian3Axis: ",
    .logTitle = "RKCartesian",
    .limitedJoints = 3,
    .linearAxes = true,
    .downwardFlange = true,
    .freeCoordinate = -1,
    .thirdJoint = true,
    .fixedColumn = {},
};

} // namespace

RobotKinematicCartesian3Axis::RobotKinematicCartesian3Axis()
    : RobotKinematicCartesianGantry(KIN_TYPE_CONSTANT, 3, {-195.0F, -250.0F, 130.0F}, THREE_AXIS_LAYOUT)
{
    // The preset directions are independent: their matrices are ready for
    // use before (or without) Init.
    PresetDirectionMatrices();
}

std::unique_ptr<RobotKinematic> RobotKinematicCartesian3Axis::clone() const
{
    return std::unique_ptr<RobotKinematic>(new RobotKinematicCartesian3Axis(*this));
}

std::span<DataTypes::Vector3> RobotKinematicCartesian3Axis::AxisDirections() { return m_AxisDirection; }

// Returned as a pointer so that the base can set the flag from the ini file.
bool* RobotKinematicCartesian3Axis::FourthAxisSwitch() { return &m_FourthAxis; }

} // namespace Corvane::Kinematic
