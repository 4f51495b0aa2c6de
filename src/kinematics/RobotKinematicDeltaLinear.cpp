/*
 * Solves the kinematics of a robot with three carriages on straight rails, spaced 120 degrees
 * about Z, that carry a flange on equal rods, with an optional fourth axis turning it.
 * PrepareKinematic derives rails and joint offsets from the lengths and must run before the
 * solvers. Forward, the flange point is the lower intersection of three spheres; inverse, each
 * rail gives two carriage positions and the combination nearest to the stored joints wins.
 * SetJoints and SetPosition wrap these with checks, add or remove the linear axis offset, and
 * finally store joints, position and carriage points together.
 */
#include "kinematics/RobotKinematicDeltaLinear.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <tinyxml2.h>

#include "foundation/Log.h"
#include "kinematics/Angles.h"
#include "kinematics/RobotIniReader.h"
#include "kinematics/SphereIntersection.h"

namespace Corvane::Kinematic {

namespace {

// Degrees between neighbouring rails, which puts them at 0, 120 and 240.
constexpr float RAIL_SPACING = 120.0F;
constexpr char const* LINEAR_PREFIX = "RobotKinematicDeltaLinear";
constexpr char const* LINEAR_NOT_CORRECT = "52 Robot Ini not correct";
// Relative size of rounding errors in the squared rod length.
constexpr double LINEAR_ROUNDING = 1e-6;
// Twice the area of a centre triangle, relative to the squared rod length,
// below which the rods hold no position.
constexpr double LINEAR_DEGENERATE_AREA = 1e-3;
// A flange point this close (mm) to the plane of the sphere centres counts
// as the forward solution on either side.
constexpr double LINEAR_PLANE_TOLERANCE = 1e-4;

// Double precision vector for the solvers. They subtract squared lengths that are large and nearly
// equal, where float would lose the digits that matter.
struct D3 {
    double x;
    double y;
    double z;
};

D3 D3Of(DataTypes::Vector3 const& v) { return {v.x, v.y, v.z}; }
D3 operator-(D3 const& a, D3 const& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 operator+(D3 const& a, D3 const& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D3 operator*(D3 const& a, double f) { return {a.x * f, a.y * f, a.z * f}; }
double Dot(D3 const& a, D3 const& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 Cross(D3 const& a, D3 const& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

} // namespace

RobotKinematicDeltaLinear::RobotKinematicDeltaLinear()
    : RobotKinematicRailDelta("RobotKinematicDeltaLinear", 3, "RKDeltaLinear")
{
    // InverseKin uses the stored joints as its reference, so the first solution is the one nearest
    // to all zeros.
    joints.fill(0.0F);
}

std::unique_ptr<RobotKinematic> RobotKinematicDeltaLinear::clone() const
{
    return std::make_unique<RobotKinematicDeltaLinear>(*this);
}

RobotKinematicDeltaLinear::Geometry RobotKinematicDeltaLinear::GetGeometry() const
{
    // Filled by position, so the order here has to follow the fields of Geometry.
    return {mountZ, distZ1, distZ2, radius1, radius2, lengthJoint, tcpRadius, tcpHeight, m_FourthAxis};
}

RobotKinematicDeltaLinear::Rails RobotKinematicDeltaLinear::GetRails() const
{
    return {linAxisStart, linAxisEnd, linAxisDirection, m_TcpJointOffset};
}

// ---------------------------------------------------------------------------
// Pure formulas

int RobotKinematicDeltaLinear::PrepareRails(Geometry const& g, Rails& out)
{
    for (std::size_t i = 0; i < 3; ++i) {
        // Each rail is laid out in the X/Z plane first and turned into place afterwards. A
        // positive distZ2 puts the end below the start, and equal radii make the rail vertical.
        DataTypes::Vector3 start{g.radius1, 0.0F, g.mountZ - g.distZ1};
        DataTypes::Vector3 end{g.radius2, 0.0F, g.mountZ - g.distZ1 - g.distZ2};
        DataTypes::Vector3 tcpJoint{g.tcpRadius, 0.0F, g.tcpHeight};
        std::optional<DataTypes::Vector3> direction = (end - start).Normalized();
        if (!direction) {
            // The rails differ only by their turn, so a length of 0 already shows at i = 0, before
            // anything is written to out.
            return static_cast<int>(i);
        }
        float const turn = RAIL_SPACING * static_cast<float>(i);
        start.RotateZDeg(turn);
        end.RotateZDeg(turn);
        // Turning keeps the length, so the direction stays a unit vector and joint values remain
        // millimetres along the rail.
        direction->RotateZDeg(turn);
        tcpJoint.RotateZDeg(turn);
        out.start[i] = start;
        out.end[i] = end;
        out.direction[i] = *direction;
        out.tcpJointOffset[i] = tcpJoint;
    }
    return -1;
}

DataTypes::Vector3 RobotKinematicDeltaLinear::Carriage(Rails const& rails, std::size_t i, float q)
{
    // Added up in double and rounded to float once at the end.
    D3 const c = D3Of(rails.start[i]) + D3Of(rails.direction[i]) * static_cast<double>(q);
    return {static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.z)};
}

DataTypes::Matrix44 RobotKinematicDeltaLinear::FlangeRotation(bool fourthAxis, float a4)
{
    // x (1, 0, 0), y (0, -1, 0), z (0, 0, -1), turned by A4 about its own z axis.
    DataTypes::Matrix44 down({1.0F, 0.0F, 0.0F}, {0.0F, -1.0F, 0.0F}, {0.0F, 0.0F, -1.0F}, {});
    // Without a fourth axis a4 is ignored and the flange keeps its fixed orientation.
    if (!fourthAxis) {
        return down;
    }
    DataTypes::Matrix44 turn;
    turn.SetRotationDeg(DataTypes::Matrix44::Z, a4);
    return turn * down;
}

float RobotKinematicDeltaLinear::FourthAxisOf(DataTypes::Matrix44 const& flange)
{
    // Reads the heading of the flange x axis from its x and y parts. The minus is needed because
    // the flange z axis points down, so a turn about it looks reversed from above: an x axis of
    // (0.866, -0.5, 0) gives -30 from atan2 and 30 as the result.
    double const turn = std::atan2(static_cast<double>(flange(1, 0)), static_cast<double>(flange(0, 0)));
    return static_cast<float>(Angles::Wrap180(-turn * Angles::RAD_TO_DEG));
}

KinematicState RobotKinematicDeltaLinear::SolveForward(Geometry const& g, Rails const& rails,
                                                       JointArray const& modelJoints, DataTypes::Matrix44& flange)
{
    std::array<SphereIntersection::Point, 3> centres{};
    for (std::size_t i = 0; i < 3; ++i) {
        // Each centre is the carriage moved back by the offset between flange point and effector
        // joint. With that shift all three rods end in the flange point itself, and the position
        // becomes a plain intersection of three spheres of radius L.
        D3 const c = D3Of(rails.start[i]) + D3Of(rails.direction[i]) * static_cast<double>(modelJoints[i]) -
            D3Of(rails.tcpJointOffset[i]);
        centres[i] = {c.x, c.y, c.z};
    }
    double const l = g.lengthJoint;
    SphereIntersection::Points points{};
    if (!SphereIntersection::Intersect(centres, {l, l, l}, points)) {
        return KIN_TRILATERATION;
    }
    // The fourth joint only turns the flange; its translation comes from the first three joints
    // alone.
    flange = FlangeRotation(g.fourthAxis, modelJoints[3]);
    flange.SetTranslation(points.lower.ToVector3());
    return KIN_OK;
}

KinematicState RobotKinematicDeltaLinear::SolveInverse(Geometry const& g, Rails const& rails,
                                                       DataTypes::Vector3 const& flangePoint,
                                                       JointArray const& reference, std::array<float, 3>& out)
{
    double const l = g.lengthJoint;
    D3 const p = D3Of(flangePoint);
    // Per rail the two carriage positions at rod length from the effector
    // joint: |start + direction q - joint| = L.
    std::array<std::array<double, 2>, 3> roots{};
    for (std::size_t i = 0; i < 3; ++i) {
        D3 const direction = D3Of(rails.direction[i]);
        // A prepared direction has a squared length of 1, a zeroed one 0; the negated test catches
        // NaN too.
        if (!(Dot(direction, direction) > 0.5)) {
            return KIN_OUT_OF_REACH; // rail not prepared
        }
        D3 const w = D3Of(rails.start[i]) - (p + D3Of(rails.tcpJointOffset[i]));
        double const b = Dot(direction, w);
        // Solves q² + 2 b q + (w·w - L²) = 0 for a unit direction. Example: L = 500, direction (0,
        // 0, -1) and w = (300, 0, 600) give b = -600, w·w = 450000 and disc = 360000 - 200000 =
        // 160000, so the root is 400 and the carriage positions are 200 and 1000.
        double const disc = b * b - (Dot(w, w) - l * l);
        // A rod square to its rail touches the line; rounding may leave a
        // tiny negative discriminant there.
        if (!(disc >= -LINEAR_ROUNDING * l * l)) {
            // The tolerance grows with the rod: for L = 500 a discriminant down to -0.25 still
            // passes and is then treated as 0.
            return KIN_OUT_OF_REACH;
        }
        double const root = std::sqrt(std::max(disc, 0.0));
        roots[i] = {-b - root, -b + root};
    }
    // The forward kinematics takes the lower common point: the flange point
    // must not lie above the plane of the sphere centres.
    double best = std::numeric_limits<double>::infinity();
    // Three rails with two roots each make 8 combinations, and bit i selects the root of rail i.
    // Combination 5 is binary 101: the larger root on rails 0 and 2, the smaller on rail 1.
    for (unsigned combination = 0; combination < 8; ++combination) {
        std::array<double, 3> q{};
        std::array<D3, 3> centres{};
        double distance = 0.0;
        for (std::size_t i = 0; i < 3; ++i) {
            q[i] = roots[i][(combination >> i) & 1U];
            centres[i] = D3Of(rails.start[i]) + D3Of(rails.direction[i]) * q[i] - D3Of(rails.tcpJointOffset[i]);
            // Replaces a non-finite reference by 0, since a NaN distance would never be less than
            // best.
            double const ref = std::isfinite(reference[i]) ? static_cast<double>(reference[i]) : 0.0;
            distance += std::fabs(q[i] - ref);
        }
        // The length of this cross product is twice the area of the centre triangle. For L = 500
        // it has to exceed 250 mm².
        D3 normal = Cross(centres[1] - centres[0], centres[2] - centres[0]);
        double const length = std::sqrt(Dot(normal, normal));
        if (!(length > LINEAR_DEGENERATE_AREA * l * l) || !(std::fabs(normal.z) > 1e-9 * length)) {
            // No lower point: the centres (nearly) on a line or one spot,
            // where the rods could swing, or in a vertical plane.
            continue;
        }
        // Makes the normal a unit vector pointing up, whichever way round the centres lie, so the
        // test below measures a height in mm.
        normal = normal * ((normal.z > 0.0 ? 1.0 : -1.0) / length);
        // Any of the centres would do as the base point, as all three lie in the plane. If all
        // rails are like the example above, q = 200 puts the centres 400 above the flange point
        // and is kept, while q = 1000 puts them 400 below it and is dropped.
        if (Dot(p - centres[0], normal) > LINEAR_PLANE_TOLERANCE) {
            continue;
        }
        // On equal distances the combination found first stays.
        if (distance < best) {
            best = distance;
            for (std::size_t i = 0; i < 3; ++i) {
                out[i] = static_cast<float>(q[i]);
            }
        }
    }
    // An infinite best means that no combination passed, and out has not been written.
    return std::isfinite(best) ? KIN_OK : KIN_OUT_OF_REACH;
}

// ---------------------------------------------------------------------------
// Model operations

void RobotKinematicDeltaLinear::PrepareKinematic()
{
    // Begins with the present rails, so a failed preparation writes the former values back before
    // it throws.
    Rails rails = GetRails();
    int const zeroRail = PrepareRails(GetGeometry(), rails);
    linAxisStart = rails.start;
    linAxisEnd = rails.end;
    linAxisDirection = rails.direction;
    m_TcpJointOffset = rails.tcpJointOffset;
    if (zeroRail >= 0) {
        throw std::invalid_argument("could not prepare kinematic, vector 'linAxisDirection[" +
                                    std::to_string(zeroRail) + "]' has length 0");
    }
}

void RobotKinematicDeltaLinear::ForwardKin(JointArray const& modelJoints, DataTypes::Matrix44* pose) const
{
    DataTypes::Matrix44 flange;
    // A failure here is reported as TrilaterationException, whereas InverseKin reports
    // OutOfReachException.
    if (SolveForward(GetGeometry(), GetRails(), modelJoints, flange) != KIN_OK) {
        throw TrilaterationException();
    }
    *pose = tool.tcp * flange;
}

DataTypes::Vector3 RobotKinematicDeltaLinear::Trilateration(DataTypes::Vector3 const& p1,
                                                            DataTypes::Vector3 const& p2,
                                                            DataTypes::Vector3 const& p3, float r1, float r2,
                                                            float r3) const
{
    auto const point = [](DataTypes::Vector3 const& v) { return SphereIntersection::Point{v.x, v.y, v.z}; };
    SphereIntersection::Points points{};
    // Unlike in SolveForward the radii may differ. Of the two common points the lower one is
    // returned.
    if (!SphereIntersection::Intersect({point(p1), point(p2), point(p3)}, {r1, r2, r3}, points)) {
        throw TrilaterationException();
    }
    return points.lower.ToVector3();
}

void RobotKinematicDeltaLinear::InverseKin(DataTypes::Matrix44 const& target, JointArray& modelJoints) const
{
    DataTypes::Matrix44 const flange = tool.tcpInverse * target;
    std::array<float, 3> q{};
    // Passing the stored joints as reference keeps the result close to the current carriage
    // positions.
    if (SolveInverse(GetGeometry(), GetRails(), flange.GetTranslation(), joints, q) != KIN_OK) {
        throw OutOfReachException();
    }
    for (std::size_t i = 0; i < 3; ++i) {
        modelJoints[i] = q[i];
    }
    // Without a fourth axis modelJoints[3] is left as the caller passed it.
    if (m_FourthAxis) {
        modelJoints[3] = FourthAxisOf(flange);
    }
}

void RobotKinematicDeltaLinear::SetJoints(JointArray const& userJoints, bool checkLimits)
{
    JointArray const model = CheckedModelJoints(userJoints, checkLimits);
    DataTypes::Matrix44 pose;
    ForwardKin(model, &pose);
    // ForwardKin knows only the rails, so the linear axis offset is added before the box check and
    // before the pose is stored.
    AddLinearAxisPositionOffset(model, pose);
    if (checkLimits) {
        // Needs the previous position and therefore comes before the assignment below.
        CheckVirtualBox(pose.GetTranslation(), position.GetTranslation());
    }
    StoreJoints(model);
    position = pose;
    for (std::size_t i = 0; i < 3; ++i) {
        // Computed from the rails alone, so the carriage points do not contain the linear axis
        // offset that position has.
        m_CarriagePosition[i] = Carriage(GetRails(), i, model[i]);
    }
}

void RobotKinematicDeltaLinear::SetPosition(DataTypes::Matrix44 const& target, JointArray& userJoints)
{
    CheckFinite(target);
    // Checked on the target as given, because the stored position includes the linear axis offset
    // too.
    CheckVirtualBox(target.GetTranslation(), position.GetTranslation());
    DataTypes::Matrix44 base = target;
    // The solver works relative to the rails, so the offset has to come off before InverseKin; it
    // is added again to the reached pose below.
    SubtractLinearAxisPositionOffset(userJoints, base);

    JointArray model{};
    InverseKin(base, model);
    // InverseKin does not solve joints 6 to 8. They are copied from the caller before CheckJoints,
    // so that they are checked and stored with the rest.
    for (std::size_t j = 6; j < 9; ++j) {
        model[j] = userJoints[j];
    }
    CheckJoints(model);

    // The pose the joints reach: a tilt the flange cannot take is dropped.
    DataTypes::Matrix44 flange = FlangeRotation(m_FourthAxis, model[3]);
    flange.SetTranslation((tool.tcpInverse * base).GetTranslation());
    DataTypes::Matrix44 reached = tool.tcp * flange;
    AddLinearAxisPositionOffset(model, reached);
    // From here on the state changes; a target refused above leaves the stored joints and position
    // as they were.
    StoreJoints(model);
    position = reached;
    for (std::size_t i = 0; i < 3; ++i) {
        m_CarriagePosition[i] = Carriage(GetRails(), i, model[i]);
    }
}

// ---------------------------------------------------------------------------
// Configuration

void RobotKinematicDeltaLinear::LogTypeLines() const
{
    Log::addInfo(m_FourthAxis ? "Fourth Axis is available" : "Fourth Axis is NOT available");
}

void RobotKinematicDeltaLinear::ReadIniFile(std::string const& robotIniPath)
{
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* robot = OpenRobotIniFile(LINEAR_PREFIX, robotIniPath, document, LINEAR_NOT_CORRECT);
    if (robot == nullptr) {
        return;
    }
    tinyxml2::XMLElement const* kinematic =
        RequireLine(*robot, LINEAR_PREFIX, "Kinematic", "54 Robot Ini not complete");
    if (kinematic == nullptr) {
        return;
    }
    // A missing attribute leaves m_FourthAxis at its present value, since tinyxml2 writes the
    // result only on success.
    kinematic->QueryBoolAttribute("FourthAxis", &m_FourthAxis);
    // Set right after the flag, so the two agree even if a later value makes this method return
    // early.
    jointCount = m_FourthAxis ? 4 : 3;
    ValueReader const read = ValueReaderFor(LINEAR_PREFIX);
    using Rule = ValueRule;
    // The lengths act on the rails only after PrepareKinematic. lengthJoint must be positive
    // because it is the radius of the rod spheres.
    if (!RobotIniReader::ReadAll(kinematic,
                                 {{"mountZ", Rule::Finite, &mountZ},
                                  {"distZ1", Rule::Finite, &distZ1},
                                  {"distZ2", Rule::Finite, &distZ2},
                                  {"radius1", Rule::Finite, &radius1},
                                  {"radius2", Rule::Finite, &radius2},
                                  {"lengthJoint", Rule::Positive, &lengthJoint},
                                  {"distJoint", Rule::Finite, &distJoint},
                                  {"tcpRadius", Rule::Finite, &tcpRadius},
                                  {"tcpHeight", Rule::Finite, &tcpHeight}},
                                 read)) {
        return;
    }
    tinyxml2::XMLElement const* linkage = RequireLine(*robot, LINEAR_PREFIX, "Linkage", "55 Robot Ini not complete");
    // If the linkage angle cannot be read, the limits and velocities are not read either.
    if (linkage == nullptr || !read(linkage, "MaxAngle", Rule::Positive, m_MaxLinkageAngle)) {
        return;
    }
    // The count follows the flag, so limits for the fourth joint are asked for only when that axis
    // exists.
    ReadLimitsAndVelocities(robot, LINEAR_PREFIX, m_FourthAxis ? 4 : 3, "55 Robot Ini not complete");
}

} // namespace Corvane::Kinematic
