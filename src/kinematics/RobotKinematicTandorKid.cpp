#include "kinematics/RobotKinematicTandorKid.h"

#include <tinyxml2.h>

#include "foundation/Log.h"
#include "kinematics/ArmIniReader.h"

namespace Corvane::Kinematic {

namespace {

constexpr char const* TYPE = "RobotKinematicTandorKid";

DataTypes::Matrix44 Link(DataTypes::Matrix44::Axis axis, double degrees, float length)
{
    DataTypes::Matrix44 link;
    link.SetRotationDeg(axis, degrees);
    link.SetTranslation(0.0F, 0.0F, length);
    return link;
}

} // namespace

RobotKinematicTandorKid::RobotKinematicTandorKid()
{
    kinematicType = "RobotKinematicTandorKid";
    jointCount = 5;
    zOffset = 0.0F;
    joints = {0.0F, 30.0F, 40.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F};
    brandTrafoJointOffsets = {0.0F, 0.0F, 90.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F};
    brandTrafoJointDirections.fill(1.0F);
}

std::unique_ptr<RobotKinematic> RobotKinematicTandorKid::clone() const
{
    return std::make_unique<RobotKinematicTandorKid>(*this);
}

RobotKinematicTandorKid::Geometry RobotKinematicTandorKid::GetGeometry() const
{
    return {lz0, lz1, lz2, lz3, lz4, lz5};
}

DataTypes::Matrix44 RobotKinematicTandorKid::FlangeTransform(Geometry const& geometry, JointArray const& model)
{
    using DataTypes::Matrix44;
    Matrix44 last;
    last.SetTranslation(0.0F, 0.0F, geometry.lz5);
    // Formed from the flange end: a * b is b.a of ordinary algebra.
    Matrix44 flange = last * Link(Matrix44::Z, model[4], geometry.lz4);
    flange = flange * Link(Matrix44::Y, model[3], geometry.lz3);
    flange = flange * Link(Matrix44::Z, model[2], geometry.lz2);
    flange = flange * Link(Matrix44::Y, model[1], geometry.lz1);
    return flange * Link(Matrix44::Z, model[0], geometry.lz0);
}

void RobotKinematicTandorKid::ForwardKin(JointArray const& model, DataTypes::Matrix44& pose) const
{
    pose = tool.tcp * FlangeTransform(GetGeometry(), model);
}

void RobotKinematicTandorKid::SetJoints(JointArray const& userJoints, bool checkLimits)
{
    JointArray const model = ToModelJoints(userJoints);
    if (checkLimits) {
        CheckJoints(model);
    }
    DataTypes::Matrix44 pose;
    ForwardKin(model, pose);
    if (checkLimits) {
        CheckVirtualBox(pose.GetTranslation(), position.GetTranslation());
    }
    joints = model;
    position = pose;
}

void RobotKinematicTandorKid::SetPosition(DataTypes::Matrix44 const& /*target*/, JointArray& /*userJoints*/) {}

void RobotKinematicTandorKid::Init(std::string const& name, std::string const& type, std::string const& robotIniPath,
                                   int setting)
{
    RobotKinematic::Init(name, type, robotIniPath, setting);
    Log::addInfo("");
    Log::instance().addInternal(Logging::INFO, "RKTandorKid %s / %s  - Kinematic Data: ", robotName, robotType);

    position = DataTypes::Matrix44();
    position.SetTranslation(400.0F, 50.0F, 300.0F);
    maxJointVelocities.fill(20.0F);
    maxJointAccelerations.fill(100.0F);
    softwareMinMax.fill({-150.0F, 150.0F});
    accLin = 1000.0;
    accLinInc = 2000.0;

    // Until converted below, softwareMinMax holds the limits as configured (user values).
    ReadIniFile(robotIniPath);

    ArmIniReader::LogJoints(*this);
    LimitArray const userLimits = softwareMinMax;
    SetMinMaxValues(userLimits);
    Log::instance().addInternal(Logging::INFO,
                                "   Joint length: lz0 %.1lf, lz1 %.1lf, lz2 %.1lf, lz3 %.1lf, lz4 %.1lf, lz5 %.1lf",
                                static_cast<double>(lz0), static_cast<double>(lz1), static_cast<double>(lz2),
                                static_cast<double>(lz3), static_cast<double>(lz4), static_cast<double>(lz5));
    Log::addInfo("");
}

void RobotKinematicTandorKid::ReadIniFile(std::string const& robotIniPath)
{
    std::string const type = TYPE;
    if (!IsFileReadable(robotIniPath)) {
        FailReading(type + ": could not find robot ini file: " + robotIniPath, "51 Robot Ini not found");
        return;
    }
    tinyxml2::XMLDocument document;
    if (document.LoadFile(robotIniPath.c_str()) != tinyxml2::XML_SUCCESS) {
        FailReading(type + ": could not read robot ini file correctly: " + robotIniPath, "52 Robot Ini not correct");
        return;
    }
    tinyxml2::XMLElement* robot = document.FirstChildElement("Robot");
    if (robot == nullptr) {
        FailReading(type + ": line Robot not found in robot ini file!", "53 Robot Ini not complete");
        return;
    }

    // From here on each problem is reported and the next line still read.
    auto const report = [&](std::string const& problem) {
        if (!problem.empty()) {
            FailReading(type + ": " + problem, "52 Robot Ini not correct");
        }
    };
    using Rule = ArmIniReader::Rule;
    if (tinyxml2::XMLElement const* kinematic = robot->FirstChildElement("Kinematic")) {
        report(ArmIniReader::Read(*kinematic, {{"lz0", Rule::NonNegative, &lz0},
                                               {"lz1", Rule::NonNegative, &lz1},
                                               {"lz2", Rule::NonNegative, &lz2},
                                               {"lz3", Rule::NonNegative, &lz3},
                                               {"lz4", Rule::NonNegative, &lz4},
                                               {"lz5", Rule::NonNegative, &lz5}}));
    } else {
        FailReading(type + ": line Kinematic not found in robot ini file!", "54 Robot Ini not complete");
    }
    if (tinyxml2::XMLElement const* limits = robot->FirstChildElement("SoftwareMinMax")) {
        report(ArmIniReader::ReadLimits(*limits, jointCount, softwareMinMax));
    } else {
        FailReading(type + ": line SoftwareMinMax not found in robot ini file!", "55 Robot Ini not complete");
    }
    ReadIniFileVelocities(robot);
    if (tinyxml2::XMLElement const* manufacturer = robot->FirstChildElement("ManufacturerJointConfig")) {
        report(ArmIniReader::ReadJointConfig(*manufacturer, jointCount, *this));
    } else {
        FailReading(type + ": line ManufacturerJointConfig not found in robot ini file!", "58 Robot Ini not complete");
    }
}

} // namespace Corvane::Kinematic
