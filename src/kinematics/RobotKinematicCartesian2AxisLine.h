#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>

#include "kinematics/RobotKinematicCartesianGantry.h"

namespace Corvane::Kinematic {

// Gantry of two linear axes in a vertical plane. The third column of the
// direction matrix is the fixed (0, 1, 0): SetPosition does not control world
// Y, which the TCP keeps from the target. The flange points down (A 0, B 0,
// C 180).
class RobotKinematicCartesian2AxisLine : public RobotKinematicCartesianGantry {
public:
    static inline std::string const KIN_TYPE_CONSTANT = "RobotKinematicCartesian2AxisLine";

    RobotKinematicCartesian2AxisLine();

    std::unique_ptr<RobotKinematic> clone() const override;

    std::array<DataTypes::Vector3, 2> m_AxisDirection{PRESET_DIRECTIONS[0], PRESET_DIRECTIONS[1]};

    // The direction matrix's fixed third column.
    static constexpr DataTypes::Vector3 FIXED_COLUMN{0.0F, 1.0F, 0.0F};

protected:
    std::span<DataTypes::Vector3> AxisDirections() override;
};

} // namespace Corvane::Kinematic
