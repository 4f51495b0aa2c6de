#include "kinematics/RobotKinematicCartesian3Axis.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <tinyxml2.h>

#include "foundation/Log.h"

namespace Corvane::Kinematic {

namespace {

constexpr double DEG_PER_RAD = 57.29577951308232;

} // namespace

RobotKinematicCartesian3Axis::RobotKinematicCartesian3Axis()
{
    kinematicType = KIN_TYPE_CONSTANT;
    jointCount = 3;
    SetGantryPresets(*this);
    // The preset directions are independent: their matrices are ready for
    // use before (or without) Init.
    m_DirectionMatrix = DataTypes::Matrix44(m_AxisDirection[0], m_AxisDirection[1], m_AxisDirection[2], {});
    m_DirectionMatrixInverse = m_DirectionMatrix.Inverse();
}

std::unique_ptr<RobotKinematic> RobotKinematicCartesian3Axis::clone() const
{
    return std::unique_ptr<RobotKinematic>(new RobotKinematicCartesian3Axis(*this));
}

void RobotKinematicCartesian3Axis::Init(std::string const& name, std::string const& type,
                                        std::string const& robotIniPath, int setting)
{
    RobotKinematic::Init(name, type, robotIniPath, setting);
    Log::addInfo(" ");
    Log::instance().addInternal(Logging::INFO, "RKCartesian %s / %s  - Kinematic Data: ", robotName, robotType);

    bool const complete = ReadIniFile(robotIniPath);

    m_DirectionMatrix = DataTypes::Matrix44(m_AxisDirection[0], m_AxisDirection[1], m_AxisDirection[2], {});
    InvertDirections(m_DirectionMatrix, m_DirectionMatrixInverse, PREFIX, complete);

    for (int a = 0; a < 3; ++a) {
        LogAxis(a + 1, m_AxisDirection[static_cast<std::size_t>(a)], m_AxisLength[static_cast<std::size_t>(a)]);
    }
    Log::instance().addInternal(Logging::INFO, "   Offset: %.1lf, %.1lf, %.1lf", static_cast<double>(m_GantryOffset.x),
                                static_cast<double>(m_GantryOffset.y), static_cast<double>(m_GantryOffset.z));
    Log::addInfo(m_FourthAxis ? "Fourth Axis is available" : "Fourth Axis is NOT available");
    LogJoints(*this);
    SetMinMaxValues(softwareMinMax);
    Log::addInfo(" ");
}

bool RobotKinematicCartesian3Axis::ReadIniFile(std::string const& robotIniPath)
{
    tinyxml2::XMLDocument document;
    auto* robot = OpenRobotIni(document, robotIniPath, PREFIX, PREFIX);
    if (robot == nullptr) {
        return false;
    }
    auto const* kinematic = robot->FirstChildElement("Kinematic");
    if (kinematic->Attribute("FourthAxis") != nullptr) {
        kinematic->QueryBoolAttribute("FourthAxis", &m_FourthAxis);
        if (m_FourthAxis) {
            jointCount = 4;
        }
    }
    kinematic->QueryFloatAttribute("lx", &m_AxisLength[0]);
    kinematic->QueryFloatAttribute("ly", &m_AxisLength[1]);
    kinematic->QueryFloatAttribute("lz", &m_AxisLength[2]);
    kinematic->QueryFloatAttribute("xOffset", &m_GantryOffset.x);
    kinematic->QueryFloatAttribute("yOffset", &m_GantryOffset.y);
    kinematic->QueryFloatAttribute("zOffset", &m_GantryOffset.z);
    ReadDirection(kinematic, "dirA1", m_AxisDirection[0]);
    ReadDirection(kinematic, "dirA2", m_AxisDirection[1]);
    ReadDirection(kinematic, "dirA3", m_AxisDirection[2]);
    return ReadLimitsAndVelocities(*this, robot, PREFIX, m_FourthAxis ? 4 : 3);
}

void RobotKinematicCartesian3Axis::SetJoints(JointArray const& userJoints, bool checkLimits)
{
    JointArray const q = ToModelJoints(userJoints);
    if (checkLimits) {
        CheckJoints(q);
    }
    DataTypes::Vector3 const flangePoint = (m_AxisDirection[0] * q[0] + m_GantryOffset) + m_AxisDirection[1] * q[1] +
                                           m_AxisDirection[2] * q[2];
    DataTypes::Matrix44 flange = DownwardRotation(m_FourthAxis, q[3]);
    flange.SetTranslation(flangePoint);
    DataTypes::Matrix44 pose = tool.tcp * flange;
    AddLinearAxisPositionOffset(q, pose);
    if (checkLimits) {
        // The box holds the TCP as the robot master sees it: tool and linear
        // axes included, as in position.
        CheckVirtualBox(pose.GetTranslation(), position.GetTranslation());
    }
    StoreJoints(q);
    position = pose;
}

void RobotKinematicCartesian3Axis::SetPosition(DataTypes::Matrix44 const& pose, JointArray& userJoints)
{
    CheckVirtualBox(pose.GetTranslation(), position.GetTranslation());
    JointArray q{};
    DataTypes::Matrix44 flange = tool.tcpInverse * pose;
    SubtractLinearAxisPositionOffset(userJoints, flange);
    DataTypes::Vector3 const axes = m_DirectionMatrixInverse * (flange.GetTranslation() - m_GantryOffset);
    q[0] = axes.x;
    q[1] = axes.y;
    q[2] = axes.z;
    q[6] = userJoints[6];
    q[7] = userJoints[7];
    q[8] = userJoints[8];
    if (m_FourthAxis) {
        // From the flange's orientation, so that a tool turned about Z does
        // not turn the fourth axis by its own angle.
        q[3] = static_cast<float>(-std::atan2(static_cast<double>(flange(1, 0)), static_cast<double>(flange(0, 0))) *
                                  DEG_PER_RAD);
    }
    CheckJoints(q);
    position = TcpPose(tool, DownwardRotation(m_FourthAxis, q[3]), pose.GetTranslation());
    StoreJoints(q);
}

void RobotKinematicCartesian3Axis::UpdateConfigurationFile(tinyxml2::XMLDocument* /*document*/,
                                                           tinyxml2::XMLElement* robotElement)
{
    WriteLimits(*this, robotElement, PREFIX, m_FourthAxis ? 4 : 3);
}

void RobotKinematicCartesian3Axis::SetGantryPresets(RobotKinematic& kinematic)
{
    kinematic.softwareMinMax[0] = {-5.0F, 500.0F};
    kinematic.softwareMinMax[1] = {-5.0F, 500.0F};
    kinematic.softwareMinMax[2] = {-5.0F, 300.0F};
    kinematic.softwareMinMax[3] = {-179.5F, 179.5F};
    for (std::size_t j = 6; j < 9; ++j) {
        kinematic.softwareMinMax[j] = {-179.5F, 179.5F};
    }
    kinematic.maxJointVelocities.fill(100.0F);
    kinematic.maxJointAccelerations.fill(100.0F);
    kinematic.maxJointAccelerationIncs.fill(100.0F);
    kinematic.accLin = 1000.0;
    kinematic.accLinInc = 2000.0;
    kinematic.zOffset = 0.0F;
}

tinyxml2::XMLElement* RobotKinematicCartesian3Axis::OpenRobotIni(tinyxml2::XMLDocument& document,
                                                                 std::string const& robotIniPath,
                                                                 std::string const& prefix,
                                                                 std::string const& notFoundPrefix)
{
    if (!IsFileReadable(robotIniPath)) {
        FailReading(notFoundPrefix + "could not find robot ini file: " + robotIniPath, "51 Robot Ini not found");
        return nullptr;
    }
    if (document.LoadFile(robotIniPath.c_str()) != tinyxml2::XML_SUCCESS) {
        FailReading(prefix + "could not read robot ini file correctly: " + robotIniPath, "52 Robot Ini not correct");
        return nullptr;
    }
    auto* robot = document.FirstChildElement("Robot");
    if (robot == nullptr) {
        FailReading(prefix + "line Robot not found in robot ini file!", "53 Robot Ini not complete");
        return nullptr;
    }
    if (robot->FirstChildElement("Kinematic") == nullptr) {
        FailReading(prefix + "line Kinematic not found in robot ini file!", "54 Robot Ini not complete");
        return nullptr;
    }
    return robot;
}

void RobotKinematicCartesian3Axis::ReadDirection(tinyxml2::XMLElement const* kinematicLine, char const* name,
                                                 DataTypes::Vector3& direction)
{
    if (char const* text = kinematicLine->Attribute(name)) {
        // sscanf stores the components it converts and leaves the others.
        (void)std::sscanf(text, "%f %f %f", &direction.x, &direction.y, &direction.z);
    }
}

bool RobotKinematicCartesian3Axis::ReadLimitsAndVelocities(RobotKinematic& kinematic, tinyxml2::XMLElement* robot,
                                                           std::string const& prefix, int count)
{
    auto const* limits = robot->FirstChildElement("SoftwareMinMax");
    if (limits == nullptr) {
        FailReading(prefix + "line SoftwareMinMax not found in robot ini file!", "55 Robot Ini not complete");
        return false;
    }
    for (int j = 0; j < count; ++j) {
        std::string const axis = "A" + std::to_string(j + 1);
        auto& limit = kinematic.softwareMinMax[static_cast<std::size_t>(j)];
        limits->QueryFloatAttribute((axis + "Min").c_str(), &limit[0]);
        limits->QueryFloatAttribute((axis + "Max").c_str(), &limit[1]);
    }
    kinematic.ReadIniFileVelocities(robot);
    return true;
}

bool RobotKinematicCartesian3Axis::InvertDirections(DataTypes::Matrix44 const& matrix, DataTypes::Matrix44& inverse,
                                                    std::string const& prefix, bool reportFailure)
{
    try {
        inverse = matrix.Inverse();
        return true;
    } catch (std::runtime_error const& error) {
        std::string const line = prefix + "axis directions do not span the workspace (" + error.what() + ")";
        if (reportFailure) {
            FailReading(line, "52 Robot Ini axis directions not valid");
        } else {
            Log::addFatal(line);
        }
        return false;
    }
}

void RobotKinematicCartesian3Axis::LogAxis(int number, DataTypes::Vector3 const& direction, float length)
{
    Log::instance().addInternal(Logging::INFO, "   Linear Axis %d:  Dir %.1lf, %.1lf, %.1lf   Length: %.1lf", number,
                                static_cast<double>(direction.x), static_cast<double>(direction.y),
                                static_cast<double>(direction.z), static_cast<double>(length));
}

void RobotKinematicCartesian3Axis::LogJoints(RobotKinematic const& k)
{
    for (int j = 0; j < k.jointCount && j < 9; ++j) {
        auto const i = static_cast<std::size_t>(j);
        Log::instance().addInternal(Logging::INFO,
                                    "   Joint %d:  Min %.1lf  Max %.1lf   MaxVel %.1lf   MaxAcc %.1lf   JointOffset "
                                    "%.1lf   JointDirection %.1lf",
                                    j, static_cast<double>(k.softwareMinMax[i][0]),
                                    static_cast<double>(k.softwareMinMax[i][1]),
                                    static_cast<double>(k.maxJointVelocities[i]),
                                    static_cast<double>(k.maxJointAccelerations[i]),
                                    static_cast<double>(k.brandTrafoJointOffsets[i]),
                                    static_cast<double>(k.brandTrafoJointDirections[i]));
    }
    for (int j = 0; j < k.externalAxisCount && j < 3; ++j) {
        auto const i = static_cast<std::size_t>(6 + j);
        Log::instance().addInternal(Logging::INFO,
                                    "   ExtJoint %d: Min %.1lf Max %.1lf MaxVel %.1lf JointOffset %.1lf JointDirection "
                                    "%.1lf",
                                    j, static_cast<double>(k.softwareMinMax[i][0]),
                                    static_cast<double>(k.softwareMinMax[i][1]),
                                    static_cast<double>(k.maxJointVelocities[i]),
                                    static_cast<double>(k.brandTrafoJointOffsets[i]),
                                    static_cast<double>(k.brandTrafoJointDirections[i]));
    }
}

void RobotKinematicCartesian3Axis::WriteLimits(RobotKinematic const& kinematic, tinyxml2::XMLElement* robotElement,
                                               std::string const& prefix, int count)
{
    auto* limits = robotElement == nullptr ? nullptr : robotElement->FirstChildElement("SoftwareMinMax");
    if (limits == nullptr) {
        Log::addError(prefix + "line SoftwareMinMax not found in robot configuration file!");
        return;
    }
    for (int j = 0; j < count; ++j) {
        std::string const axis = "A" + std::to_string(j + 1);
        auto const& limit = kinematic.softwareMinMax[static_cast<std::size_t>(j)];
        limits->SetAttribute((axis + "Min").c_str(), limit[0]);
        limits->SetAttribute((axis + "Max").c_str(), limit[1]);
    }
}

DataTypes::Matrix44 RobotKinematicCartesian3Axis::DownwardRotation(bool fourthAxis, float a4)
{
    DataTypes::Matrix44 rotation;
    if (fourthAxis) {
        rotation.SetRotationABCDeg(-static_cast<double>(a4), 0.0, 180.0);
    } else {
        rotation(1, 1) = -1.0F;
        rotation(2, 2) = -1.0F;
    }
    return rotation;
}

DataTypes::Matrix44 RobotKinematicCartesian3Axis::TcpPose(Tool const& tool, DataTypes::Matrix44 const& flangeRotation,
                                                          DataTypes::Vector3 const& translation)
{
    DataTypes::Matrix44 pose = tool.tcp * flangeRotation;
    pose.SetTranslation(translation);
    return pose;
}

} // namespace Corvane::Kinematic
