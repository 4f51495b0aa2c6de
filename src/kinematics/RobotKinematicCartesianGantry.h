#pragma once

#include <array>
#include <span>
#include <string>

#include "kinematics/RobotKinematic.h"

namespace Corvane::Kinematic {

// The model the Cartesian gantries share: two or three linear axes with
// configurable directions, the flange at the gantry offset plus each axis
// direction times its joint, the inverse through the inverse of the matrix of
// axis directions. A two-axis gantry completes that matrix with a fixed third
// column and leaves the world coordinate along it to the target. Types with
// the fourth-axis option turn a downward flange about the vertical to
// A = -A4.
//
// A concrete gantry holds its axis directions (and its fourth-axis switch)
// and describes itself with a Layout; reading the robot configuration file,
// the Init log block, both transforms and the write-back are done here.
class RobotKinematicCartesianGantry : public RobotKinematic {
public:
    void Init(std::string const& robotName, std::string const& robotType, std::string const& robotIniPath,
              int velocitySetting) override;
    // True when every line was read; a failure is already reported.
    bool ReadIniFile(std::string const& robotIniPath);
    // Without checkLimits only non-finite joints are refused.
    void SetJoints(JointArray const& userJoints, bool checkLimits) override;
    // Moves the TCP to the target's point in the orientation the gantry can
    // take nearest to the target's (with the fourth axis: the target's turn
    // about the vertical). Stores the pose the solved joints reach: a two-axis
    // gantry's free coordinate is its own, not the target's. Refused as out of
    // reach (22) while the axis directions do not span the workspace.
    void SetPosition(DataTypes::Matrix44 const& pose, JointArray& userJoints) override;
    void UpdateConfigurationFile(tinyxml2::XMLDocument* document, tinyxml2::XMLElement* robotElement) override;

    // What tells the gantry types apart.
    struct Layout {
        char const* prefix;         // starts the type's messages
        char const* notFoundPrefix; // starts the message of a missing robot ini file
        char const* logTitle;       // first word of the Init log block
        int limitedJoints;          // joints whose limits are read and written, a fourth axis not counted
        bool linearAxes;            // the linear external axes carry the gantry in both transforms
        bool downwardFlange;        // the flange points down, else it keeps the base orientation
        int freeCoordinate;         // world coordinate SetPosition leaves to the target, -1 for none
        bool thirdJoint;            // joint 2 gets the component along the third column (and its checks)
        DataTypes::Vector3 fixedColumn; // third column of the direction matrix of a two-axis gantry
    };

    std::array<float, 3> m_AxisLength{500.0F, 500.0F, 100.0F};
    DataTypes::Matrix44 m_DirectionMatrix;
    DataTypes::Matrix44 m_DirectionMatrixInverse;
    DataTypes::Vector3 m_GantryOffset;
    // The direction matrix has an inverse; false refuses every SetPosition
    // until Init reads directions that span the workspace.
    bool m_DirectionsValid = false;

    // Preset axis directions; a two-axis gantry takes the first two.
    static constexpr std::array<DataTypes::Vector3, 3> PRESET_DIRECTIONS{
        DataTypes::Vector3{1.0F, 0.0F, 0.0F}, DataTypes::Vector3{0.0F, 1.0F, 0.0F},
        DataTypes::Vector3{0.0F, 0.0F, -1.0F}};

    // --- Helpers of the gantry family ---

    // Presets every gantry shares: limits, joint speeds and accelerations.
    static void SetGantryPresets(RobotKinematic& kinematic);
    // Loads the robot configuration file and returns its Robot element, or
    // nullptr after reporting reason 51, 52, 53 or 54 (a Robot element without
    // Kinematic). notFoundPrefix starts the message of a missing file.
    tinyxml2::XMLElement* OpenRobotIni(tinyxml2::XMLDocument& document, std::string const& robotIniPath,
                                       std::string const& prefix, std::string const& notFoundPrefix) const;
    // "x y z" into direction; components the text does not give are kept. A
    // component that is not finite is refused (INVALID_VALUE_REASON, false)
    // and direction left as it was.
    bool ReadDirection(tinyxml2::XMLElement const* kinematicLine, char const* name, DataTypes::Vector3& direction,
                       std::string const& prefix) const;
    // A1Min/A1Max .. of the first count joints from SoftwareMinMax, then the
    // velocity lines. False after reporting reason 55 when SoftwareMinMax is
    // missing, or INVALID_VALUE_REASON for a value that is not finite.
    bool ReadLimitsAndVelocities(RobotKinematic& kinematic, tinyxml2::XMLElement* robot, std::string const& prefix,
                                 int count);
    // Inverse of the direction matrix. A singular matrix leaves inverse
    // unchanged, logs at FATAL and, when reportFailure, becomes reason 52.
    bool InvertDirections(DataTypes::Matrix44 const& matrix, DataTypes::Matrix44& inverse, std::string const& prefix,
                          bool reportFailure) const;
    static void LogAxis(int number, DataTypes::Vector3 const& direction, float length);
    // Writes A1Min/A1Max .. of the first count joints into SoftwareMinMax.
    static void WriteLimits(RobotKinematic const& kinematic, tinyxml2::XMLElement* robotElement,
                            std::string const& prefix, int count);
    // Flange rotation pointing down; with the fourth axis turned to A = -a4.
    static DataTypes::Matrix44 DownwardRotation(bool fourthAxis, float a4);
    // The rotation the TCP gets from a flange rotation: rotation part of
    // flange·TCP, translation set to the given point.
    static DataTypes::Matrix44 TcpPose(Tool const& tool, DataTypes::Matrix44 const& flangeRotation,
                                       DataTypes::Vector3 const& translation);

protected:
    // Sets the type name, joint count, presets and gantry offset. layout must
    // outlive the object (and its copies).
    RobotKinematicCartesianGantry(std::string const& type, int joints, DataTypes::Vector3 const& gantryOffset,
                                  Layout const& layout);

    // The type's axis directions: two or three.
    virtual std::span<DataTypes::Vector3> AxisDirections() = 0;
    // The type's fourth-axis switch; nullptr for types without the option.
    virtual bool* FourthAxisSwitch();

    // Direction matrix and inverse from the preset axis directions; presets
    // that do not span the workspace (the line type's) leave the object
    // refusing SetPosition until Init.
    void PresetDirectionMatrices();

private:
    bool HasFourthAxis();
    int LimitCount();
    DataTypes::Matrix44 DirectionMatrix();
    DataTypes::Matrix44 FlangeRotation(float a4);
    // TCP pose of model joints: flange, tool and (where the type has them)
    // the linear external axes.
    DataTypes::Matrix44 ForwardPose(JointArray const& q);

    Layout const* m_Layout;
};

} // namespace Corvane::Kinematic
