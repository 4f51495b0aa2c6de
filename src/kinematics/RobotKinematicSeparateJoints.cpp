/*
 * Handles machines whose joints move independently, so only joint values are tracked and no tool
 * pose is computed. Init sets presets, lets ReadIniFile replace them from the configuration file,
 * then has the joints logged and the limits taken over in converted form. Later SetJoints calls
 * convert the user's values and store the result in joints. The rotational flag affects only the
 * log header and how many joints Init logs.
 */
#include "kinematics/RobotKinematicSeparateJoints.h"

#include <algorithm>

#include <tinyxml2.h>

#include "foundation/Log.h"
#include "kinematics/RobotIniReader.h"

namespace Corvane::Kinematic {

namespace {

constexpr char const* SEPARATE_JOINTS_NOT_CORRECT = "52 Robot Ini not correct";
// Joints of SoftwareMinMax.
constexpr std::size_t FILE_JOINTS = 6;

} // namespace

RobotKinematicSeparateJoints::RobotKinematicSeparateJoints(std::string const& type, bool rotational)
    : m_Rotational(rotational)
{
    kinematicType = type;
    jointCount = 5;
    joints.fill(0.0F);
    brandTrafoJointOffsets.fill(0.0F);
    brandTrafoJointDirections.fill(1.0F);
    zOffset = 0.0F;
}

void RobotKinematicSeparateJoints::SetJoints(JointArray const& userJoints, bool checkLimits)
{
    // Conversion and checks finish before joints is assigned, so the last accepted values survive
    // if a check throws.
    JointArray const model = CheckedModelJoints(userJoints, checkLimits);
    joints = model;
}

void RobotKinematicSeparateJoints::SetPosition(DataTypes::Matrix44 const& /*target*/, JointArray& /*userJoints*/) {}

void RobotKinematicSeparateJoints::Init(std::string const& name, std::string const& type,
                                        std::string const& robotIniPath, int setting)
{
    RobotKinematic::Init(name, type, robotIniPath, setting);
    Log::addInfo(" ");
    LogKinematicHeader(m_Rotational ? "RKSeperateJointsRotational" : "RKSeperateJointsLinear");
    // These presets must come before ReadIniFile, which would otherwise have its values
    // overwritten.
    maxJointVelocities.fill(20.0F);
    maxJointAccelerations.fill(100.0F);
    softwareMinMax.fill({-100.0F, 100.0F});
    accLin = 1000.0;
    accLinInc = 2000.0;

    // Until converted below, softwareMinMax holds the limits as configured (user values).
    ReadIniFile(robotIniPath);

    // The rotational type passes 6 whatever the file says, the linear type its own count:
    // NrOfJoints 3 gives 6 and 3.
    LogJointsAndTakeLimits(m_Rotational ? 6 : std::min(jointCount, static_cast<int>(MAX_JOINTS)),
                           JointLineFormat::Plain);
    Log::addInfo(" ");
}

void RobotKinematicSeparateJoints::ReadIniFile(std::string const& robotIniPath)
{
    std::string const& prefix = kinematicType;
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* robot = OpenRobotIniFile(prefix, robotIniPath, document, SEPARATE_JOINTS_NOT_CORRECT);
    if (robot == nullptr) {
        return;
    }
    tinyxml2::XMLElement const* bus = RequireLine(*robot, prefix, "BusConfiguration", "59 Robot Ini not complete");
    if (bus == nullptr) {
        return;
    }
    tinyxml2::XMLElement const* jointsLine = RequireLine(*bus, prefix, "Joints", "60 Robot Ini not complete");
    if (jointsLine == nullptr) {
        return;
    }
    // Starting from the current jointCount (5 from the constructor) keeps that count when
    // NrOfJoints is missing or unreadable.
    unsigned count = static_cast<unsigned>(jointCount);
    jointsLine->QueryUnsignedAttribute("NrOfJoints", &count);
    // Checked before jointCount changes, because the joint arrays have nine entries and a larger
    // count would index past them.
    if (count > MAX_JOINTS) {
        FailInvalidValue(prefix + ": ", "NrOfJoints " + std::to_string(count) + " in line Joints is more than " +
                                            std::to_string(MAX_JOINTS));
        return;
    }
    jointCount = static_cast<int>(count);
    ReadLimitsAndVelocities(robot, prefix, FILE_JOINTS, "55 Robot Ini not complete");
}

} // namespace Corvane::Kinematic
