#include "kinematics/RobotKinematicCartesian1Axis.h"

#include <cmath>

#include <tinyxml2.h>

#include "foundation/Log.h"
#include "kinematics/RobotKinematicCartesian3Axis.h"

namespace Corvane::Kinematic {

namespace {

using Gantry = RobotKinematicCartesian3Axis;

constexpr double DEG_PER_RAD = 57.29577951308232;

} // namespace

RobotKinematicCartesian1Axis::RobotKinematicCartesian1Axis()
{
    kinematicType = KIN_TYPE_CONSTANT;
    jointCount = 3;
    Gantry::SetGantryPresets(*this);
    // The preset directions are independent: their matrices are ready for
    // use before (or without) Init.
    m_DirectionMatrix = DataTypes::Matrix44(m_AxisDirection[0], m_AxisDirection[1], m_AxisDirection[2], {});
    m_DirectionMatrixInverse = m_DirectionMatrix.Inverse();
}

std::unique_ptr<RobotKinematic> RobotKinematicCartesian1Axis::clone() const
{
    return std::unique_ptr<RobotKinematic>(new RobotKinematicCartesian1Axis(*this));
}

void RobotKinematicCartesian1Axis::Init(std::string const& name, std::string const& type,
                                        std::string const& robotIniPath, int setting)
{
    RobotKinematic::Init(name, type, robotIniPath, setting);
    Log::addInfo(" ");
    Log::instance().addInternal(Logging::INFO, "RKCartesian %s / %s  - Kinematic Data: ", robotName, robotType);

    bool const complete = ReadIniFile(robotIniPath);

    m_DirectionMatrix = DataTypes::Matrix44(m_AxisDirection[0], m_AxisDirection[1], m_AxisDirection[2], {});
    Gantry::InvertDirections(m_DirectionMatrix, m_DirectionMatrixInverse, PREFIX, complete);

    for (int a = 0; a < 3; ++a) {
        Gantry::LogAxis(a + 1, m_AxisDirection[static_cast<std::size_t>(a)], m_AxisLength[static_cast<std::size_t>(a)]);
    }
    Log::instance().addInternal(Logging::INFO, "   Offset: %.1lf, %.1lf, %.1lf", static_cast<double>(m_GantryOffset.x),
                                static_cast<double>(m_GantryOffset.y), static_cast<double>(m_GantryOffset.z));
    Log::addInfo(m_FourthAxis ? "Fourth Axis is available" : "Fourth Axis is NOT available");
    Gantry::LogJoints(*this);
    SetMinMaxValues(softwareMinMax);
    Log::addInfo(" ");
}

bool RobotKinematicCartesian1Axis::ReadIniFile(std::string const& robotIniPath)
{
    tinyxml2::XMLDocument document;
    auto* robot = Gantry::OpenRobotIni(document, robotIniPath, PREFIX, PREFIX);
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
    Gantry::ReadDirection(kinematic, "dirA1", m_AxisDirection[0]);
    Gantry::ReadDirection(kinematic, "dirA2", m_AxisDirection[1]);
    Gantry::ReadDirection(kinematic, "dirA3", m_AxisDirection[2]);
    return Gantry::ReadLimitsAndVelocities(*this, robot, PREFIX, m_FourthAxis ? 4 : 3);
}

void RobotKinematicCartesian1Axis::SetJoints(JointArray const& userJoints, bool checkLimits)
{
    JointArray const q = ToModelJoints(userJoints);
    if (checkLimits) {
        CheckJoints(q);
    }
    DataTypes::Vector3 const flangePoint = (m_AxisDirection[0] * q[0] + m_GantryOffset) + m_AxisDirection[1] * q[1] +
                                           m_AxisDirection[2] * q[2];
    DataTypes::Matrix44 flange = Gantry::DownwardRotation(m_FourthAxis, q[3]);
    flange.SetTranslation(flangePoint);
    DataTypes::Matrix44 const pose = tool.tcp * flange;
    if (checkLimits) {
        CheckVirtualBox(pose.GetTranslation(), position.GetTranslation());
    }
    StoreJoints(q);
    position = pose;
}

void RobotKinematicCartesian1Axis::SetPosition(DataTypes::Matrix44 const& pose, JointArray& /*userJoints*/)
{
    CheckVirtualBox(pose.GetTranslation(), position.GetTranslation());
    JointArray q{};
    DataTypes::Matrix44 const flange = tool.tcpInverse * pose;
    DataTypes::Vector3 const axes = m_DirectionMatrixInverse * (flange.GetTranslation() - m_GantryOffset);
    q[0] = axes.x;
    q[1] = axes.y;
    q[2] = axes.z;
    if (m_FourthAxis) {
        // From the flange's orientation, so that a tool turned about Z does
        // not turn the fourth axis by its own angle.
        q[3] = static_cast<float>(-std::atan2(static_cast<double>(flange(1, 0)), static_cast<double>(flange(0, 0))) *
                                  DEG_PER_RAD);
    }
    CheckJoints(q);
    position = Gantry::TcpPose(tool, Gantry::DownwardRotation(m_FourthAxis, q[3]), pose.GetTranslation());
    StoreJoints(q);
}

void RobotKinematicCartesian1Axis::UpdateConfigurationFile(tinyxml2::XMLDocument* /*document*/,
                                                           tinyxml2::XMLElement* robotElement)
{
    Gantry::WriteLimits(*this, robotElement, PREFIX, m_FourthAxis ? 4 : 3);
}

} // namespace Corvane::Kinematic
