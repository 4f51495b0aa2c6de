#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>

#include "kinematics/RobotKinematicCartesianGantry.h"

namespace Corvane::Kinematic {

// The gantry model of RobotKinematicCartesian3Axis (three linear axes, an
// optional rotary fourth axis) without external axes in its transforms: no
// linear-axis displacement, and SetPosition stores 0 for E1..E3. Built with
// its presets as the kinematic in place before any robot configuration is
// read.
class RobotKinematicCartesian1Axis : public RobotKinematicCartesianGantry {
public:
    static inline std::string const KIN_TYPE_CONSTANT = "RobotKinematicCartesian1Axis";

    RobotKinematicCartesian1Axis();

    std::unique_ptr<RobotKinematic> clone() const override;

    std::array<DataTypes::Vector3, 3> m_AxisDirection = PRESET_DIRECTIONS;
    bool m_FourthAxis = false;

protected:
    std::span<DataTypes::Vector3> AxisDirections() override;
    bool* FourthAxisSwitch() override;
};

} // namespace Corvane::Kinematic
