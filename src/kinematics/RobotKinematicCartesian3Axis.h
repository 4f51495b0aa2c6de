#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>

#include "kinematics/RobotKinematicCartesianGantry.h"

namespace Corvane::Kinematic {

// Gantry of three linear axes with configurable directions and an optional
// rotary fourth axis about the vertical. The flange position is the gantry
// offset plus each axis direction times its joint; the flange points down
// (A 0, B 0, C 180), with the fourth axis turned to A = -A4. Linear external
// axes carry the gantry.
class RobotKinematicCartesian3Axis : public RobotKinematicCartesianGantry {
public:
    static inline std::string const KIN_TYPE_CONSTANT = "RobotKinematicCartesian3Axis";

    RobotKinematicCartesian3Axis();

    std::unique_ptr<RobotKinematic> clone() const override;

    std::array<DataTypes::Vector3, 3> m_AxisDirection = PRESET_DIRECTIONS;
    bool m_FourthAxis = false;

protected:
    std::span<DataTypes::Vector3> AxisDirections() override;
    bool* FourthAxisSwitch() override;
};

} // namespace Corvane::Kinematic
