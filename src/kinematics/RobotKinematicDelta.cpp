#include "kinematics/RobotKinematicDelta.h"

#include <cmath>

#include "foundation/Log.h"
#include "kinematics/SphereIntersection.h"

namespace Corvane::Kinematic {

namespace {

constexpr double RAD_TO_DEG = 57.29577951308232;
constexpr float ARM_SPACING = 120.0F;

} // namespace

RobotKinematicDelta::RobotKinematicDelta()
{
    kinematicType = "RobotKinematicDelta";
    jointCount = 3;
    zOffset = 0.0F;
    for (std::size_t j = 0; j < 4; ++j) {
        joints[j] = 0.0F;
    }
}

std::unique_ptr<RobotKinematic> RobotKinematicDelta::clone() const
{
    return std::make_unique<RobotKinematicDelta>(*this);
}

RobotKinematicDelta::Geometry RobotKinematicDelta::GetGeometry() const
{
    return {m_BaseHeight,     m_BaseRadius,     m_UpperArmLength,  m_LowerArmLength,
            m_EffectorRadius, m_EffectorHeight, m_MaxLinkageAngle, m_ReachMargin};
}

// ---------------------------------------------------------------------------
// Pure formulas

DataTypes::Vector3 RobotKinematicDelta::InArmFrame(DataTypes::Vector3 const& p, int arm)
{
    DataTypes::Vector3 turned = p;
    if (arm != 0) {
        turned.RotateZDeg(ARM_SPACING * static_cast<float>(arm));
    }
    return turned;
}

DataTypes::Vector3 RobotKinematicDelta::Elbow(Geometry const& g, float angle)
{
    double const t = angle / RAD_TO_DEG;
    double const l1 = g.upperArmLength;
    return {static_cast<float>(g.baseRadius + l1 * std::cos(t)), 0.0F,
            static_cast<float>(g.baseHeight + l1 * std::sin(t))};
}

DataTypes::Vector3 RobotKinematicDelta::BallJoint(Geometry const& g, DataTypes::Vector3 const& p)
{
    return {p.x + g.effectorRadius, p.y, p.z - g.effectorHeight};
}

KinematicState RobotKinematicDelta::SolveForward(Geometry const& g, JointArray const& modelJoints,
                                                 DataTypes::Vector3& flangePoint)
{
    // The flange point lies at L2 from each elbow moved back by the ball
    // joint's offset; that centre is seen by arm i, so it is turned back.
    std::array<DataTypes::Vector3, 3> centres;
    for (int i = 0; i < 3; ++i) {
        DataTypes::Vector3 const elbow = Elbow(g, modelJoints[static_cast<std::size_t>(i)]);
        DataTypes::Vector3 centre{elbow.x - g.effectorRadius, 0.0F, elbow.z + g.effectorHeight};
        if (i != 0) {
            centre.RotateZDeg(-ARM_SPACING * static_cast<float>(i));
        }
        centres[static_cast<std::size_t>(i)] = centre;
    }
    double const l2 = g.lowerArmLength;
    SphereIntersection::Points points;
    if (!SphereIntersection::Intersect(centres, {l2, l2, l2}, points)) {
        return KIN_TRILATERATION;
    }
    flangePoint = points.upper;
    return KIN_OK;
}

KinematicState RobotKinematicDelta::SolveArm(Geometry const& g, DataTypes::Vector3 const& p, float& angle)
{
    // Ball joint seen from the motor axis.
    double const dx = static_cast<double>(p.x) - g.baseRadius + g.effectorRadius;
    double const dy = p.y;
    double const dz = static_cast<double>(p.z) - g.baseHeight - g.effectorHeight;
    double const d = std::sqrt(dx * dx + dy * dy + dz * dz);
    double const l1 = g.upperArmLength;
    double const l2 = g.lowerArmLength;
    if (!(d + g.reachMargin <= l1 + l2)) {
        return KIN_OUT_OF_REACH;
    }
    // The lower arm projected into the arm plane, and the distance from the
    // motor axis to the ball joint in that plane.
    double const l2InPlane = std::sqrt(l2 * l2 - dy * dy);
    double const rho = std::sqrt(dx * dx + dz * dz);
    double const beta = std::acos((l1 * l1 - l2InPlane * l2InPlane + rho * rho) / (2.0 * l1 * rho));
    // Of the two elbow positions the one turned by beta from the direction of
    // the ball joint towards smaller angles.
    double const theta = (-std::atan2(dx, dz) - beta) * RAD_TO_DEG + 90.0;
    if (!std::isfinite(theta)) {
        return KIN_OUT_OF_REACH;
    }
    angle = static_cast<float>(theta);
    return KIN_OK;
}

float RobotKinematicDelta::LinkageTilt(Geometry const& g, JointArray const& modelJoints, DataTypes::Vector3 const& p,
                                       int arm)
{
    DataTypes::Vector3 const lowerArm =
        BallJoint(g, InArmFrame(p, arm)) - Elbow(g, modelJoints[static_cast<std::size_t>(arm)]);
    float const u = DataTypes::Vector3::Cos(lowerArm, {0.0F, 100.0F, 0.0F});
    return static_cast<float>(90.0 - std::acos(static_cast<double>(u)) * RAD_TO_DEG);
}

// ---------------------------------------------------------------------------
// Model operations

void RobotKinematicDelta::ForwardKin(JointArray const& modelJoints, DataTypes::Matrix44& pose) const
{
    DataTypes::Vector3 flange;
    if (SolveForward(GetGeometry(), modelJoints, flange) != KIN_OK) {
        throw TrilaterationException();
    }
    pose = DataTypes::Matrix44();
    pose.SetTranslation(flange);
}

float RobotKinematicDelta::Fitness(JointArray const& modelJoints, DataTypes::Vector3 const& p) const
{
    Geometry const g = GetGeometry();
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) {
        DataTypes::Vector3 const lowerArm =
            BallJoint(g, InArmFrame(p, i)) - Elbow(g, modelJoints[static_cast<std::size_t>(i)]);
        double const e = static_cast<double>(g.lowerArmLength) - lowerArm.Length();
        sum += e * e;
    }
    return static_cast<float>(std::sqrt(sum));
}

void RobotKinematicDelta::InverseKin(DataTypes::Vector3 const& flangePoint, JointArray& modelJoints) const
{
    Geometry const g = GetGeometry();
    std::array<float, 3> angles{};
    for (int i = 0; i < 3; ++i) {
        if (SolveArm(g, InArmFrame(flangePoint, i), angles[static_cast<std::size_t>(i)]) != KIN_OK) {
            throw OutOfReachException(AXIS_ROBOT, i);
        }
    }
    for (std::size_t i = 0; i < 3; ++i) {
        modelJoints[i] = angles[i];
    }
}

void RobotKinematicDelta::CheckLinkages(JointArray const& modelJoints, DataTypes::Vector3 const& flangePoint) const
{
    Geometry const g = GetGeometry();
    for (int i = 0; i < 3; ++i) {
        // A tilt that is not a number is no allowed tilt either.
        if (!(LinkageTilt(g, modelJoints, flangePoint, i) <= m_MaxLinkageAngle)) {
            throw LinkageLimitedException(AXIS_ROBOT, i);
        }
    }
}

DataTypes::Matrix44 RobotKinematicDelta::TcpPose(DataTypes::Vector3 const& flangePoint)
{
    DataTypes::Matrix44 flange;
    flange.SetTranslation(flangePoint);
    return tool.tcp * flange;
}

void RobotKinematicDelta::SetJoints(JointArray const& userJoints, bool checkLimits)
{
    JointArray const model = ToModelJoints(userJoints);
    if (checkLimits) {
        CheckJoints(model);
    }
    DataTypes::Vector3 flange;
    if (SolveForward(GetGeometry(), model, flange) != KIN_OK) {
        throw TrilaterationException();
    }
    DataTypes::Matrix44 pose = TcpPose(flange);
    AddLinearAxisPositionOffset(model, pose);
    if (checkLimits) {
        CheckVirtualBox(pose.GetTranslation(), position.GetTranslation());
    }
    CheckLinkages(model, flange);
    StoreJoints(model);
    position = pose;
}

void RobotKinematicDelta::SetPosition(DataTypes::Matrix44 const& target, JointArray& userJoints)
{
    CheckVirtualBox(target.GetTranslation(), position.GetTranslation());
    DataTypes::Vector3 point = target.GetTranslation();
    // The flange keeps the identity orientation, so the TCP lies at the
    // tool's translation from it.
    DataTypes::Vector3 const flange =
        SubtractLinearAxisPositionOffset(userJoints, point) - tool.tcp.GetTranslation();

    JointArray model{};
    InverseKin(flange, model);
    for (std::size_t j = 6; j < 9; ++j) {
        model[j] = userJoints[j];
    }
    CheckJoints(model);
    CheckLinkages(model, flange);

    DataTypes::Matrix44 pose = TcpPose(flange);
    AddLinearAxisPositionOffset(model, pose);
    StoreJoints(model);
    position = pose;
}

void RobotKinematicDelta::Init(std::string const& name, std::string const& type, std::string const& robotIniPath,
                               int setting)
{
    RobotKinematic::Init(name, type, robotIniPath, setting);
    position = DataTypes::Matrix44();
    position.SetTranslation(0.0F, 0.0F, 300.0F);
    for (std::size_t j = 0; j < 3; ++j) {
        softwareMinMax[j] = {-90.0F, 120.0F};
    }
    maxJointVelocities.fill(100.0F);
    maxJointAccelerations.fill(100.0F);
    maxJointAccelerationIncs.fill(100.0F);
    accLin = 1000.0;
    accLinInc = 2000.0;
    LimitArray const userLimits = softwareMinMax;
    SetMinMaxValues(userLimits);
    Log::addInfo("RKDelta: Init");
}

} // namespace Corvane::Kinematic
