/*
 * A two-axis gantry described by a layout for the shared base, which solves for both joints and
 * leaves world Y free.
 */
#include "kinematics/RobotKinematicCartesian2AxisLine.h"

namespace Corvane::Kinematic {

namespace {

// Coordinate 1 is zeroed before the solve, and the third joint is stored as 0.
constexpr RobotKinematicCartesianGantry::Layout TWO_AXIS_LINE_LAYOUT{
    .prefix = "RobotKinematicCartesian2AxisLine: ",
    .notFoundPrefix = "RobotKinematicCartesian: ",
    .logTitle = "RKCartesian",
    .limitedJoints = 2,
    .linearAxes = true,
    .downwardFlange = true,
    .freeCoordinate = 1,
    .thirdJoint = false,
    .fixedColumn = RobotKinematicCartesian2AxisLine::FIXED_COLUMN,
};

} // namespace

RobotKinematicCartesian2AxisLine::RobotKinematicCartesian2AxisLine()
    : RobotKinematicCartesianGantry(KIN_TYPE_CONSTANT, 2, {}, TWO_AXIS_LINE_LAYOUT)
{
    // Called here because AxisDirections is virtual: during the base constructor this class's
    // override and vectors do not exist yet.
    PresetDirectionMatrices();
}

std::unique_ptr<RobotKinematic> RobotKinematicCartesian2AxisLine::clone() const
{
    return std::unique_ptr<RobotKinematic>(new RobotKinematicCartesian2AxisLine(*this));
}

std::span<DataTypes::Vector3> RobotKinematicCartesian2AxisLine::AxisDirections() { return m_AxisDirection; }

} // namespace Corvane::Kinematic
