/*
 * A two-axis gantry described by a layout for the shared base, which solves in the plane and
 * leaves world Z free.
 */
#include "kinematics/RobotKinematicCartesian2AxisPlane.h"

namespace Corvane::Kinematic {

namespace {

// Limits are read and written for three joints although two move the flange: ForwardPose sums just
// the vectors AxisDirections returns.
constexpr RobotKinematicCartesianGantry::Layout TWO_AXIS_PLANE_LAYOUT{
    .prefix = "RobotKinematicCartesian2AxisPlane: ",
    .notFoundPrefix = "RobotKinematicCartesian2AxisPlane: ",
    .logTitle = "RKCartesianFlat",
    .limitedJoints = 3,
    .linearAxes = true,
    .downwardFlange = false,
    .freeCoordinate = 2,
    .thirdJoint = true,
    .fixedColumn = RobotKinematicCartesian2AxisPlane::FIXED_COLUMN,
};

} // namespace

RobotKinematicCartesian2AxisPlane::RobotKinematicCartesian2AxisPlane()
    : RobotKinematicCartesianGantry(KIN_TYPE_CONSTANT, 2, {}, TWO_AXIS_PLANE_LAYOUT)
{
    // Must follow construction of m_AxisDirection, which the base reads through the AxisDirections
    // override.
    PresetDirectionMatrices();
}

std::unique_ptr<RobotKinematic> RobotKinematicCartesian2AxisPlane::clone() const
{
    return std::unique_ptr<RobotKinematic>(new RobotKinematicCartesian2AxisPlane(*this));
}

std::span<DataTypes::Vector3> RobotKinematicCartesian2AxisPlane::AxisDirections() { return m_AxisDirection; }

} // namespace Corvane::Kinematic
