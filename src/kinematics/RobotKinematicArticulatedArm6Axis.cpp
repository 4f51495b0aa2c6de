#include "kinematics/RobotKinematicArticulatedArm6Axis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include <tinyxml2.h>

#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "kinematics/Angles.h"
#include "kinematics/RobotIniReader.h"

namespace Corvane::Kinematic {

namespace {

// Starts the reader's messages.
constexpr char const* TYPE = "ArticulatedArm6Axis";
// Below this length of the wrist's tilt vector the direction of A4 is lost in
// rounding: A5 is 0 (or 180) and only the sum of A4 and A6 is defined.
constexpr double DEGENERATE_WRIST = 1e-6;
// Law-of-cosines arguments beyond 1 by no more than this are rounding at a
// fully stretched or folded elbow.
constexpr double COSINE_ROUNDING = 1e-9;

// cos of an angle from the law of cosines: clamped when it lies outside
// [-1, 1] by rounding only, empty when the triangle does not exist.
std::optional<double> TriangleCosine(double value)
{
    if (!(std::fabs(value) <= 1.0 + COSINE_ROUNDING)) {
        return std::nullopt;
    }
    return std::clamp(value, -1.0, 1.0);
}

double ForearmLength(RobotKinematicArticulatedArm6Axis::Geometry const& g)
{
    return static_cast<double>(g.lx3) + static_cast<double>(g.lx4);
}

// Wrist centre in the arm's own vertical plane: distance from the base axis
// along the arm direction (negative behind the base axis) and height.
struct ArmPlanePoint {
    double reach;
    double height;
};

// From the sines and cosines of A2 and of theta = A2 + A3.
ArmPlanePoint WristInArmPlane(RobotKinematicArticulatedArm6Axis::Geometry const& g, double s2, double c2, double st,
                              double ct)
{
    double const l4 = ForearmLength(g);
    double const lz3 = g.lz3;
    double const lx2 = g.lx2;
    return {g.lx1 + lx2 * s2 - lz3 * ct + l4 * st, static_cast<double>(g.lz0) + g.lz1 + lx2 * c2 + lz3 * st + l4 * ct};
}

ArmPlanePoint WristInArmPlane(RobotKinematicArticulatedArm6Axis::Geometry const& g, double q2, double q3)
{
    double const theta = q2 + q3;
    return WristInArmPlane(g, std::sin(q2), std::cos(q2), std::sin(theta), std::cos(theta));
}

// The wrist centre's triangle of upper arm and forearm, seen from the
// shoulder: what both arm solutions start from.
struct ArmTriangle {
    double px;
    double py;
    double q1;        // direction of the wrist centre around the base axis
    double r;         // its distance from the base axis
    double side;      // 1 in front of the base axis, -1 behind it
    double rShoulder; // its distance from the shoulder along the arm
    double h;         // its height above the shoulder
    double d;         // its distance from the shoulder
    double cosBeta;   // at the shoulder, between d and the upper arm
    double cosGamma;  // at the elbow
    double betaNum;   // cosBeta before its division: betaNum / betaDen
    double betaDen;
};

KinematicState ArmTriangleOf(RobotKinematicArticulatedArm6Axis::Geometry const& geometry,
                             DataTypes::Vector3 const& wristCentre, bool front, float singularityCenter,
                             float singularityEllbow, ArmTriangle& out)
{
    if (std::fabs(wristCentre.x) < singularityCenter && std::fabs(wristCentre.y) < singularityCenter) {
        return KIN_CENTER_SINGULARITY;
    }
    double const px = wristCentre.x;
    double const py = wristCentre.y;
    double const lx2 = geometry.lx2;
    double const l4 = ForearmLength(geometry);
    double const lz3 = geometry.lz3;

    double const q1 = Angles::Atan2(py, px);
    double const r = std::sqrt(px * px + py * py);
    // Behind the base axis the arm reaches over: its plane is mirrored, the
    // shoulder offset adds to the distance and the forearm angle changes sign
    // together with A2 and A3.
    double const side = front ? 1.0 : -1.0;
    double const rShoulder = front ? r - geometry.lx1 : r + geometry.lx1;
    double const h = static_cast<double>(wristCentre.z) - (static_cast<double>(geometry.lz0) + geometry.lz1);
    double const d = std::sqrt(h * h + rShoulder * rShoulder);
    if (lx2 + l4 - static_cast<double>(singularityEllbow) < d) {
        return KIN_OUT_OF_REACH;
    }
    double const forearm = std::sqrt(lz3 * lz3 + l4 * l4);
    // A wrist centre nearer to the shoulder than the elbow folds: no triangle.
    double const betaNum = d * d + lx2 * lx2 - forearm * forearm;
    double const betaDen = 2.0 * d * lx2;
    std::optional<double> const cosBeta = TriangleCosine(betaNum / betaDen);
    std::optional<double> const cosGamma =
        TriangleCosine((lx2 * lx2 + forearm * forearm - d * d) / (2.0 * forearm * lx2));
    if (!cosBeta || !cosGamma) {
        return KIN_OUT_OF_REACH;
    }
    out = {px, py, q1, r, side, rShoulder, h, d, *cosBeta, *cosGamma, betaNum, betaDen};
    return KIN_OK;
}

// The cosine c and sine s of an angle turned into those of the angle plus
// `delta`, a rounding (|delta| below 1e-6): exact to the third order of it.
void TurnBy(double& c, double& s, double delta)
{
    double const keep = 1.0 - 0.5 * delta * delta;
    double const c0 = c;
    c = c0 * keep - s * delta;
    s = s * keep + c0 * delta;
}

DataTypes::Vector3 ArmToVector(double x, double y, double z)
{
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

} // namespace

RobotKinematicArticulatedArm6Axis::RobotKinematicArticulatedArm6Axis()
{
    kinematicType = "ArticulatedArm6Axis";
    jointCount = 6;
    zOffset = 0.0F;
    joints = {0.0F, 30.0F, 40.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F};
    brandTrafoJointOffsets = {0.0F, 0.0F, 90.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F};
    brandTrafoJointDirections.fill(1.0F);
    forearmAngle = static_cast<float>(ForearmAngle(GetGeometry()));
}

std::unique_ptr<RobotKinematic> RobotKinematicArticulatedArm6Axis::clone() const
{
    return std::make_unique<RobotKinematicArticulatedArm6Axis>(*this);
}

RobotKinematicArticulatedArm6Axis::Geometry RobotKinematicArticulatedArm6Axis::GetGeometry() const
{
    return {lz0, lx1, lz1, lx2, lx3, lz3, lx4, lx6};
}

// ---------------------------------------------------------------------------
// Pure formulas

DataTypes::Matrix44 RobotKinematicArticulatedArm6Axis::ArmTransform(Geometry const& geometry, float a1, float a2,
                                                                    float a3)
{
    double reach = 0.0;
    return ArmTransform(geometry, a1, a2, a3, reach);
}

DataTypes::Matrix44 RobotKinematicArticulatedArm6Axis::ArmTransform(Geometry const& geometry, float a1, float a2,
                                                                    float a3, double& reach)
{
    double const q1 = a1 * Angles::DEG_TO_RAD;
    double const q2 = a2 * Angles::DEG_TO_RAD;
    double const q3 = a3 * Angles::DEG_TO_RAD;
    double const c1 = std::cos(q1);
    double const s1 = std::sin(q1);
    double const ct = std::cos(q2 + q3);
    double const st = std::sin(q2 + q3);
    ArmPlanePoint const w = WristInArmPlane(geometry, std::sin(q2), std::cos(q2), st, ct);
    reach = w.reach;
    // Rotation RotZ(q1) RotY(q2 + q3); the wrist centre turned about the base axis.
    return DataTypes::Matrix44(ArmToVector(c1 * ct, s1 * ct, -st), ArmToVector(-s1, c1, 0.0),
                               ArmToVector(c1 * st, s1 * st, ct), ArmToVector(c1 * w.reach, s1 * w.reach, w.height));
}

DataTypes::Matrix44 RobotKinematicArticulatedArm6Axis::WristTransform(Geometry const& geometry, float a4, float a5,
                                                                      float a6)
{
    double const q4 = a4 * Angles::DEG_TO_RAD;
    double const q5 = a5 * Angles::DEG_TO_RAD;
    double const q6 = a6 * Angles::DEG_TO_RAD;
    double const c4 = std::cos(q4);
    double const s4 = std::sin(q4);
    double const c5 = std::cos(q5);
    double const s5 = std::sin(q5);
    double const c6 = std::cos(q6);
    double const s6 = std::sin(q6);
    double const lx6 = geometry.lx6;
    // RotZ(q4) RotY(q5) RotZ(q6); the flange lx6 along the last z axis.
    return DataTypes::Matrix44(ArmToVector(c4 * c5 * c6 - s4 * s6, s4 * c5 * c6 + c4 * s6, -s5 * c6),
                               ArmToVector(-c4 * c5 * s6 - s4 * c6, -s4 * c5 * s6 + c4 * c6, s5 * s6),
                               ArmToVector(c4 * s5, s4 * s5, c5), ArmToVector(lx6 * c4 * s5, lx6 * s4 * s5, lx6 * c5));
}

double RobotKinematicArticulatedArm6Axis::ForearmAngle(Geometry const& geometry)
{
    return std::atan2(static_cast<double>(geometry.lz3), ForearmLength(geometry));
}

RobotKinematicArticulatedArm6Axis::Configuration
RobotKinematicArticulatedArm6Axis::ConfigurationOf(Geometry const& geometry, JointArray const& model)
{
    return ConfigurationOf(geometry, ForearmAngle(geometry), model);
}

RobotKinematicArticulatedArm6Axis::Configuration
RobotKinematicArticulatedArm6Axis::ConfigurationOf(Geometry const& geometry, double forearmAngle,
                                                   JointArray const& model)
{
    ArmPlanePoint const w = WristInArmPlane(geometry, model[1] * Angles::DEG_TO_RAD, model[2] * Angles::DEG_TO_RAD);
    return ConfigurationOf(w.reach, forearmAngle, model);
}

RobotKinematicArticulatedArm6Axis::Configuration
RobotKinematicArticulatedArm6Axis::ConfigurationOf(double reach, double forearmAngle, JointArray const& model)
{
    bool const inFront = reach >= 0.0;
    // The elbow branches meet where the arm is stretched (A3 equal to the
    // forearm angle) and where it is folded (180 degrees from there).
    bool const upperBranch = Angles::Wrap180(model[2] - forearmAngle * Angles::RAD_TO_DEG) >= 0.0;
    Configuration configuration{};
    configuration.front = inFront;
    // Behind the base axis the arm works mirrored, and so does its elbow.
    configuration.elbowFlag = inFront ? upperBranch : !upperBranch;
    configuration.wristFlip = Angles::Wrap180(model[4]) <= 0.0;
    return configuration;
}

std::array<float, 7> RobotKinematicArticulatedArm6Axis::ReachKey(float a2, float a3) const
{
    return {a2, a3, lx1, lx2, lz3, lx3, lx4};
}

void RobotKinematicArticulatedArm6Axis::TakeConfigurationOfJoints()
{
    UpdateForearmAngle();
    // The arm's last forward transform (of a solve or of SetJoints) is
    // usually of the very joints it stands at: its reach is the one needed.
    double const reach = ReachKey(joints[1], joints[2]) == m_ReachOf
        ? m_Reach
        : WristInArmPlane(GetGeometry(), joints[1] * Angles::DEG_TO_RAD, joints[2] * Angles::DEG_TO_RAD).reach;
    Configuration const configuration = ConfigurationOf(reach, m_ForearmAngle, joints);
    front = configuration.front;
    elbowFlag = configuration.elbowFlag;
    wristFlip = configuration.wristFlip;
}

KinematicState RobotKinematicArticulatedArm6Axis::SolveArm(Geometry const& geometry,
                                                           DataTypes::Vector3 const& wristCentre, bool front,
                                                           bool elbowFlag, float singularityCenter,
                                                           float singularityEllbow, std::array<float, 3>& out)
{
    return SolveArm(geometry, ForearmAngle(geometry), wristCentre, front, elbowFlag, singularityCenter,
                    singularityEllbow, out);
}

KinematicState RobotKinematicArticulatedArm6Axis::SolveArm(Geometry const& geometry, double forearmAngle,
                                                           DataTypes::Vector3 const& wristCentre, bool front,
                                                           bool elbowFlag, float singularityCenter,
                                                           float singularityEllbow, std::array<float, 3>& out)
{
    ArmTriangle t{};
    if (KinematicState const state =
            ArmTriangleOf(geometry, wristCentre, front, singularityCenter, singularityEllbow, t);
        state != KIN_OK) {
        return state;
    }
    double const beta = std::acos(t.cosBeta);
    double const gamma = std::acos(t.cosGamma);
    double const phi = t.side * forearmAngle;
    // Direction of the wrist centre seen from the shoulder, from the vertical
    // towards the arm's front.
    double const psi = std::atan2(t.rShoulder, t.h);

    double const a1 = front ? t.q1 : t.q1 + Angles::PI;
    double const a2 = elbowFlag ? psi - beta : psi + beta;
    double const a3 = elbowFlag ? Angles::PI - gamma + phi : gamma + phi - Angles::PI;
    out[0] = static_cast<float>(Angles::Wrap180(a1 * Angles::RAD_TO_DEG));
    out[1] = static_cast<float>(Angles::Wrap180(t.side * a2 * Angles::RAD_TO_DEG));
    out[2] = static_cast<float>(t.side * a3 * Angles::RAD_TO_DEG);
    return KIN_OK;
}

KinematicState RobotKinematicArticulatedArm6Axis::SolveArmOnPath(Geometry const& geometry, double forearmAngle,
                                                                 double cosForearm, double sinForearm,
                                                                 DataTypes::Vector3 const& wristCentre, bool front,
                                                                 bool elbowFlag, float singularityCenter,
                                                                 float singularityEllbow, ArmOnPath& out)
{
    ArmTriangle t{};
    if (KinematicState const state =
            ArmTriangleOf(geometry, wristCentre, front, singularityCenter, singularityEllbow, t);
        state != KIN_OK) {
        return state;
    }
    double const px = t.px;
    double const py = t.py;
    double const r = t.r;
    double const side = t.side;
    double const h = t.h;
    double const d = t.d;
    double const rShoulder = t.rShoulder;
    double const q1 = t.q1;
    // Both triangle angles lie in [0, pi]: their sines are not negative.
    double const cb = t.cosBeta;
    double const sb = std::sqrt((1.0 - cb) * (1.0 + cb));
    double const cg = t.cosGamma;
    double const sg = std::sqrt((1.0 - cg) * (1.0 + cg));
    double const gamma = std::acos(cg);
    // psi = atan2(rShoulder, h), the direction of the wrist centre from the
    // shoulder (d > 0 here: the triangle exists).
    double const cpsi = h / d;
    double const spsi = rShoulder / d;
    // a2 = psi -+ beta.
    double const sbSigned = elbowFlag ? -sb : sb;
    double const c2 = cpsi * cb - spsi * sbSigned;
    double const s2 = spsi * cb + cpsi * sbSigned;
    // The same angle from d betaDen times its cosine and sine (clamped as
    // cb): the arc tangent need not wait for the divisions by d and by
    // betaDen, which the rest of the solve waits for it anyway.
    double const den = t.betaDen;
    double const cbScaled = std::clamp(t.betaNum, -den, den);
    double const sbScaled = std::sqrt((den - cbScaled) * (den + cbScaled));
    double const sbScaledSigned = elbowFlag ? -sbScaled : sbScaled;
    double const a2 =
        Angles::Atan2(rShoulder * cbScaled + h * sbScaledSigned, h * cbScaled - rShoulder * sbScaledSigned);
    double const phi = side * forearmAngle;
    double const a1 = front ? q1 : q1 + Angles::PI;
    double const a3 = elbowFlag ? Angles::PI - gamma + phi : gamma + phi - Angles::PI;
    double const model[3] = {Angles::Wrap180(a1 * Angles::RAD_TO_DEG), Angles::Wrap180(side * a2 * Angles::RAD_TO_DEG),
                             side * a3 * Angles::RAD_TO_DEG};
    for (std::size_t j = 0; j < 3; ++j) {
        out.joints[j] = static_cast<float>(model[j]);
    }

    // The rotation is that of the joints as stored (rounded to float), as
    // ArmTransform builds it from them: the wrist then takes up their
    // rounding. The sines and cosines of the exact angles below are turned
    // by it.
    double const roundA1 = (static_cast<double>(out.joints[0]) - model[0]) * Angles::DEG_TO_RAD;
    double const roundA2 = (static_cast<double>(out.joints[1]) - model[1]) * Angles::DEG_TO_RAD;
    double const roundTheta = roundA2 + (static_cast<double>(out.joints[2]) - model[2]) * Angles::DEG_TO_RAD;

    // A1: the direction of the wrist centre (turned by half a turn behind).
    if (r > 0.0) {
        out.c1 = side * px / r;
        out.s1 = side * py / r;
        TurnBy(out.c1, out.s1, roundA1);
    } else {
        out.c1 = std::cos(static_cast<double>(out.joints[0]) * Angles::DEG_TO_RAD);
        out.s1 = std::sin(static_cast<double>(out.joints[0]) * Angles::DEG_TO_RAD);
    }
    // a3 = pi - (gamma - phi) with elbowFlag, else (gamma + phi) - pi.
    double const cphi = cosForearm;
    double const sphi = side * sinForearm;
    double c3;
    double s3;
    if (elbowFlag) {
        c3 = -(cg * cphi + sg * sphi);
        s3 = sg * cphi - cg * sphi;
    } else {
        c3 = -(cg * cphi - sg * sphi);
        s3 = -(sg * cphi + cg * sphi);
    }
    // A2 + A3 = side (a2 + a3) (modulo full turns).
    out.ct = c2 * c3 - s2 * s3;
    out.st = side * (s2 * c3 + c2 * s3);
    TurnBy(out.ct, out.st, roundTheta);
    // The stored A2 is side a2.
    double cosA2 = c2;
    double sinA2 = side * s2;
    TurnBy(cosA2, sinA2, roundA2);
    ArmPlanePoint const w = WristInArmPlane(geometry, sinA2, cosA2, out.st, out.ct);
    out.reach = w.reach;
    out.height = w.height;
    return KIN_OK;
}

KinematicState RobotKinematicArticulatedArm6Axis::SolveWrist(DataTypes::Matrix44 const& flange,
                                                             DataTypes::Matrix44 const& arm, bool wristFlip,
                                                             float singularityWrist, std::array<float, 3>& out,
                                                             float referenceA4)
{
    return SolveWristTan(flange, arm, wristFlip, std::tan(singularityWrist * Angles::DEG_TO_RAD), out, referenceA4);
}

KinematicState RobotKinematicArticulatedArm6Axis::SolveWristTan(DataTypes::Matrix44 const& flange,
                                                                DataTypes::Matrix44 const& arm, bool wristFlip,
                                                                double tanWrist, std::array<float, 3>& out,
                                                             float referenceA4)
{
    // Rotation left to the wrist: R = A^-1 F, with A^-1 the transposed rotation
    // (element (row, column) of both at row * 4 + column).
    float const* const a = arm.Data();
    float const* const f = flange.Data();
    double r[3][3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k) {
                sum += static_cast<double>(a[k * 4 + i]) * static_cast<double>(f[k * 4 + j]);
            }
            r[i][j] = sum;
        }
    }
    // R = RotZ(A4) RotY(A5) RotZ(A6): its third column is (cos A4 sin A5, sin A4 sin A5, cos A5).
    double const s = std::sqrt(r[0][2] * r[0][2] + r[1][2] * r[1][2]);
    if (s < tanWrist) {
        return KIN_WRIST_SINGULARITY;
    }
    double const sign = wristFlip ? -1.0 : 1.0;
    // With the wrist stretched (or folded) A4 and A6 turn about one axis: A4
    // stays where it is and A6 takes the rest. Otherwise the cosine and sine
    // of A4 and A5 are the third column's own ratios: no trigonometry on them.
    double a4 = 0.0;
    double c4 = 0.0;
    double s4 = 0.0;
    if (s < DEGENERATE_WRIST) {
        a4 = referenceA4 * Angles::DEG_TO_RAD;
        c4 = std::cos(a4);
        s4 = std::sin(a4);
    } else {
        a4 = std::atan2(sign * r[1][2], sign * r[0][2]);
        c4 = sign * r[0][2] / s;
        s4 = sign * r[1][2] / s;
    }
    double const a5 = sign * std::atan2(s, r[2][2]);
    double const tilt = std::sqrt(s * s + r[2][2] * r[2][2]);
    double const c5 = r[2][2] / tilt;
    double const s5 = sign * s / tilt;
    // A6 from what is left after A4 and A5: RotY(-A5) RotZ(-A4) R = RotZ(A6).
    // Consistent with the A4 chosen, also where A5 is tiny.
    double const m00 = c4 * r[0][0] + s4 * r[1][0];
    double const m10 = -s4 * r[0][0] + c4 * r[1][0];
    double const a6 = std::atan2(m10, c5 * m00 - s5 * r[2][0]);
    out[0] = static_cast<float>(a4 * Angles::RAD_TO_DEG);
    out[1] = static_cast<float>(a5 * Angles::RAD_TO_DEG);
    out[2] = static_cast<float>(a6 * Angles::RAD_TO_DEG);
    return KIN_OK;
}

// ---------------------------------------------------------------------------
// Model operations

void RobotKinematicArticulatedArm6Axis::ForwardKinJ1toJ3(JointArray const& model, DataTypes::Matrix44& out)
{
    out = ArmTransform(GetGeometry(), model[0], model[1], model[2], m_Reach);
    m_ReachOf = ReachKey(model[1], model[2]);
    wristPoint = out.GetTranslation();
}

void RobotKinematicArticulatedArm6Axis::ForwardKinJ4toJ6(JointArray const& model, DataTypes::Matrix44& out) const
{
    out = WristTransform(GetGeometry(), model[3], model[4], model[5]);
}

RobotKinematicArticulatedArm6Axis::ForwardKey
RobotKinematicArticulatedArm6Axis::ForwardKeyOf(JointArray const& model) const
{
    ForwardKey key{model[0], model[1], model[2], model[3], model[4], model[5], lz0, lx1, lz1, lx2, lx3, lz3, lx4, lx6};
    std::copy_n(tool.tcp.Data(), 16, key.begin() + 14);
    return key;
}

void RobotKinematicArticulatedArm6Axis::ForwardKin(JointArray const& model, DataTypes::Matrix44& out)
{
    ForwardKey const key = ForwardKeyOf(model);
    if (m_Forward.known && std::memcmp(key.data(), m_Forward.key.data(), sizeof(ForwardKey)) == 0) {
        // The same transform, and what ForwardKinJ1toJ3 leaves behind.
        out = m_Forward.pose;
        m_Reach = m_Forward.reach;
        m_ReachOf = ReachKey(model[1], model[2]);
        wristPoint = m_Forward.wristPoint;
        return;
    }
    DataTypes::Matrix44 arm;
    DataTypes::Matrix44 wrist;
    ForwardKinJ1toJ3(model, arm);
    ForwardKinJ4toJ6(model, wrist);
    // The wrist acts in the arm's frame, the tool in the flange's.
    out = tool.tcp * (wrist * arm);
    m_Forward = {true, key, out, m_Reach, wristPoint};
}

void RobotKinematicArticulatedArm6Axis::UpdateForearmAngle()
{
    // The forearm angle changes only with the link lengths: one atan2 per
    // change, not per solve.
    if (!(m_ForearmAngleOf[0] == lz3 && m_ForearmAngleOf[1] == lx3 && m_ForearmAngleOf[2] == lx4)) {
        m_ForearmAngle = ForearmAngle(GetGeometry());
        m_CosForearm = std::cos(m_ForearmAngle);
        m_SinForearm = std::sin(m_ForearmAngle);
        m_ForearmAngleOf = {lz3, lx3, lx4};
    }
}

void RobotKinematicArticulatedArm6Axis::ComputeA1toA3(DataTypes::Matrix44 const& flange, JointArray& out)
{
    float const* const f = flange.Data();
    DataTypes::Vector3 const zAxis{f[2], f[6], f[10]};
    DataTypes::Vector3 const p = flange.GetTranslation() - zAxis * lx6;
    std::array<float, 3> arm{};
    UpdateForearmAngle();
    KinematicState const state =
        SolveArm(GetGeometry(), m_ForearmAngle, p, front, elbowFlag, singularityCenter, singularityEllbow, arm);
    if (state != KIN_OK) {
        RefuseArm(state, p);
    }
    out[0] = arm[0];
    out[1] = arm[1];
    out[2] = arm[2];
}

void RobotKinematicArticulatedArm6Axis::ComputeA1toA3OnPath(DataTypes::Matrix44 const& flange, ArmOnPath& out)
{
    // The wrist centre: lx6 back from the flange along its z axis.
    float const* const f = flange.Data();
    DataTypes::Vector3 const p{f[3] - f[2] * lx6, f[7] - f[6] * lx6, f[11] - f[10] * lx6};
    UpdateForearmAngle();
    KinematicState const state = SolveArmOnPath(GetGeometry(), m_ForearmAngle, m_CosForearm, m_SinForearm, p, front,
                                                elbowFlag, singularityCenter, singularityEllbow, out);
    if (state != KIN_OK) {
        RefuseArm(state, p);
    }
}

void RobotKinematicArticulatedArm6Axis::RefuseArm(KinematicState state, DataTypes::Vector3 const& p)
{
    if (state == KIN_CENTER_SINGULARITY) {
        if (!ikErrorLogged) {
            Log::instance().addInternal(Logging::INFO, "Kinematic Error: too close to center axis! %.1lf %1.lf %1.lf",
                                        static_cast<double>(p.x), static_cast<double>(p.y),
                                        static_cast<double>(singularityCenter));
            ikErrorLogged = true;
        }
        throw CenterSingularityException();
    }
    if (state == KIN_OUT_OF_REACH) {
        if (!ikErrorLogged) {
            Log::addInfo("InvKin: OutofReach");
            ikErrorLogged = true;
        }
        throw OutOfReachException();
    }
}

void RobotKinematicArticulatedArm6Axis::ComputeA4toA6(DataTypes::Matrix44 const& flange,
                                                      DataTypes::Matrix44 const& arm, JointArray& out)
{
    std::array<float, 3> wrist{};
    if (!(m_TanWristOf == singularityWrist)) {
        m_TanWrist = std::tan(singularityWrist * Angles::DEG_TO_RAD);
        m_TanWristOf = singularityWrist;
    }
    if (SolveWristTan(flange, arm, wristFlip, m_TanWrist, wrist, joints[3]) == KIN_WRIST_SINGULARITY) {
        if (!ikErrorLogged) {
            Log::addInfo("InvKin: HandSingularity:");
            ikErrorLogged = true;
        }
        throw WristSingularityException();
    }
    out[3] = wrist[0];
    out[4] = wrist[1];
    out[5] = wrist[2];
}

void RobotKinematicArticulatedArm6Axis::InverseKin(DataTypes::Matrix44 const& pose, JointArray& out)
{
    DataTypes::Matrix44 const flange = tool.tcpInverse * pose;
    JointArray solved = out;
    ComputeA1toA3(flange, solved);
    DataTypes::Matrix44 arm;
    ForwardKinJ1toJ3(solved, arm);
    ComputeA4toA6(flange, arm, solved);
    // The joints turn no more than half a turn from where they stand.
    for (std::size_t j = 0; j < 6; ++j) {
        out[j] = NearestTurn(solved[j], joints[j]);
    }
}

void RobotKinematicArticulatedArm6Axis::SetJoints(JointArray const& userJoints, bool checkLimits)
{
    JointArray const model = CheckedModelJoints(userJoints, checkLimits);
    DataTypes::Matrix44 pose;
    ForwardKin(model, pose);
    DataTypes::Vector3 t = pose.GetTranslation();
    t.z -= zOffset;
    pose.SetTranslation(t);
    AddLinearAxisPositionOffset(model, pose);
    if (checkLimits) {
        CheckVirtualBox(pose.GetTranslation(), position.GetTranslation());
    }
    StoreJoints(model);
    position = pose;
    UpdateForearmAngle();
    // ForwardKin above gave the reach of these joints.
    Configuration const configuration = ConfigurationOf(m_Reach, m_ForearmAngle, model);
    front = configuration.front;
    elbowFlag = configuration.elbowFlag;
    wristFlip = configuration.wristFlip;
}

void RobotKinematicArticulatedArm6Axis::SetPosition(DataTypes::Matrix44 const& pose, JointArray& userJoints)
{
    CheckFinite(pose);
    if (virtualBoxActive) {
        CheckVirtualBox(pose.GetTranslation(), position.GetTranslation());
    }
    // The configuration is that of the joints the arm stands at, however they
    // were set (SetJoints, a reset, an earlier set-point).
    TakeConfigurationOfJoints();
    // The arm's rotation and wrist centre from the triangle's sides, without
    // a forward transform of the solved arm joints.
    SolveOnPath(pose, userJoints, ArmRotation::AsStored);
}

void RobotKinematicArticulatedArm6Axis::AdaptJointsToMotors(JointArray& values) const
{
    if (!wristDifferential) {
        return;
    }
    float const a5 = values[4];
    float const a6 = values[5];
    values[4] = a5 - a6;
    values[5] = a5 + a6;
}

void RobotKinematicArticulatedArm6Axis::AdaptMotorsToJoints(JointArray& values) const
{
    if (!wristDifferential) {
        return;
    }
    float const m5 = values[4];
    float const m6 = values[5];
    values[4] = (m5 + m6) / 2.0F;
    values[5] = (m6 - m5) / 2.0F;
}

// ---------------------------------------------------------------------------
// Configuration

void RobotKinematicArticulatedArm6Axis::Init(std::string const& name, std::string const& type,
                                             std::string const& robotIniPath, int setting)
{
    RobotKinematic::Init(name, type, robotIniPath, setting);
    Log::addInfo(" ");
    LogKinematicHeader("ArticulatedArm6Axis");

    position = DataTypes::Matrix44();
    position.SetTranslation(400.0F, 50.0F, 300.0F);
    for (std::size_t j = 0; j < 6; ++j) {
        maxJointVelocities[j] = 20.0F;
        maxJointAccelerations[j] = 500.0F;
        softwareMinMax[j] = {-180.0F, 180.0F};
    }
    softwareMinMax[0] = {-120.0F, 120.0F};
    softwareMinMax[1] = {-180.0F, 100.0F};

    // Until converted below, softwareMinMax holds the limits as configured (user values).
    ReadIniFile(robotIniPath);

    LogJointsAndTakeLimits(6, JointLineFormat::WithAcceleration);

    Log::instance().addInternal(
        Logging::INFO, "   Joint length: lz0 %.1lf, lx1 %.1lf, lz1 %.1lf, lx2 %.1lf, lx3 %.1lf, lz3 %.1lf, lx4 %.1lf, lx6 %.1lf",
        static_cast<double>(lz0), static_cast<double>(lx1), static_cast<double>(lz1), static_cast<double>(lx2),
        static_cast<double>(lx3), static_cast<double>(lz3), static_cast<double>(lx4), static_cast<double>(lx6));
    Log::instance().addInternal(Logging::INFO, "   Singularities: Center %.1lf, Ellbow %.1lf Wrist %.1lf",
                                static_cast<double>(singularityCenter), static_cast<double>(singularityEllbow),
                                static_cast<double>(singularityWrist));
    Log::addInfo(" ");

    forearmAngle = static_cast<float>(ForearmAngle(GetGeometry()));
    ikErrorLogged = false;
}

void RobotKinematicArticulatedArm6Axis::ReadIniFile(std::string const& robotIniPath)
{
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* robot = OpenRobotIniFile(TYPE, robotIniPath, document, "52 Robot Ini not valid");
    if (robot == nullptr) {
        return;
    }
    tinyxml2::XMLElement const* kinematic = RequireLine(*robot, TYPE, "Kinematic", "54 Robot Ini not complete");
    if (kinematic == nullptr) {
        return;
    }
    ValueReader const read = ValueReaderFor(TYPE);
    using Rule = ValueRule;
    float const presetLx3 = lx3;
    float const presetLx4 = lx4;
    if (!RobotIniReader::ReadAll(kinematic,
                                 {{"lz0", Rule::Finite, &lz0},
                                  {"lx1", Rule::Finite, &lx1},
                                  {"lz1", Rule::Finite, &lz1},
                                  {"lx2", Rule::Positive, &lx2},
                                  {"lx3", Rule::Finite, &lx3},
                                  {"lz3", Rule::Finite, &lz3},
                                  {"lx4", Rule::Finite, &lx4},
                                  {"lx6", Rule::Finite, &lx6}},
                                 read)) {
        return;
    }
    if (!(lx3 + lx4 > 0.0F)) {
        lx3 = presetLx3;
        lx4 = presetLx4;
        FailInvalidValue(std::string(TYPE) + ": ", "forearm length lx3 + lx4 in line Kinematic is not valid");
        return;
    }
    if (char const* wrist = kinematic->Attribute("Wrist")) {
        std::string const kind = StringUtils::ToLower(wrist);
        wristAngular = kind == "angular";
        wristDifferential = kind == "differential";
    }

    if (!ReadLimitsAndVelocities(robot, TYPE, 6, "54 Robot Ini not complete")) {
        return;
    }
    tinyxml2::XMLElement const* manufacturer =
        RequireLine(*robot, TYPE, "ManufacturerJointConfig", "54 Robot Ini not complete");
    if (manufacturer == nullptr || !RobotIniReader::ReadJointConfig(manufacturer, 6, *this, read)) {
        return;
    }
    tinyxml2::XMLElement const* singularities = RequireLine(*robot, TYPE, "SINGULARITIES", "55 Robot Ini not complete");
    if (singularities != nullptr) {
        RobotIniReader::ReadAll(singularities,
                                {{"Wrist", Rule::Positive, &singularityWrist},
                                 {"Center", Rule::Finite, &singularityCenter},
                                 {"Ellbow", Rule::Finite, &singularityEllbow}},
                                read);
    }
}

} // namespace Corvane::Kinematic
