#pragma once

#include <array>
#include <memory>
#include <string>

#include "kinematics/RobotKinematic.h"

namespace Corvane::Kinematic {

// Gantry of three linear axes with configurable directions and an optional
// rotary fourth axis about the vertical. The flange position is the gantry
// offset plus each axis direction times its joint; the flange points down
// (A 0, B 0, C 180), with the fourth axis turned to A = -A4.
//
// The static helpers below are shared by the whole gantry family.
class RobotKinematicCartesian3Axis : public RobotKinematic {
public:
    static inline std::string const KIN_TYPE_CONSTANT = "RobotKinematicCartesian3Axis";

    RobotKinematicCartesian3Axis();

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

    // --- Helpers of the gantry family ---

    // Presets every gantry shares: limits, joint speeds and accelerations.
    static void SetGantryPresets(RobotKinematic& kinematic);
    // Loads the robot configuration file and returns its Robot element, or
    // nullptr after reporting reason 51, 52, 53 or 54 (a Robot element without
    // Kinematic). notFoundPrefix starts the message of a missing file.
    static tinyxml2::XMLElement* OpenRobotIni(tinyxml2::XMLDocument& document, std::string const& robotIniPath,
                                              std::string const& prefix, std::string const& notFoundPrefix);
    // "x y z" into direction; components the text does not give are kept.
    static void ReadDirection(tinyxml2::XMLElement const* kinematicLine, char const* name,
                              DataTypes::Vector3& direction);
    // A1Min/A1Max .. of the first count joints from SoftwareMinMax, then the
    // velocity lines. False after reporting reason 55 when SoftwareMinMax is missing.
    static bool ReadLimitsAndVelocities(RobotKinematic& kinematic, tinyxml2::XMLElement* robot,
                                        std::string const& prefix, int count);
    // Inverse of the direction matrix. A singular matrix leaves inverse
    // unchanged, logs at FATAL and, when reportFailure, becomes reason 52.
    static bool InvertDirections(DataTypes::Matrix44 const& matrix, DataTypes::Matrix44& inverse,
                                 std::string const& prefix, bool reportFailure);
    static void LogAxis(int number, DataTypes::Vector3 const& direction, float length);
    // The joint and external-axis lines of the Init log block.
    static void LogJoints(RobotKinematic const& kinematic);
    // Writes A1Min/A1Max .. of the first count joints into SoftwareMinMax.
    static void WriteLimits(RobotKinematic const& kinematic, tinyxml2::XMLElement* robotElement,
                            std::string const& prefix, int count);
    // Flange rotation pointing down; with the fourth axis turned to A = -a4.
    static DataTypes::Matrix44 DownwardRotation(bool fourthAxis, float a4);
    // The rotation the TCP gets from a flange rotation: rotation part of
    // flange·TCP, translation set to the given point.
    static DataTypes::Matrix44 TcpPose(Tool const& tool, DataTypes::Matrix44 const& flangeRotation,
                                       DataTypes::Vector3 const& translation);

private:
    static inline std::string const PREFIX = "RobotKinematicCartesian3Axis: ";
};

} // namespace Corvane::Kinematic
