#include "kinematics/RobotKinematicCartesian2AxisPlane.h"

namespace Corvane::Kinematic {

namespace {

constexpr RobotKinematicCartesianGantry::Layout LAYOUT{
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
    : RobotKinematicCartesianGantry(KIN_TYPE_CONSTANT, 2, {}, LAYOUT)
{
    PresetDirectionMatrices();
}

std::unique_ptr<RobotKinematic> RobotKinematicCartesian2AxisPlane::clone() const
{
    return std::unique_ptr<RobotKinematic>(new RobotKinematicCartesian2AxisPlane(*this));
}

std::span<DataTypes::Vector3> RobotKinematicCartesian2AxisPlane::AxisDirections() { return m_AxisDirection; }

} // namespace Corvane::Kinematic
