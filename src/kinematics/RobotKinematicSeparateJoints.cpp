#include "kinematics/RobotKinematicSeparateJoints.h"

#include <algorithm>

#include <tinyxml2.h>

#include "foundation/Log.h"
#include "kinematics/RobotIniReader.h"

namespace Corvane::Kinematic {

namespace {

constexpr char const* NOT_CORRECT = "52 Robot Ini not correct";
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
    JointArray const model = ToModelJoints(userJoints);
    if (checkLimits) {
        CheckJoints(model);
    } else {
        CheckFinite(model);
    }
    joints = model;
}

void RobotKinematicSeparateJoints::SetPosition(DataTypes::Matrix44 const& /*target*/, JointArray& /*userJoints*/) {}

void RobotKinematicSeparateJoints::Init(std::string const& name, std::string const& type,
                                        std::string const& robotIniPath, int setting)
{
    RobotKinematic::Init(name, type, robotIniPath, setting);
    Log::addInfo(" ");
    Log::instance().addInternal(Logging::INFO,
                                m_Rotational ? "RKSeperateJointsRotational %s / %s  - Kinematic Data: "
                                             : "RKSeperateJointsLinear %s / %s  - Kinematic Data: ",
                                robotName, robotType);
    maxJointVelocities.fill(20.0F);
    maxJointAccelerations.fill(100.0F);
    softwareMinMax.fill({-100.0F, 100.0F});
    accLin = 1000.0;
    accLinInc = 2000.0;

    // Until converted below, softwareMinMax holds the limits as configured (user values).
    ReadIniFile(robotIniPath);

    int const logged = m_Rotational ? 6 : std::min(jointCount, static_cast<int>(MAX_JOINTS));
    for (int j = 0; j < logged; ++j) {
        auto const i = static_cast<std::size_t>(j);
        Log::instance().addInternal(
            Logging::INFO, "   Joint %d: Min %.1lf Max %.1lf MaxVel %.1lf JointOffset %.1lf JointDirection %.1lf", j,
            static_cast<double>(softwareMinMax[i][0]), static_cast<double>(softwareMinMax[i][1]),
            static_cast<double>(maxJointVelocities[i]), static_cast<double>(brandTrafoJointOffsets[i]),
            static_cast<double>(brandTrafoJointDirections[i]));
    }
    for (int k = 0; k < externalAxisCount && k < 3; ++k) {
        auto const i = static_cast<std::size_t>(6 + k);
        Log::instance().addInternal(
            Logging::INFO, "   ExtJoint %d: Min %.1lf Max %.1lf MaxVel %.1lf JointOffset %.1lf JointDirection %.1lf", k,
            static_cast<double>(softwareMinMax[i][0]), static_cast<double>(softwareMinMax[i][1]),
            static_cast<double>(maxJointVelocities[i]), static_cast<double>(brandTrafoJointOffsets[i]),
            static_cast<double>(brandTrafoJointDirections[i]));
    }
    LimitArray const userLimits = softwareMinMax;
    SetMinMaxValues(userLimits);
    Log::addInfo(" ");
}

void RobotKinematicSeparateJoints::ReadIniFile(std::string const& robotIniPath)
{
    std::string const& prefix = kinematicType;
    auto const fail = [this](RobotIniReader::Failure const& failure) { FailReading(failure.logLine, failure.reason); };
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* robot = nullptr;
    if (auto const failure = RobotIniReader::Open(prefix, robotIniPath, document, robot, NOT_CORRECT)) {
        fail(*failure);
        return;
    }
    tinyxml2::XMLElement const* bus = robot->FirstChildElement("BusConfiguration");
    if (bus == nullptr) {
        fail(RobotIniReader::MissingLine(prefix, "BusConfiguration", "59 Robot Ini not complete"));
        return;
    }
    tinyxml2::XMLElement const* jointsLine = bus->FirstChildElement("Joints");
    if (jointsLine == nullptr) {
        fail(RobotIniReader::MissingLine(prefix, "Joints", "60 Robot Ini not complete"));
        return;
    }
    unsigned count = static_cast<unsigned>(jointCount);
    jointsLine->QueryUnsignedAttribute("NrOfJoints", &count);
    if (count > MAX_JOINTS) {
        FailInvalidValue(prefix + ": ", "NrOfJoints " + std::to_string(count) + " in line Joints is more than " +
                                            std::to_string(MAX_JOINTS));
        return;
    }
    jointCount = static_cast<int>(count);

    tinyxml2::XMLElement const* limitsLine = robot->FirstChildElement("SoftwareMinMax");
    if (limitsLine == nullptr) {
        fail(RobotIniReader::MissingLine(prefix, "SoftwareMinMax", "55 Robot Ini not complete"));
        return;
    }
    auto const read = [&](tinyxml2::XMLElement const* line, char const* attribute, ValueRule rule, float& target) {
        return ReadValue(line, attribute, rule, target, prefix + ": ");
    };
    if (!RobotIniReader::ReadLimits(limitsLine, FILE_JOINTS, softwareMinMax, read)) {
        return;
    }
    ReadIniFileVelocities(robot);
}

} // namespace Corvane::Kinematic
