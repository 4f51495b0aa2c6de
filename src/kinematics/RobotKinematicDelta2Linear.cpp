/*
 * Solves the kinematics of a planar robot whose two carriages slide on straight rails and hold one
 * effector joint by equal rods. ReadIniFile fills the lengths and PrepareKinematic turns them into
 * rail starts, ends and unit directions, which the solvers need before their first call. SetJoints
 * runs joints through ForwardKin to a pose, SetPosition runs a pose through InverseKin to joints,
 * and both end by storing joints, position and carriage points together. The formulas themselves
 * are static and work only on the Geometry and Rails passed in. The stored joints feed back into
 * the inverse, where they decide between several valid solutions.
 */
#include "kinematics/RobotKinematicDelta2Linear.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <tinyxml2.h>

#include "foundation/Log.h"
#include "kinematics/RobotIniReader.h"

namespace Corvane::Kinematic {

namespace {

constexpr char const* PREFIX = "RobotKinematicDelta2Linear";
constexpr char const* NOT_CORRECT = "52 Robot Ini not correct";
// Relative size of rounding errors in the squared rod length.
constexpr double DELTA2_LINEAR_ROUNDING = 1e-6;
// An effector joint this close (mm) to the line through the carriages counts
// as the forward solution on either side.
constexpr double LINE_TOLERANCE = 1e-4;

// A point of the X/Z plane.
struct P2 {
    double x;
    double z;
};

// Drops y, so the solvers stay in the plane whatever y they are given, and widens to double before
// squares are formed. Near 160000, the square of a 400 mm rod, neighbouring floats are already
// about 0.016 apart.
P2 Of(DataTypes::Vector3 const& v) { return {v.x, v.z}; }

} // namespace

RobotKinematicDelta2Linear::RobotKinematicDelta2Linear()
    : RobotKinematicRailDelta("RobotKinematicDelta2Linear", 2, "RKDelta2Linear")
{
}

std::unique_ptr<RobotKinematic> RobotKinematicDelta2Linear::clone() const
{
    // The copy takes the prepared rails and the last carriage points along, so it does not need
    // its own PrepareKinematic call.
    return std::make_unique<RobotKinematicDelta2Linear>(*this);
}

RobotKinematicDelta2Linear::Geometry RobotKinematicDelta2Linear::GetGeometry() const
{
    // Filled by position: the order must match the fields of Geometry. All of them are floats, so
    // two swapped values would still compile.
    return {mountZ,  railLUX, railLUZ, railLDX,     railLDZ, railRUX,
            railRUZ, railRDX, railRDZ, lengthJoint, tcpLeft, tcpHeight};
}

RobotKinematicDelta2Linear::Rails RobotKinematicDelta2Linear::GetRails() const
{
    return {linAxisStart, linAxisEnd, linAxisDirection};
}

// ---------------------------------------------------------------------------
// Pure formulas

int RobotKinematicDelta2Linear::PrepareRails(Geometry const& g, Rails& out)
{
    // The left rail gets its x negated, and z counts down from mountZ. With the default lengths
    // the left rail runs from (-100, 560) to (-250, 710) and the right one from (100, 560) to
    // (250, 710), so growing joints move the carriages outward and up.
    std::array<DataTypes::Vector3, 2> const starts{DataTypes::Vector3{-g.railLUX, 0.0F, g.mountZ - g.railLUZ},
                                                   DataTypes::Vector3{g.railRUX, 0.0F, g.mountZ - g.railRUZ}};
    std::array<DataTypes::Vector3, 2> const ends{DataTypes::Vector3{-g.railLDX, 0.0F, g.mountZ - g.railLDZ},
                                                 DataTypes::Vector3{g.railRDX, 0.0F, g.mountZ - g.railRDZ}};
    for (std::size_t i = 0; i < 2; ++i) {
        std::optional<DataTypes::Vector3> const direction = (ends[i] - starts[i]).Normalized();
        if (!direction) {
            // Entry i and the ones after it keep what the caller had in out.
            return static_cast<int>(i);
        }
        out.start[i] = starts[i];
        out.end[i] = ends[i];
        out.direction[i] = *direction;
    }
    return -1;
}

KinematicState RobotKinematicDelta2Linear::SolveForward(Geometry const& g, Rails const& rails,
                                                        JointArray const& modelJoints,
                                                        DataTypes::Vector3& effectorJoint)
{
    std::array<P2, 2> c{};
    for (std::size_t i = 0; i < 2; ++i) {
        P2 const start = Of(rails.start[i]);
        P2 const direction = Of(rails.direction[i]);
        c[i] = {start.x + direction.x * modelJoints[i], start.z + direction.z * modelJoints[i]};
    }
    double const r = g.lengthJoint;
    double const dx = c[1].x - c[0].x;
    double const dz = c[1].z - c[0].z;
    double const d = std::sqrt(dx * dx + dz * dz);
    // Equal radii: no common point when farther apart than 2 L or on one spot.
    if (!(d <= 2.0 * r) || !(d > 0.0)) {
        // The negated comparisons are also true for NaN, so a NaN joint ends here instead of
        // giving a NaN point.
        return KIN_OUT_OF_REACH;
    }
    // The two common points lie at a distance h on either side of the midpoint between the
    // carriages, square to their line. With the default lengths and both joints 0 the carriages
    // are at (-100, 560) and (100, 560): d = 200, a = 100, h = 387.3, so the points are (0, 172.7)
    // and (0, 947.3) and the first is taken. At d = 2 L, h is 0 and both points coincide.
    double const a = d / 2.0;
    double const h = std::sqrt(std::max(0.0, r * r - a * a));
    double const mx = c[0].x + a * dx / d;
    double const mz = c[0].z + a * dz / d;
    P2 const first{mx + h * dz / d, mz - h * dx / d};
    P2 const second{mx - h * dz / d, mz + h * dx / d};
    P2 const lower = first.z < second.z ? first : second;
    effectorJoint = {static_cast<float>(lower.x), 0.0F, static_cast<float>(lower.z)};
    return KIN_OK;
}

KinematicState RobotKinematicDelta2Linear::SolveInverse(Geometry const& g, Rails const& rails,
                                                        DataTypes::Vector3 const& effectorJoint,
                                                        JointArray const& reference, std::array<float, 2>& out)
{
    double const l = g.lengthJoint;
    P2 const p = Of(effectorJoint);
    // Per rail the two carriage positions at rod length from the effector
    // joint: |start + direction q - p| = L, q signed along the rail.
    std::array<std::array<double, 2>, 2> roots{};
    for (std::size_t i = 0; i < 2; ++i) {
        P2 const direction = Of(rails.direction[i]);
        // Rails start out zeroed, and a prepared direction has a squared length of 1, so 0.5
        // separates the two cases clear of rounding.
        if (!(direction.x * direction.x + direction.z * direction.z > 0.5)) {
            return KIN_OUT_OF_REACH; // rail not prepared
        }
        P2 const start = Of(rails.start[i]);
        P2 const w{start.x - p.x, start.z - p.z};
        double const b = direction.x * w.x + direction.z * w.z;
        // Quarter discriminant of q² + 2 b q + (w·w - L²) = 0, which holds because direction has
        // length 1. For the effector joint (0, 172.7) and the default left rail, w = (-100,
        // 387.3), b = 344.6 and w·w = L² = 160000, so the roots are -689.1 and 0.
        double const disc = b * b - (w.x * w.x + w.z * w.z - l * l);
        // A rod square to its rail touches the line; rounding may leave a
        // tiny negative discriminant there.
        if (!(disc >= -DELTA2_LINEAR_ROUNDING * l * l)) {
            return KIN_OUT_OF_REACH;
        }
        // A discriminant within the tolerance is taken as 0, which makes both roots equal to -b.
        double const root = std::sqrt(std::max(disc, 0.0));
        roots[i] = {-b - root, -b + root};
    }
    // The forward kinematics takes the lower common point: the effector joint
    // must not lie above the line through the two carriages.
    double best = std::numeric_limits<double>::infinity();
    // Bit i of the counter picks the root of rail i, 0 the smaller and 1 the larger. Combination 2
    // is binary 10: the smaller root on rail 0, the larger on rail 1.
    for (unsigned combination = 0; combination < 4; ++combination) {
        std::array<double, 2> q{};
        std::array<P2, 2> c{};
        double distance = 0.0;
        for (std::size_t i = 0; i < 2; ++i) {
            q[i] = roots[i][(combination >> i) & 1U];
            P2 const start = Of(rails.start[i]);
            P2 const direction = Of(rails.direction[i]);
            c[i] = {start.x + direction.x * q[i], start.z + direction.z * q[i]};
            // A NaN reference would make distance NaN, and no combination would then pass the
            // comparison with best.
            double const ref = std::isfinite(reference[i]) ? static_cast<double>(reference[i]) : 0.0;
            distance += std::fabs(q[i] - ref);
        }
        // Normal of the carriage line pointing up.
        double nx = -(c[1].z - c[0].z);
        double nz = c[1].x - c[0].x;
        double const length = std::sqrt(nx * nx + nz * nz);
        if (!(length > 0.0) || !(std::fabs(nz) > 1e-9 * length)) {
            continue; // carriages on one spot or one above the other: no lower point
        }
        // nz is negative when the carriages have crossed, that is when carriage 1 stands left of
        // carriage 0. Without the flip the normal would point down and the side test below would
        // be reversed.
        double const sign = nz > 0.0 ? 1.0 : -1.0;
        nx *= sign / length;
        nz *= sign / length;
        // With the normal at length 1 this is the height of p over the carriage line in mm. In the
        // example above, the two smaller roots put the carriages at z = 72.7, p is 100 above them
        // and the combination is dropped; the two larger roots give -387.3 and stay.
        if (nx * (p.x - c[0].x) + nz * (p.z - c[0].z) > LINE_TOLERANCE) {
            continue;
        }
        // Strictly less, so on equal distances the earlier combination wins.
        if (distance < best) {
            best = distance;
            out = {static_cast<float>(q[0]), static_cast<float>(q[1])};
        }
    }
    // best is still infinite when no combination passed; out is then unchanged.
    return std::isfinite(best) ? KIN_OK : KIN_OUT_OF_REACH;
}

DataTypes::Matrix44 RobotKinematicDelta2Linear::FlangeOf(Geometry const& g, DataTypes::Vector3 const& effectorJoint)
{
    // The y and z axes are both reversed, which keeps the frame right-handed while z points down.
    // InverseKin and SetPosition undo the tcpLeft and tcpHeight shift with opposite signs, so a
    // change here has to be made there too.
    return DataTypes::Matrix44({1.0F, 0.0F, 0.0F}, {0.0F, -1.0F, 0.0F}, {0.0F, 0.0F, -1.0F},
                               {effectorJoint.x + g.tcpLeft, 0.0F, effectorJoint.z - g.tcpHeight});
}

// ---------------------------------------------------------------------------
// Model operations

void RobotKinematicDelta2Linear::PrepareKinematic()
{
    // Starts from the current rails, so the entries PrepareRails does not reach keep their former
    // values.
    Rails rails = GetRails();
    int const zeroRail = PrepareRails(GetGeometry(), rails);
    // Stored before the throw below, so that a rail prepared ahead of the failing one is kept.
    linAxisStart = rails.start;
    linAxisEnd = rails.end;
    linAxisDirection = rails.direction;
    m_CarriagePosition = rails.start;
    if (zeroRail >= 0) {
        throw std::invalid_argument("could not prepare kinematic, linAxisDirection[" + std::to_string(zeroRail) +
                                    "] has length 0");
    }
}

void RobotKinematicDelta2Linear::ForwardKin(JointArray const& modelJoints, DataTypes::Matrix44* pose) const
{
    Geometry const g = GetGeometry();
    DataTypes::Vector3 effector;
    if (SolveForward(g, GetRails(), modelJoints, effector) != KIN_OK) {
        throw OutOfReachException();
    }
    *pose = tool.tcp * FlangeOf(g, effector);
}

void RobotKinematicDelta2Linear::InverseKin(DataTypes::Matrix44 const& target, JointArray& modelJoints) const
{
    Geometry const g = GetGeometry();
    // Reverses the product in ForwardKin: the tool comes off first, then the flange shift.
    DataTypes::Vector3 const flange = (tool.tcpInverse * target).GetTranslation();
    DataTypes::Vector3 const effector{flange.x - g.tcpLeft, flange.y, flange.z + g.tcpHeight};
    std::array<float, 2> q{};
    // The last stored joints are the reference, so the solution stays near the current carriage
    // positions.
    if (SolveInverse(g, GetRails(), effector, joints, q) != KIN_OK) {
        throw OutOfReachException();
    }
    modelJoints[0] = q[0];
    modelJoints[1] = q[1];
}

void RobotKinematicDelta2Linear::StoreCarriages(JointArray const& modelJoints)
{
    for (std::size_t i = 0; i < 2; ++i) {
        m_CarriagePosition[i] = linAxisStart[i] + linAxisDirection[i] * modelJoints[i];
    }
}

void RobotKinematicDelta2Linear::SetJoints(JointArray const& userJoints, bool checkLimits)
{
    JointArray const model = CheckedModelJoints(userJoints, checkLimits);
    DataTypes::Matrix44 pose;
    ForwardKin(model, &pose);
    // Clears any y a tool brings in, so the stored position stays on the plane that SetPosition
    // demands.
    pose(1, 3) = 0.0F;
    if (checkLimits) {
        // Compares against the old position, so it has to run before position is replaced.
        CheckVirtualBox(pose.GetTranslation(), position.GetTranslation());
    }
    StoreJoints(model);
    position = pose;
    StoreCarriages(model);
}

void RobotKinematicDelta2Linear::SetPosition(DataTypes::Matrix44 const& target, JointArray& userJoints)
{
    CheckFinite(target);
    // An exact comparison without tolerance: a y of 0.001 is refused as well.
    if (target(1, 3) != 0.0F) {
        Log::addError("Kinematics Error Delta2: Y motion is not allowed");
        throw OutOfReachException();
    }
    CheckVirtualBox(target.GetTranslation(), position.GetTranslation());
    JointArray model{};
    InverseKin(target, model);
    // The solver gives only joints 0 and 1. Joints 6 to 8 are taken over from the caller, and 2 to
    // 5 remain 0.
    for (std::size_t j = 6; j < 9; ++j) {
        model[j] = userJoints[j];
    }
    CheckJoints(model);

    // The pose the joints reach: an orientation the flange cannot take is dropped.
    Geometry const g = GetGeometry();
    DataTypes::Vector3 const flange = (tool.tcpInverse * target).GetTranslation();
    DataTypes::Matrix44 reached = tool.tcp * FlangeOf(g, {flange.x - g.tcpLeft, 0.0F, flange.z + g.tcpHeight});
    reached(1, 3) = 0.0F;
    // Stored only after the checks above, so a refused target does not replace joints, position or
    // carriages.
    StoreJoints(model);
    position = reached;
    StoreCarriages(model);
}

// ---------------------------------------------------------------------------
// Configuration

void RobotKinematicDelta2Linear::ReadIniFile(std::string const& robotIniPath)
{
    tinyxml2::XMLDocument document;
    // The early returns in this method leave the lengths not yet read at their previous or default
    // values.
    tinyxml2::XMLElement* robot = OpenRobotIniFile(PREFIX, robotIniPath, document, NOT_CORRECT);
    if (robot == nullptr) {
        return;
    }
    tinyxml2::XMLElement const* kinematic = RequireLine(*robot, PREFIX, "Kinematic", "54 Robot Ini not complete");
    if (kinematic == nullptr) {
        return;
    }
    using Rule = ValueRule;
    // lengthJoint has the stricter rule because the solvers take it as a radius: SolveForward
    // could not accept any carriage distance with a length of 0 or less. New lengths reach the
    // rails only through PrepareKinematic.
    if (!RobotIniReader::ReadAll(kinematic,
                                 {{"mountZ", Rule::Finite, &mountZ},
                                  {"railLUX", Rule::Finite, &railLUX},
                                  {"railLUZ", Rule::Finite, &railLUZ},
                                  {"railLDX", Rule::Finite, &railLDX},
                                  {"railLDZ", Rule::Finite, &railLDZ},
                                  {"railRUX", Rule::Finite, &railRUX},
                                  {"railRUZ", Rule::Finite, &railRUZ},
                                  {"railRDX", Rule::Finite, &railRDX},
                                  {"railRDZ", Rule::Finite, &railRDZ},
                                  {"distStab", Rule::Finite, &distStab},
                                  {"connDepth", Rule::Finite, &connDepth},
                                  {"lengthJoint", Rule::Positive, &lengthJoint},
                                  {"tcpLeft", Rule::Finite, &tcpLeft},
                                  {"tcpRight", Rule::Finite, &tcpRight},
                                  {"tcpHeight", Rule::Finite, &tcpHeight}},
                                 ValueReaderFor(PREFIX))) {
        return;
    }
    ReadLimitsAndVelocities(robot, PREFIX, 2, "55 Robot Ini not complete");
}

} // namespace Corvane::Kinematic
