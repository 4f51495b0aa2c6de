#pragma once

#include <array>
#include <memory>
#include <string>

#include "kinematics/RobotKinematic.h"

namespace Corvane::Kinematic {

// Gantry of two linear axes in a horizontal plane. The third column of the
// direction matrix is the fixed (0, 0, 1): SetPosition does not control world
// Z, which the TCP keeps from the target. The flange keeps the base
// orientation.
class RobotKinematicCartesian2AxisPlane : public RobotKinematic {
public:
    static inline std::string const KIN_TYPE_CONSTANT = "RobotKinematicCartesian2AxisPlane";

    RobotKinematicCartesian2AxisPlane();

    std::unique_ptr<RobotKinematic> clone() const override;
    void Init(std::string const& robotName, std::string const& robotType, std::string const& robotIniPath,
              int velocitySetting) override;
    // True when every line was read; a failure is already reported.
    bool ReadIniFile(std::string const& robotIniPath);
    void SetJoints(JointArray const& userJoints, bool checkLimits) override;
    void SetPosition(DataTypes::Matrix44 const& pose, JointArray& userJoints) override;
    void UpdateConfigurationFile(tinyxml2::XMLDocument* document, tinyxml2::XMLElement* robotElement) override;

    std::array<float, 3> m_AxisLength{500.0F, 500.0F, 100.0F};
    std::array<DataTypes::Vector3, 2> m_AxisDirection{DataTypes::Vector3{1.0F, 0.0F, 0.0F},
                                                      DataTypes::Vector3{0.0F, 1.0F, 0.0F}};
    DataTypes::Matrix44 m_DirectionMatrix;
    DataTypes::Matrix44 m_DirectionMatrixInverse;
    DataTypes::Vector3 m_GantryOffset{0.0F, 0.0F, 0.0F};

    // The direction matrix's fixed third column.
    static constexpr DataTypes::Vector3 FIXED_COLUMN{0.0F, 0.0F, 1.0F};

private:
    static inline std::string const PREFIX = "RobotKinematicCartesian2AxisPlane: ";
};

} // namespace Corvane::Kinematic
