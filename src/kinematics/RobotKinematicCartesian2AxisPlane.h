#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>

#include "kinematics/RobotKinematicCartesianGantry.h"

namespace Corvane::Kinematic {

// Gantry of two linear axes in a horizontal plane. The third column of the
// direction matrix is the fixed (0, 0, 1): SetPosition does not control world
// Z, which the TCP keeps from the target. The flange keeps the base
// orientation.
class RobotKinematicCartesian2AxisPlane : public RobotKinematicCartesianGantry {
public:
    static inline std::string const KIN_TYPE_CONSTANT = "RobotKinematicCartesian2AxisPlane";

    RobotKinematicCartesian2AxisPlane();

    std::unique_ptr<RobotKinematic> clone() const override;

    std::array<DataTypes::Vector3, 2> m_AxisDirection{PRESET_DIRECTIONS[0], PRESET_DIRECTIONS[1]};

    // The direction matrix's fixed third column.
    static constexpr DataTypes::Vector3 FIXED_COLUMN{0.0F, 0.0F, 1.0F};

protected:
    std::span<DataTypes::Vector3> AxisDirections() override;
};

} // namespace Corvane::Kinematic
