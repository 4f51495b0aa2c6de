#include "kinematics/RobotKinematicCartesian2AxisPlane.h"

#include <tinyxml2.h>

#include "foundation/Log.h"
#include "kinematics/RobotKinematicCartesian3Axis.h"

namespace Corvane::Kinematic {

namespace {

using Gantry = RobotKinematicCartesian3Axis;

// The world coordinate that SetPosition does not control.
constexpr int FREE_COORDINATE = 2;
// Whether the component along the fixed column reaches the joint checks.
constexpr bool CHECK_FIXED_COMPONENT = true;

DataTypes::Matrix44 FlangeRotation() { return DataTypes::Matrix44(); }

} // namespace

RobotKinematicCartesian2AxisPlane::RobotKinematicCartesian2AxisPlane()
{
    kinematicType = KIN_TYPE_CONSTANT;
    jointCount = 2;
    Gantry::SetGantryPresets(*this);
}

std::unique_ptr<RobotKinematic> RobotKinematicCartesian2AxisPlane::clone() const
{
    return std::unique_ptr<RobotKinematic>(new RobotKinematicCartesian2AxisPlane(*this));
}

void RobotKinematicCartesian2AxisPlane::Init(std::string const& name, std::string const& type,
                                        std::string const& robotIniPath, int setting)
{
    RobotKinematic::Init(name, type, robotIniPath, setting);
    Log::addInfo(" ");
    Log::instance().addInternal(Logging::INFO, "RKCartesianFlat %s / %s  - Kinematic Data: ", robotName, robotType);

    bool const complete = ReadIniFile(robotIniPath);

    m_DirectionMatrix = DataTypes::Matrix44(m_AxisDirection[0], m_AxisDirection[1], FIXED_COLUMN, {});
    Gantry::InvertDirections(m_DirectionMatrix, m_DirectionMatrixInverse, PREFIX, complete);

    Gantry::LogAxis(1, m_AxisDirection[0], m_AxisLength[0]);
    Gantry::LogAxis(2, m_AxisDirection[1], m_AxisLength[1]);
    Gantry::LogJoints(*this);
    SetMinMaxValues(softwareMinMax);
    Log::addInfo(" ");
}

bool RobotKinematicCartesian2AxisPlane::ReadIniFile(std::string const& robotIniPath)
{
    tinyxml2::XMLDocument document;
    auto* robot = Gantry::OpenRobotIni(document, robotIniPath, PREFIX, PREFIX);
    if (robot == nullptr) {
        return false;
    }
    auto const* kinematic = robot->FirstChildElement("Kinematic");
    kinematic->QueryFloatAttribute("xOffset", &m_GantryOffset.x);
    kinematic->QueryFloatAttribute("yOffset", &m_GantryOffset.y);
    kinematic->QueryFloatAttribute("zOffset", &m_GantryOffset.z);
    kinematic->QueryFloatAttribute("lx", &m_AxisLength[0]);
    kinematic->QueryFloatAttribute("ly", &m_AxisLength[1]);
    kinematic->QueryFloatAttribute("lz", &m_AxisLength[2]);
    Gantry::ReadDirection(kinematic, "dirA1", m_AxisDirection[0]);
    Gantry::ReadDirection(kinematic, "dirA2", m_AxisDirection[1]);
    return Gantry::ReadLimitsAndVelocities(*this, robot, PREFIX, 3);
}

void RobotKinematicCartesian2AxisPlane::SetJoints(JointArray const& userJoints, bool checkLimits)
{
    JointArray const q = ToModelJoints(userJoints);
    if (checkLimits) {
        CheckJoints(q);
    }
    DataTypes::Vector3 const flangePoint = (m_AxisDirection[0] * q[0] + m_GantryOffset) + m_AxisDirection[1] * q[1];
    DataTypes::Matrix44 flange = FlangeRotation();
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

void RobotKinematicCartesian2AxisPlane::SetPosition(DataTypes::Matrix44 const& pose, JointArray& userJoints)
{
    CheckVirtualBox(pose.GetTranslation(), position.GetTranslation());
    JointArray q{};
    DataTypes::Matrix44 flange = tool.tcpInverse * pose;
    SubtractLinearAxisPositionOffset(userJoints, flange);
    DataTypes::Vector3 flangePoint = flange.GetTranslation();
    float const uncontrolled = flangePoint[FREE_COORDINATE];
    // The free coordinate of the flange is 0: the fixed column takes up
    // whatever the two axes leave there.
    flangePoint[FREE_COORDINATE] = 0.0F;
    DataTypes::Vector3 const axes = m_DirectionMatrixInverse * (flangePoint - m_GantryOffset);
    q[0] = axes.x;
    q[1] = axes.y;
    q[2] = CHECK_FIXED_COMPONENT ? axes.z : 0.0F;
    q[6] = userJoints[6];
    q[7] = userJoints[7];
    q[8] = userJoints[8];
    CheckJoints(q);
    DataTypes::Vector3 reached = pose.GetTranslation();
    reached[FREE_COORDINATE] -= uncontrolled;
    position = Gantry::TcpPose(tool, FlangeRotation(), reached);
    StoreJoints(q);
}

void RobotKinematicCartesian2AxisPlane::UpdateConfigurationFile(tinyxml2::XMLDocument* /*document*/,
                                                           tinyxml2::XMLElement* robotElement)
{
    Gantry::WriteLimits(*this, robotElement, PREFIX, 3);
}

} // namespace Corvane::Kinematic
