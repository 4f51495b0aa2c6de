#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/Matrix44.h"
#include "foundation/RobotState.h"
#include "foundation/Vector3.h"
#include "hardware/ExternalAxis.h"
#include "kinematics/KinematicException.h"
#include "kinematics/KinematicServices.h"
#include "kinematics/Tool.h"

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
} // namespace tinyxml2

namespace Corvane::Kinematic {

// Joint arrays: robot joints A1..A6 at 0..5, external axes E1..E3 at 6..8.
using JointArray = std::array<float, 9>;
// Per joint (min, max).
using LimitArray = std::array<std::array<float, 2>, 9>;

// The kinematic model of the robot: joints to TCP pose and back, the last
// accepted position, soft joint limits, the workspace box, NaN checks, up to
// three external axes and the velocity and acceleration limits of the robot
// configuration file.
//
// Joint values come in two conventions. User values are what programs,
// clients and the robot state see; model values are what the formulas and the
// soft limits use: model = user * direction + offset per joint, with the
// JointDirection (brandTrafoJointDirections) and JointOffset
// (brandTrafoJointOffsets) of the configuration.
//
// The object takes no locks: the control cycle works on the master instance,
// every other user on its own clone.
class RobotKinematic {
public:
    virtual ~RobotKinematic();

    // A member-by-member copy of the concrete object, owned by the caller.
    virtual std::unique_ptr<RobotKinematic> clone() const = 0;

    // Hands in the data directories and the failure reporter, for this model
    // and its tool; a clone keeps them. Call before Init.
    void SetServices(Kinematics::KinematicServices const& services);
    Kinematics::KinematicServices const& Services() const { return m_Services; }

    // Stores the names and the velocity setting; concrete types read their
    // lines of the robot configuration file after calling this.
    virtual void Init(std::string const& robotName, std::string const& robotType, std::string const& robotIniPath,
                      int velocitySetting);

    // Forward kinematics from user joint values; with checkLimits the joint
    // and box checks run and a refused position throws a KinematicException
    // leaving joints and position unchanged. The base does nothing.
    virtual void SetJoints(JointArray const& userJoints, bool checkLimits);

    // Inverse kinematics of a TCP pose in base coordinates. userJoints supplies
    // E1..E3 and is not written; read the solution with GetJoints. The base
    // does nothing.
    virtual void SetPosition(DataTypes::Matrix44 const& pose, JointArray& userJoints);
    // SetPosition for the samples of a path (the planner's walk, each control
    // cycle's set-point): the same refusals and the same stored solution up
    // to rounding, where a type can with less computation. The base calls
    // SetPosition; a type that overrides both must keep them alike.
    virtual void SetPositionOnPath(DataTypes::Matrix44 const& pose, JointArray& userJoints);
    // SetPositionOnPath for the next sample of a walk along a path, right
    // after the last solution or SetJoints: a type may keep the arm
    // configuration that one left instead of reading it from the joints
    // again (the same where they agree). The base calls SetPositionOnPath;
    // a type derived from one that overrides this must override it alike
    // wherever it overrides SetPositionOnPath.
    virtual void SetPositionAlongPath(DataTypes::Matrix44 const& pose, JointArray& userJoints);

    // Writes the type's own lines into a loaded robot configuration file. The
    // base only logs a warning.
    virtual void UpdateConfigurationFile(tinyxml2::XMLDocument* document, tinyxml2::XMLElement* robotElement);

    // User joint values of the last accepted position.
    void GetJoints(JointArray& out) const;
    // Copies position into the state's TCP pose; A, B, C are set to 0.
    void GetPosition(DataTypes::RobotState& state) const;
    // User to model in place; z gets zOffset added.
    void KinAdaptorToInternalFormat(JointArray& joints, float& z) const;
    // Takes over a user position as the last accepted one, velocities 0. A
    // non-finite entry is not taken (logged): that joint keeps its last
    // accepted value.
    void ResetLastJoints(JointArray const& userJoints);
    // Soft limits given in the user convention.
    void SetMinMaxValues(LimitArray const& userLimits);
    // Soft limits in the user convention.
    void GetMinMaxValues(LimitArray& out) const;

    // TakeExternalAxis, then the axis's log line (LogExternalAxis).
    void AddExternalAxis(Hardware::ExternalAxis const& axis);
    // Defines the axis in its slot (limits, speed, base offset); false, with
    // nothing changed, for a number outside 0..2. Writes no log line and
    // allocates nothing: the control cycle calls it.
    bool TakeExternalAxis(Hardware::ExternalAxis const& axis);
    // The log line that tells what TakeExternalAxis made of the axis.
    static void LogExternalAxis(Hardware::ExternalAxis const& axis);
    // Removes a defined axis and moves the ones after it down a slot; an
    // index at or beyond the number of defined axes changes nothing.
    void RemoveExternalAxis(unsigned index);

    // Non-finite test and joint velocities of model joints, then (unless
    // skipLimitChecks) the soft limits: a joint beyond a limit may move back,
    // a step further out (or one whose speed is not finite) is refused. Does
    // not store the joints.
    void CheckJoints(JointArray const& modelJoints);
    // Only the non-finite test of CheckJoints: throws JointNANException
    // (logged) for a NaN or infinite entry.
    static void CheckFinite(JointArray const& modelJoints);
    // Throws JointNANException (logged) when an element of a requested pose
    // is not finite.
    static void CheckFinite(DataTypes::Matrix44 const& pose);
    // Whether all `count` values are finite: the exponent bits of each
    // tested without a branch per value (the usual case, all finite, in a
    // few instructions).
    static bool AllFinite(float const* values, std::size_t count)
    {
        constexpr std::uint32_t exponent = 0x7f800000U;
        std::uint32_t open = 0;
        for (std::size_t i = 0; i < count; ++i) {
            open |= static_cast<std::uint32_t>((std::bit_cast<std::uint32_t>(values[i]) & exponent) == exponent);
        }
        return open == 0;
    }
    // Workspace box: a TCP outside may move back, a step further out along a
    // violated axis (or one from a non-finite old position) is refused.
    void CheckVirtualBox(DataTypes::Vector3 const& newPosition, DataTypes::Vector3 const& oldPosition);

    // Base displacement of the linear external axes for these joints; the
    // contribution of each axis is kept in extAxisPositionOffsets.
    DataTypes::Vector3 ComputeLinearAxisPositionOffset(JointArray const& joints);
    DataTypes::Vector3 AddLinearAxisPositionOffset(JointArray const& joints, DataTypes::Matrix44& pose);
    DataTypes::Vector3 AddLinearAxisPositionOffset(JointArray const& joints, DataTypes::Vector3& point);
    DataTypes::Vector3 SubtractLinearAxisPositionOffset(JointArray const& joints, DataTypes::Matrix44& pose);
    DataTypes::Vector3 SubtractLinearAxisPositionOffset(JointArray const& joints, DataTypes::Vector3& point);

    // JointVelocities, JointAccelerations, JointAccelerationIncs,
    // CartVelocities and CartAccelerations below the Robot element, each first
    // with the velocity setting as suffix, then under its plain name. False
    // after reporting a value that is not finite (reading stops there).
    bool ReadIniFileVelocities(tinyxml2::XMLElement* robotElement);

    static bool IsFileReadable(std::string const& path);

    // Loads the robot configuration file, lets UpdateConfigurationFile write
    // into it and saves it through SaveConfigurationFile. False (logged, file
    // untouched) when the file cannot be read, has no Robot element or cannot
    // be written.
    bool WriteConfigurationFile(std::string const& robotIniPath);
    // Saves a document to path through FileReplace::Write, so the file is
    // either the old or the new one (a symbolic link stays and its target is
    // replaced, the mode is kept). False (logged) on failure.
    static bool SaveConfigurationFile(tinyxml2::XMLDocument& document, std::string const& path);

    // --- Validating what the robot configuration file gives ---

    // What a number of the robot configuration file must be.
    enum class ValueRule {
        Finite,    // any finite number
        Positive,  // finite and above 0: a link length, a threshold
        NonNegative, // finite and not below 0: an offset length, a zone size
        Direction, // exactly +1 or -1: a JointDirection
    };
    // The serious-failure reason of a value that breaks its rule.
    static constexpr char const* INVALID_VALUE_REASON = "52 Robot Ini value not valid";

    static bool IsValidValue(double value, ValueRule rule);

    // Reads one attribute of a robot configuration line by a rule into a
    // target; false after reporting a refused value (see ReadValue).
    using ValueReader =
        std::function<bool(tinyxml2::XMLElement const* line, char const* attribute, ValueRule rule, float& target)>;

    bool skipLimitChecks = false;
    Tool tool;
    std::string robotName;
    std::string robotType;
    std::string kinematicType;
    int jointCount = 0;
    int externalAxisCount = 0;
    int velocitySetting = -1;
    DataTypes::Matrix44 position;
    JointArray joints{};
    JointArray jointVelocities{};
    LimitArray softwareMinMax{};
    JointArray maxJointVelocities{};
    JointArray maxJointAccelerations{};
    JointArray maxJointAccelerationIncs{};
    double velTrans = 100.0;
    double accLin = 1000.0;
    double accLinInc = 3000.0;
    double accOri = 1000.0;
    double accOriInc = 3000.0;
    double velOri = 180.0;
    bool tcpXDirToFront = false;
    std::array<bool, 3> extAxisDefined{false, false, false};
    std::array<bool, 3> extAxisIndependent{true, true, true};
    std::array<DataTypes::Vector3, 3> extAxisPositionOffsets{};
    std::array<DataTypes::Vector3, 3> extAxisBaseOffsets{};
    std::array<int, 3> extAxisDirectionAngleToY{0, 0, 0};
    float zOffset = 0.0F;
    JointArray brandTrafoJointOffsets{};
    JointArray brandTrafoJointDirections{1.0F, 1.0F, 1.0F, 1.0F, 1.0F, 1.0F, 1.0F, 1.0F, 1.0F};
    double cycleTimeMs = 0.0;
    bool virtualBoxActive = false;
    DataTypes::Vector3 virtualBoxMin;
    DataTypes::Vector3 virtualBoxMax;
    bool logLimitViolation = true;

protected:
    RobotKinematic();
    RobotKinematic(RobotKinematic const&) = default;
    RobotKinematic& operator=(RobotKinematic const&) = default;

    // User to model joint values, all nine entries (one fused multiply-add each).
    JointArray ToModelJoints(JointArray const& userJoints) const;
    // Model joints of user joints, checked as SetJoints checks them: with
    // checkLimits CheckJoints, else only CheckFinite.
    JointArray CheckedModelJoints(JointArray const& userJoints, bool checkLimits);
    // Stores model joints 0..jointCount-1 and 6..8 as the last accepted ones.
    void StoreJoints(JointArray const& modelJoints);
    // The first line of a type's configuration block:
    // "<title> <robotName> / <robotType>  - Kinematic Data: ".
    void LogKinematicHeader(std::string_view title) const;

    // How a type's configuration block writes its joint lines.
    enum class JointLineFormat {
        Plain,                 // "   Joint %d: Min .. Max .. MaxVel .. JointOffset .. JointDirection .."
        WithAcceleration,      // as Plain with "MaxAcc .." after MaxVel
        SpacedWithAcceleration // "   Joint %d:  Min ..  Max ..   MaxVel ..   MaxAcc ..   JointOffset ..   ..."
    };
    // The end of a type's Init once its lines are read: the joint lines of
    // the configuration block (robot joints 0..loggedJoints-1, then
    // "   ExtJoint %d: .." per external axis, limits as configured), then
    // softwareMinMax, read in the user convention, taken as the soft limits.
    void LogJointsAndTakeLimits(int loggedJoints, JointLineFormat format);

    // A failure of a configuration reader: the FATAL log line and "Serious
    // failure occured: <reason>", then the reason to the failure reporter.
    void FailReading(std::string const& logLine, std::string const& reason) const;

    // Reads an optional number attribute of a robot configuration line. A
    // missing or unparsable attribute keeps target. A value that breaks rule
    // is not taken: FailInvalidValue names line, attribute and text, and the
    // result is false (the reader stops there, as after any failure).
    bool ReadValue(tinyxml2::XMLElement const* line, char const* attribute, ValueRule rule, float& target,
                   std::string const& prefix) const;
    bool ReadValue(tinyxml2::XMLElement const* line, char const* attribute, ValueRule rule, double& target,
                   std::string const& prefix) const;
    // --- Reading the type's lines of the robot configuration file; type is
    // the type's log prefix without the colon. Every failure is reported
    // through FailReading. ---

    // Loads the file into document: its Robot element, or nullptr after
    // reporting why not (see RobotIniReader::Open).
    tinyxml2::XMLElement* OpenRobotIniFile(std::string const& type, std::string const& path,
                                           tinyxml2::XMLDocument& document, std::string_view notParsableReason) const;
    // The line name below parent, or nullptr after reporting it missing
    // ("<type>: line <name> not found in robot ini file!", reason).
    tinyxml2::XMLElement const* RequireLine(tinyxml2::XMLElement const& parent, std::string const& type,
                                            char const* name, std::string_view reason) const;
    // ReadValue with the prefix "<type>: ".
    ValueReader ValueReaderFor(std::string const& type) const;
    // The SoftwareMinMax line ("A1Min", "A1Max" .. of joints 0..count-1),
    // then the velocity lines (ReadIniFileVelocities). False after a
    // reported failure: SoftwareMinMax missing (missingReason) or a refused
    // value.
    bool ReadLimitsAndVelocities(tinyxml2::XMLElement* robot, std::string const& type, std::size_t count,
                                 std::string_view missingReason);

    // A value (or combination of values) the file gives that the model cannot
    // work with: FATAL prefix + what, serious failure INVALID_VALUE_REASON.
    void FailInvalidValue(std::string const& prefix, std::string const& what) const;

private:
    Kinematics::KinematicServices m_Services;

    // The limit rule for joint index j; motion is its speed, or its step
    // while there is no cycle time. Throws when refused.
    void CheckJointLimit(int j, float value, float motion);
};

} // namespace Corvane::Kinematic
