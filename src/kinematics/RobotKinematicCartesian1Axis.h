#pragma once

#include <array>
#include <memory>
#include <string>

#include "kinematics/RobotKinematic.h"

namespace Corvane::Kinematic {

// The gantry model of RobotKinematicCartesian3Axis (three linear axes, an
// optional rotary fourth axis) without external axes in its transforms: no
// linear-axis displacement, and SetPosition stores 0 for E1..E3. Built with
// its presets as the kinematic in place before any robot configuration is
// read.
class RobotKinematicCartesian1Axis : public RobotKinematic {
public:
    static inline std::string const KIN_TYPE_CONSTANT = "RobotKinematicCartesian1Axis";

    RobotKinematicCartesian1Axis();

    std::unique_ptr<RobotKinematic> clone() const override;
    void Init(std::string const& robotName, std::string const& robotType, std::string const& robotIniPath,
              int velocitySetting) override;
    // True when every line was read; a failure is already reported.
    bool ReadIniFile(std::string const& robotIniPath);
    void SetJoints(JointArray const& userJoints, bool checkLimits) override;
    void SetPosition(DataTypes::Matrix44 const& pose, JointArray& userJoints) override;
    void UpdateConfigurationFile(tinyxml2::XMLDocument* document, tinyxml2::XMLElement* robotElement) override;

    std::array<float, 3> m_AxisLength{500.0F, 500.0F, 100.0F};
    std::array<DataTypes::Vector3, 3> m_AxisDirection{DataTypes::Vector3{1.0F, 0.0F, 0.0F},
                                                      DataTypes::Vector3{0.0F, 1.0F, 0.0F},
                                                      DataTypes::Vector3{0.0F, 0.0F, -1.0F}};
    DataTypes::Matrix44 m_DirectionMatrix;
    DataTypes::Matrix44 m_DirectionMatrixInverse;
    DataTypes::Vector3 m_GantryOffset{-195.0F, -250.0F, 130.0F};
    bool m_FourthAxis = false;

private:
    static inline std::string const PREFIX = "RobotKinematicCartesian1Axis: ";
};

} // namespace Corvane::Kinematic
