#include "kinematics/RobotKinematicDelta.h"

#include <cmath>
#include <limits>

#include "foundation/Log.h"
#include "kinematics/Angles.h"
#include "kinematics/SphereIntersection.h"

namespace Corvane::Kinematic {

namespace {

constexpr float ARM_SPACING = 120.0F;

// The flange points arm i allows lie at L2 from its elbow moved back by the
// ball joint's offset; that centre is seen by arm i, so it is turned back.
SphereIntersection::Point SphereCentre(RobotKinematicDelta::Geometry const& g, int arm, float angle)
{
    double const t = angle / Angles::RAD_TO_DEG;
    double const l1 = g.upperArmLength;
    double const x = static_cast<double>(g.baseRadius) + l1 * std::cos(t) - g.effectorRadius;
    double const z = static_cast<double>(g.baseHeight) + l1 * std::sin(t) + g.effectorHeight;
    double const back = -static_cast<double>(ARM_SPACING) * arm / Angles::RAD_TO_DEG;
    return {x * std::cos(back), x * std::sin(back), z};
}

// A flange point this close (mm) to the plane of the sphere centres counts
// as the forward solution on either side.
constexpr double PLANE_TOLERANCE = 1e-4;
// Relative size of rounding errors in a cosine of the arm triangle.
constexpr double ROUNDING = 1e-6;
// Twice the area of the centre triangle, relative to the squared lower arm
// length, below which the arms hold no position.
constexpr double DEGENERATE_AREA = 1e-3;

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
    double const t = angle / Angles::RAD_TO_DEG;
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
    std::array<SphereIntersection::Point, 3> centres{};
    for (std::size_t i = 0; i < 3; ++i) {
        centres[i] = SphereCentre(g, static_cast<int>(i), modelJoints[i]);
    }
    double const l2 = g.lowerArmLength;
    SphereIntersection::Points points{};
    if (!SphereIntersection::Intersect(centres, {l2, l2, l2}, points)) {
        return KIN_TRILATERATION;
    }
    flangePoint = points.upper.ToVector3();
    return KIN_OK;
}

KinematicState RobotKinematicDelta::ArmSolutions(Geometry const& g, DataTypes::Vector3 const& p,
                                                 std::array<float, 2>& angles)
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
    double cosBeta = (l1 * l1 - l2InPlane * l2InPlane + rho * rho) / (2.0 * l1 * rho);
    // Stretched or folded in the plane: rounding may carry the cosine just past 1.
    if (std::fabs(cosBeta) > 1.0 && std::fabs(cosBeta) < 1.0 + ROUNDING) {
        cosBeta = cosBeta > 0.0 ? 1.0 : -1.0;
    }
    double const beta = std::acos(cosBeta) * Angles::RAD_TO_DEG;
    // Direction of the ball joint seen from the motor axis, measured like the joint.
    double const phi = 90.0 - std::atan2(dx, dz) * Angles::RAD_TO_DEG;
    if (!std::isfinite(beta) || !std::isfinite(phi)) {
        return KIN_OUT_OF_REACH;
    }
    // The elbow turned by beta from that direction, either way.
    angles = {static_cast<float>(Angles::Wrap180(phi - beta)), static_cast<float>(Angles::Wrap180(phi + beta))};
    return KIN_OK;
}

KinematicState RobotKinematicDelta::SolveInverse(Geometry const& g, DataTypes::Vector3 const& flangePoint,
                                                 JointArray const& reference, std::array<float, 3>& out,
                                                 int& failedArm)
{
    failedArm = -1;
    std::array<std::array<float, 2>, 3> candidates{};
    for (int i = 0; i < 3; ++i) {
        if (ArmSolutions(g, InArmFrame(flangePoint, i), candidates[static_cast<std::size_t>(i)]) != KIN_OK) {
            failedArm = i;
            return KIN_OUT_OF_REACH;
        }
    }
    // The forward kinematics takes the upper common point: the flange point
    // must not lie below the plane of the sphere centres.
    SphereIntersection::Point const p{flangePoint.x, flangePoint.y, flangePoint.z};
    double best = std::numeric_limits<double>::infinity();
    for (unsigned combination = 0; combination < 8; ++combination) {
        std::array<float, 3> angles{};
        std::array<SphereIntersection::Point, 3> c{};
        double distance = 0.0;
        for (std::size_t i = 0; i < 3; ++i) {
            angles[i] = candidates[i][(combination >> i) & 1U];
            c[i] = SphereCentre(g, static_cast<int>(i), angles[i]);
            float const ref = std::isfinite(reference[i]) ? reference[i] : candidates[i][0];
            distance += std::fabs(Angles::Wrap180(static_cast<double>(angles[i]) - ref));
        }
        double const ax = c[1].x - c[0].x, ay = c[1].y - c[0].y, az = c[1].z - c[0].z;
        double const bx = c[2].x - c[0].x, by = c[2].y - c[0].y, bz = c[2].z - c[0].z;
        double nx = ay * bz - az * by;
        double ny = az * bx - ax * bz;
        double nz = ax * by - ay * bx;
        double const length = std::sqrt(nx * nx + ny * ny + nz * nz);
        if (!(length > DEGENERATE_AREA * g.lowerArmLength * g.lowerArmLength) || !(std::fabs(nz) > 1e-9 * length)) {
            // No upper point: the centres (nearly) on a line or one spot,
            // where the arms could swing, or in a vertical plane.
            continue;
        }
        double const sign = nz > 0.0 ? 1.0 : -1.0;
        nx *= sign / length;
        ny *= sign / length;
        nz *= sign / length;
        if (nx * (p.x - c[0].x) + ny * (p.y - c[0].y) + nz * (p.z - c[0].z) < -PLANE_TOLERANCE) {
            continue;
        }
        if (distance < best) {
            best = distance;
            out = angles;
        }
    }
    return std::isfinite(best) ? KIN_OK : KIN_OUT_OF_REACH;
}

float RobotKinematicDelta::LinkageTilt(Geometry const& g, JointArray const& modelJoints, DataTypes::Vector3 const& p,
                                       int arm)
{
    DataTypes::Vector3 const lowerArm =
        BallJoint(g, InArmFrame(p, arm)) - Elbow(g, modelJoints[static_cast<std::size_t>(arm)]);
    float const u = DataTypes::Vector3::Cos(lowerArm, {0.0F, 100.0F, 0.0F});
    return static_cast<float>(90.0 - std::acos(static_cast<double>(u)) * Angles::RAD_TO_DEG);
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
    std::array<float, 3> angles{};
    int failedArm = -1;
    if (SolveInverse(GetGeometry(), flangePoint, joints, angles, failedArm) != KIN_OK) {
        if (failedArm >= 0) {
            throw OutOfReachException(AXIS_ROBOT, failedArm);
        }
        throw OutOfReachException();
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
    JointArray const model = CheckedModelJoints(userJoints, checkLimits);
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
    CheckFinite(target);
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
