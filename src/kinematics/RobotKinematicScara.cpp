/*
 * Converts between joints and poses for three SCARA variants that share one pair of horizontal
 * links on vertical axes. Forward, the links are summed up at their added angles; backward, the
 * last link is taken off and the remaining triangle is solved. SetJoints runs the forward path,
 * SetPosition the backward path and then the forward one, so that the stored pose belongs to the
 * stored joints. The sign of the elbow joint decides which of the two triangle solutions is used.
 * Init sets its presets before it reads the file, and takes the limits over after that.
 */
#include "kinematics/RobotKinematicScara.h"

#include <cmath>

#include <tinyxml2.h>

#include "foundation/Log.h"
#include "kinematics/Angles.h"
#include "kinematics/RobotIniReader.h"

namespace Corvane::Kinematic {

namespace {

// The arm may stretch to radius1 + radius2 less this (mm).
constexpr double REACH_MARGIN = 5.0;
// The RRR flange may lie this far (mm, exclusive) above or below its working height.
constexpr double HEIGHT_TOLERANCE = 1.0;
constexpr char const* SCARA_NOT_CORRECT = "52 Robot Ini not correct";

// The formulas work in double; rounding to float happens once, here, when the matrix is built.
DataTypes::Vector3 ScaraToVector(double x, double y, double z)
{
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

// Horizontal link of length r at angle theta (degrees) with height step dz.
struct Link {
    double x;
    double y;
    double z;
};

Link Turned(double thetaDeg, double r, double dz)
{
    double const t = thetaDeg * Angles::DEG_TO_RAD;
    return {r * std::cos(t), r * std::sin(t), dz};
}

using Geometry = RobotKinematicScara::Geometry;

} // namespace

RobotKinematicScara::RobotKinematicScara(std::string const& type, Variant variant) : m_Variant(variant)
{
    kinematicType = type;
    jointCount = variant == Variant::RRR ? 3 : 4;
    zOffset = 0.0F;
    // The elbow preset differs by variant: joint 2 at -40 for the lifting arms, joint 1 at 30 for
    // RRR. SetPosition starting from these values would therefore choose opposite elbow sides.
    joints = {100.0F, 30.0F, -40.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F};
    brandTrafoJointOffsets.fill(0.0F);
    brandTrafoJointOffsets[2] = 90.0F;
    brandTrafoJointDirections.fill(1.0F);
}

RobotKinematicScara::Geometry RobotKinematicScara::GetGeometry() const
{
    // The values go to the fields by position, so this order has to follow the declaration of
    // Geometry.
    return {hbase, distx1, radius1, radius2, radius3, distz1, distz2, distz3, h1, h2, h3, fourthAxis};
}

// Stays 4 for the lifting arms even when jointCount drops to 3 without the fourth axis, so the
// file is read for four joints either way.
std::size_t RobotKinematicScara::FileJoints() const { return m_Variant == Variant::RRR ? 3 : 4; }

// The lift takes index 0 in the lifting arms and moves the elbow up by one.
std::size_t RobotKinematicScara::ElbowJoint() const { return m_Variant == Variant::RRR ? 1 : 2; }

// ---------------------------------------------------------------------------
// Pure formulas

DataTypes::Matrix44 RobotKinematicScara::FlangePose(Variant variant, Geometry const& g, JointArray const& model)
{
    double x = g.distx1;
    double y = 0.0;
    double z = g.hbase;
    auto add = [&](Link const& link) {
        x += link.x;
        y += link.y;
        z += link.z;
    };
    // Becomes the heading of the last link. The axes are parallel, so the joint angles simply add
    // up: 30 and -40 give a second link at -10 degrees.
    double theta = 0.0;
    if (variant == Variant::RRR) {
        add(Turned(model[0], g.radius1, g.h1));
        // The cast makes the whole sum double; without it two floats would be added and rounded
        // first.
        add(Turned(static_cast<double>(model[0]) + model[1], g.radius2, g.h2));
        theta = static_cast<double>(model[0]) + model[1] + model[2];
        add(Turned(theta, g.radius3, g.h3));
    } else {
        bool const lrrr = variant == Variant::LRRR;
        z += model[0];
        add(Turned(model[1], g.radius1, lrrr ? g.distz1 : 0.0));
        theta = static_cast<double>(model[1]) + model[2];
        add(Turned(theta, g.radius2, lrrr ? g.distz2 : 0.0));
        if (g.fourthAxis) {
            theta += model[3];
            add(Turned(theta, g.radius3, lrrr ? g.distz3 : 0.0));
        }
    }
    // Solve reads the heading back from the column that holds (c, s, 0): the x axis for LRRR, the
    // z axis for the others. A change to the columns here has to be made there too.
    double const c = std::cos(theta * Angles::DEG_TO_RAD);
    double const s = std::sin(theta * Angles::DEG_TO_RAD);
    if (variant == Variant::LRRR) {
        // Rz(theta) Rx(180): the flange points down, its x axis along the last link.
        return DataTypes::Matrix44(ScaraToVector(c, s, 0.0), ScaraToVector(s, -c, 0.0), ScaraToVector(0.0, 0.0, -1.0),
                                   ScaraToVector(x, y, z));
    }
    // Rz(theta) Ry(90): the flange points outward along the last link, its x axis down.
    return DataTypes::Matrix44(ScaraToVector(0.0, 0.0, -1.0), ScaraToVector(-s, c, 0.0), ScaraToVector(c, s, 0.0),
                               ScaraToVector(x, y, z));
}

KinematicState RobotKinematicScara::SolveArm(Geometry const& g, double px, double py, bool elbowFlag, double& first,
                                             double& second)
{
    // Law of cosines in the triangle of both links and the distance d. With links 300 and 400 and
    // a point 500 straight ahead, alpha is acos(0.6) = 53.13 and gamma 90 degrees; with elbowFlag
    // set the joints are 53.13 and -90, which leads back to (500, 0).
    double const r1 = g.radius1;
    double const r2 = g.radius2;
    double const dx = px - g.distx1;
    double const d = std::sqrt(dx * dx + py * py);
    // Links of 300 and 400 reach 695 mm, that value included. A NaN distance passes this
    // comparison and is caught by the NaN test below.
    if (r1 + r2 - REACH_MARGIN < d) {
        return KIN_OUT_OF_REACH;
    }
    // An argument outside -1..1 makes acos return NaN. That happens when d is shorter than the
    // difference of the links, and also for d = 0, where the division gives NaN or infinity.
    double const alpha = std::acos((d * d + r1 * r1 - r2 * r2) / (2.0 * d * r1)) * Angles::RAD_TO_DEG;
    double const beta = std::atan2(py, dx) * Angles::RAD_TO_DEG;
    double const gamma = std::acos((r1 * r1 + r2 * r2 - d * d) / (2.0 * r1 * r2)) * Angles::RAD_TO_DEG;
    double const elbow = gamma - 180.0;
    // Closer to the axis than the arm folds (or on it): no triangle.
    if (std::isnan(alpha) || std::isnan(beta) || std::isnan(elbow)) {
        return KIN_OUT_OF_REACH;
    }
    // elbowFlag stands for a negative elbow angle, the same meaning SetJoints and SetPosition use
    // when they derive it. Turning one sign without the other would miss the point.
    first = elbowFlag ? beta + alpha : beta - alpha;
    second = elbowFlag ? elbow : -elbow;
    return KIN_OK;
}

KinematicState RobotKinematicScara::Solve(Variant variant, Geometry const& g, DataTypes::Matrix44 const& flange,
                                          bool elbowFlag, JointArray& out)
{
    // The flange's x axis (LRRR) or z axis (RRLR, RRR) points along the last link.
    int const along = variant == Variant::LRRR ? 0 : 2;
    double const ax = flange(0, along);
    double const ay = flange(1, along);
    double const az = flange(2, along);
    double px = flange(0, 3);
    double py = flange(1, 3);
    double pz = flange(2, 3);
    // Without the fourth axis the flange sits at the end of the second link, so there is no last
    // link to step back over.
    bool const lastLink = variant == Variant::RRR || g.fourthAxis;
    if (lastLink) {
        px -= g.radius3 * ax;
        py -= g.radius3 * ay;
        pz -= g.radius3 * az;
    }
    // The tilt of the target is not checked; just the horizontal part of the axis counts. atan2
    // gives no error even when that part is zero.
    double const yaw = std::atan2(ay, ax) * Angles::RAD_TO_DEG;

    double lift = 0.0;
    if (variant == Variant::LRRR) {
        // Inverse of the height sum in FlangePose. With hbase 300, steps 50, 20 and -10 and a
        // flange at 460, the lift is 100.
        lift = pz - g.hbase - g.distz1 - g.distz2 - (g.fourthAxis ? g.distz3 : 0.0F);
    } else if (variant == Variant::RRLR) {
        lift = pz - g.hbase;
    } else {
        double const offHeight = pz - (static_cast<double>(g.hbase) + g.h1 + g.h2 + g.h3);
        // Written as a negation so that a NaN height is refused as well. An offset of 0.9 mm
        // passes, 1.0 does not.
        if (!(std::fabs(offHeight) < HEIGHT_TOLERANCE)) {
            return KIN_OUT_OF_REACH;
        }
    }
    double first = 0.0;
    double second = 0.0;
    if (KinematicState const state = SolveArm(g, px, py, elbowFlag, first, second); state != KIN_OK) {
        return state;
    }
    // What the first two joints leave of the heading: yaw -170 with joints 120 and 40 gives -330,
    // wrapped to 30. Without a last joint it stays 0 and the target's heading is ignored.
    double const last = lastLink ? Angles::Wrap180(yaw - first - second) : 0.0;
    if (variant == Variant::RRR) {
        out[0] = static_cast<float>(Angles::Wrap180(first));
        out[1] = static_cast<float>(second);
        out[2] = static_cast<float>(last);
    } else {
        out[0] = static_cast<float>(lift);
        out[1] = static_cast<float>(Angles::Wrap180(first));
        out[2] = static_cast<float>(second);
        out[3] = static_cast<float>(last);
    }
    return KIN_OK;
}

// Avoids a needless full turn: a joint standing at 170 with a solution of -175 goes on to 185
// rather than back by 345 degrees.
float RobotKinematicScara::NearestTurn(double angle, float reference)
{
    // Without a reference the angle is wrapped into (-180, 180].
    return static_cast<float>(std::isfinite(reference) ? Angles::NearestTurn(angle, reference)
                                                       : Angles::Wrap180(angle));
}

// ---------------------------------------------------------------------------
// Model operations

void RobotKinematicScara::ForwardKin(JointArray const& model, DataTypes::Matrix44& pose) const
{
    // The tool acts in the flange's frame.
    pose = tool.tcp * FlangePose(m_Variant, GetGeometry(), model);
}

void RobotKinematicScara::SolveFlange(DataTypes::Matrix44 const& flange, JointArray& out)
{
    // Solved into a local array, so the caller's joints stay untouched when the target is out of
    // reach.
    JointArray solved{};
    if (Solve(m_Variant, GetGeometry(), flange, elbowFlag, solved) != KIN_OK) {
        // Logged once per series of failures, while the exception is thrown each time. SetPosition
        // rearms the message after a success, Init at its end.
        if (!ikErrorLogged) {
            Log::addInfo("InvKin: OutofReach");
            ikErrorLogged = true;
        }
        throw OutOfReachException();
    }
    // The rotary joints other than the elbow turn no more than half a turn
    // from where they stand.
    bool const rrr = m_Variant == Variant::RRR;
    std::size_t const base = rrr ? 0 : 1;
    std::size_t const last = rrr ? 2 : 3;
    solved[base] = NearestTurn(solved[base], joints[base]);
    if (rrr || fourthAxis) {
        solved[last] = NearestTurn(solved[last], joints[last]);
    }
    // Entries beyond the arm's own joints are left as the caller had them.
    for (std::size_t j = 0; j <= last; ++j) {
        out[j] = solved[j];
    }
}

void RobotKinematicScara::SetJoints(JointArray const& userJoints, bool checkLimits)
{
    // Joints, position and elbowFlag are written after the checks, so a check that throws leaves
    // the last accepted state in place.
    JointArray const model = CheckedModelJoints(userJoints, checkLimits);
    DataTypes::Matrix44 pose;
    ForwardKin(model, pose);
    AddLinearAxisPositionOffset(model, pose);
    if (checkLimits) {
        CheckVirtualBox(pose.GetTranslation(), position.GetTranslation());
    }
    StoreJoints(model);
    position = pose;
    elbowFlag = model[ElbowJoint()] < 0.0F;
}

void RobotKinematicScara::SetPosition(DataTypes::Matrix44 const& target, JointArray& userJoints)
{
    CheckFinite(target);
    CheckVirtualBox(target.GetTranslation(), position.GetTranslation());
    // The elbow of the position the robot stands at, also when that was set
    // without SetJoints (ResetLastJoints after a reset).
    elbowFlag = joints[ElbowJoint()] < 0.0F;
    DataTypes::Matrix44 pose = target;
    // The arm is solved without the share of the linear axes; the offset is kept and added to the
    // reached pose further down.
    DataTypes::Vector3 const offset = SubtractLinearAxisPositionOffset(userJoints, pose);
    DataTypes::Matrix44 const flange = tool.tcpInverse * pose;

    JointArray model{};
    SolveFlange(flange, model);
    // SolveFlange does not fill these entries, so they are taken from the caller before the joints
    // are checked and stored.
    for (std::size_t j = 6; j < 9; ++j) {
        model[j] = userJoints[j];
    }
    CheckJoints(model);

    // A target orientation the arm cannot take is not reported back: the
    // pose is the one the joints reach.
    DataTypes::Matrix44 reached;
    ForwardKin(model, reached);
    reached.SetTranslation(reached.GetTranslation() + offset);
    position = reached;
    StoreJoints(model);
    ikErrorLogged = false;
}

// ---------------------------------------------------------------------------
// Configuration

void RobotKinematicScara::Init(std::string const& name, std::string const& type, std::string const& robotIniPath,
                               int setting)
{
    RobotKinematic::Init(name, type, robotIniPath, setting);
    Log::addInfo(" ");
    if (m_Variant == Variant::LRRR) {
        LogKinematicHeader("ScaraLRRR");
    } else if (m_Variant == Variant::RRR) {
        LogKinematicHeader("ScaraRRR");
    }

    position(0, 0) = 1.0F;
    position(1, 1) = 1.0F;
    position(2, 2) = 1.0F;
    position.SetTranslation(400.0F, 50.0F, 300.0F);
    maxJointVelocities.fill(20.0F);
    maxJointAccelerations.fill(100.0F);
    softwareMinMax.fill({-150.0F, 150.0F});

    // Until converted below, softwareMinMax holds the limits as configured (user values).
    ReadIniFile(robotIniPath);

    // Has to follow ReadIniFile, because the FourthAxis attribute can change jointCount.
    Log::addInfo("Nr of joints: " + std::to_string(jointCount + externalAxisCount));
    LogJointsAndTakeLimits(jointCount, JointLineFormat::Plain);

    Log::instance().addInternal(Logging::INFO,
                                "Kinematic length: hbase %.1lf, distx1 %.1lf, radius1 %.1lf, radius2 %.1lf, radius3 %.1lf",
                                static_cast<double>(hbase), static_cast<double>(distx1), static_cast<double>(radius1),
                                static_cast<double>(radius2), static_cast<double>(radius3));
    Log::addInfo(" ");
    ikErrorLogged = false;
}

bool RobotKinematicScara::ReadKinematicLine(tinyxml2::XMLElement const* line)
{
    using Rule = ValueRule;
    if (m_Variant != Variant::RRR) {
        // A missing or unreadable attribute leaves fourthAxis as it was; jointCount is then set
        // from that value.
        line->QueryBoolAttribute("FourthAxis", &fourthAxis);
        jointCount = fourthAxis ? 4 : 3;
    }
    ValueReader const read = ValueReaderFor(Prefix());
    // The two main links must be positive because SolveArm divides by their lengths. radius3 is
    // just an offset and may be zero or negative.
    if (!RobotIniReader::ReadAll(line,
                                 {{"hbase", Rule::Finite, &hbase},
                                  {"distx1", Rule::Finite, &distx1},
                                  {"radius1", Rule::Positive, &radius1},
                                  {"radius2", Rule::Positive, &radius2},
                                  {"radius3", Rule::Finite, &radius3}},
                                 read)) {
        return false;
    }
    if (m_Variant == Variant::LRRR) {
        return RobotIniReader::ReadAll(
            line, {{"distz1", Rule::Finite, &distz1}, {"distz2", Rule::Finite, &distz2}, {"distz3", Rule::Finite, &distz3}},
            read);
    }
    if (m_Variant == Variant::RRR) {
        return RobotIniReader::ReadAll(
            line, {{"h1", Rule::Finite, &h1}, {"h2", Rule::Finite, &h2}, {"h3", Rule::Finite, &h3}}, read);
    }
    return true;
}

void RobotKinematicScara::ReadIniFile(std::string const& robotIniPath)
{
    // Owns the elements that the pointers below refer to, so it has to live until the reading is
    // done.
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* robot = OpenRobotIniFile(Prefix(), robotIniPath, document, SCARA_NOT_CORRECT);
    if (robot == nullptr) {
        return;
    }
    tinyxml2::XMLElement const* kinematic = RequireLine(*robot, Prefix(), "Kinematic", "54 Robot Ini not complete");
    // The order matters: ReadKinematicLine uses the pointer without a test, and the first problem
    // ends the reading.
    if (kinematic == nullptr || !ReadKinematicLine(kinematic) ||
        !ReadLimitsAndVelocities(robot, Prefix(), FileJoints(), "55 Robot Ini not complete")) {
        return;
    }
    tinyxml2::XMLElement const* manufacturer =
        RequireLine(*robot, Prefix(), "ManufacturerJointConfig", "58 Robot Ini not complete");
    if (manufacturer != nullptr) {
        RobotIniReader::ReadJointConfig(manufacturer, FileJoints(), *this, ValueReaderFor(Prefix()));
    }
}

} // namespace Corvane::Kinematic
