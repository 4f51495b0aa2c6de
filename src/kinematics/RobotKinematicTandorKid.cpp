/*
 * Computes the tool pose of a five-joint arm by chaining one transform per link, and loads the
 * arm's dimensions and limits from the robot configuration file. Init sets presets, reads the file
 * over them, then has the limits converted and logged. After that, SetJoints is the working path:
 * it converts user joints to model joints, runs ForwardKin through FlangeTransform and the tool
 * offset, and stores joints and pose together. Cartesian targets are ignored, so nothing here
 * solves for joints.
 */
#include "kinematics/RobotKinematicTandorKid.h"

#include <algorithm>

#include <tinyxml2.h>

#include "foundation/Log.h"
#include "kinematics/ArmIniReader.h"

namespace Corvane::Kinematic {

namespace {

constexpr char const* TANDOR_KID_TYPE = "RobotKinematicTandorKid";

// One link as [Rot(axis, degrees) | (0, 0, length)]. The offset is not turned by the link's own
// angle; the angle only changes the direction of the links after it.
DataTypes::Matrix44 TandorKidLink(DataTypes::Matrix44::Axis axis, double degrees, float length)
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
    // These are model values in degrees, the same form SetJoints stores. Only the third joint
    // starts with a non-zero offset.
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

// Multiplies from the flange back to the base, which gives M1 M2 M3 M4 M5 M6 in ordinary algebra;
// changing the order of the lines changes the arm. With the default lengths and all joints at 0,
// the flange is 122.15 + 76.3 + 350 + 45 + 0 + 80 = 673.45 mm up. With only model[1] at 90, the
// height is lz0 + lz1 = 198.45 and the remaining 475 mm lie horizontally.
DataTypes::Matrix44 RobotKinematicTandorKid::FlangeTransform(Geometry const& geometry, JointArray const& model)
{
    using DataTypes::Matrix44;
    Matrix44 last;
    last.SetTranslation(0.0F, 0.0F, geometry.lz5);
    // Formed from the flange end: a * b is b.a of ordinary algebra.
    Matrix44 flange = last * TandorKidLink(Matrix44::Z, model[4], geometry.lz4);
    flange = flange * TandorKidLink(Matrix44::Y, model[3], geometry.lz3);
    flange = flange * TandorKidLink(Matrix44::Z, model[2], geometry.lz2);
    flange = flange * TandorKidLink(Matrix44::Y, model[1], geometry.lz1);
    return flange * TandorKidLink(Matrix44::Z, model[0], geometry.lz0);
}

void RobotKinematicTandorKid::ForwardKin(JointArray const& model, DataTypes::Matrix44& pose) const
{
    // The tool stands on the left because of the reversed product: in ordinary algebra this is
    // flange times tcp, so the tool offset is applied in the flange's frame.
    pose = tool.tcp * FlangeTransform(GetGeometry(), model);
}

void RobotKinematicTandorKid::SetJoints(JointArray const& userJoints, bool checkLimits)
{
    JointArray const model = CheckedModelJoints(userJoints, checkLimits);
    // The new pose is built in a local variable so that the box check can compare it with the last
    // accepted position. joints and position are assigned only after both checks, so they still
    // match each other if one throws.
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
    LogKinematicHeader("RKTandorKid");

    // A preset pose, not one computed from joints. It serves as the previous position in the first
    // box check, until SetJoints replaces it.
    position = DataTypes::Matrix44();
    position.SetTranslation(400.0F, 50.0F, 300.0F);
    maxJointVelocities.fill(20.0F);
    maxJointAccelerations.fill(100.0F);
    softwareMinMax.fill({-150.0F, 150.0F});
    accLin = 1000.0;
    accLinInc = 2000.0;

    // Until converted below, softwareMinMax holds the limits as configured (user values).
    ReadIniFile(robotIniPath);

    // Must follow ReadIniFile, since it converts the configured limits in place; values read
    // afterwards would stay in user form.
    LogJointsAndTakeLimits(std::min(jointCount, 6), JointLineFormat::Plain);
    Log::instance().addInternal(Logging::INFO,
                                "   Joint length: lz0 %.1lf, lz1 %.1lf, lz2 %.1lf, lz3 %.1lf, lz4 %.1lf, lz5 %.1lf",
                                static_cast<double>(lz0), static_cast<double>(lz1), static_cast<double>(lz2),
                                static_cast<double>(lz3), static_cast<double>(lz4), static_cast<double>(lz5));
    Log::addInfo("");
}

void RobotKinematicTandorKid::ReadIniFile(std::string const& robotIniPath)
{
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* robot = OpenRobotIniFile(TANDOR_KID_TYPE, robotIniPath, document, "52 Robot Ini not correct");
    if (robot == nullptr) {
        return;
    }

    // From here on each problem is reported and the next line still read.
    auto const report = [this](std::string const& problem) {
        // The readers return their problem as text, and an empty string means success, so only
        // real problems reach FailReading.
        if (!problem.empty()) {
            FailReading(std::string(TANDOR_KID_TYPE) + ": " + problem, "52 Robot Ini not correct");
        }
    };
    using Rule = ArmIniReader::Rule;
    if (auto const* kinematic = RequireLine(*robot, TANDOR_KID_TYPE, "Kinematic", "54 Robot Ini not complete")) {
        report(ArmIniReader::Read(*kinematic,
                                  {{"lz0", Rule::NonNegative, &lz0},
                                   {"lz1", Rule::NonNegative, &lz1},
                                   {"lz2", Rule::NonNegative, &lz2},
                                   {"lz3", Rule::NonNegative, &lz3},
                                   {"lz4", Rule::NonNegative, &lz4},
                                   {"lz5", Rule::NonNegative, &lz5}}));
    }
    if (auto const* limits = RequireLine(*robot, TANDOR_KID_TYPE, "SoftwareMinMax", "55 Robot Ini not complete")) {
        report(ArmIniReader::ReadLimits(*limits, jointCount, softwareMinMax));
    }
    // Runs even if the Kinematic or SoftwareMinMax line was missing, as long as the failure
    // handling returns.
    ReadIniFileVelocities(robot);
    if (auto const* manufacturer =
            RequireLine(*robot, TANDOR_KID_TYPE, "ManufacturerJointConfig", "58 Robot Ini not complete")) {
        report(ArmIniReader::ReadJointConfig(*manufacturer, jointCount, *this));
    }
}

} // namespace Corvane::Kinematic
