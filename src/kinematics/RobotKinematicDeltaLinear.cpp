#include "kinematics/RobotKinematicDeltaLinear.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <tinyxml2.h>

#include "foundation/Log.h"
#include "kinematics/RobotIniReader.h"
#include "kinematics/SphereIntersection.h"

namespace Corvane::Kinematic {

namespace {

constexpr double RAD_TO_DEG = 57.29577951308232;
constexpr float RAIL_SPACING = 120.0F;
constexpr char const* PREFIX = "RobotKinematicDeltaLinear";
constexpr char const* NOT_CORRECT = "52 Robot Ini not correct";
// Relative size of rounding errors in the squared rod length.
constexpr double ROUNDING = 1e-6;
// Twice the area of a centre triangle, relative to the squared rod length,
// below which the rods hold no position.
constexpr double DEGENERATE_AREA = 1e-3;
// A flange point this close (mm) to the plane of the sphere centres counts
// as the forward solution on either side.
constexpr double PLANE_TOLERANCE = 1e-4;

struct D3 {
    double x;
    double y;
    double z;
};

D3 Of(DataTypes::Vector3 const& v) { return {v.x, v.y, v.z}; }
D3 operator-(D3 const& a, D3 const& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 operator+(D3 const& a, D3 const& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D3 operator*(D3 const& a, double f) { return {a.x * f, a.y * f, a.z * f}; }
double Dot(D3 const& a, D3 const& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 Cross(D3 const& a, D3 const& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// Into (-180, 180].
double Wrap180(double degrees)
{
    double wrapped = std::fmod(degrees, 360.0);
    if (wrapped > 180.0) {
        wrapped -= 360.0;
    } else if (wrapped <= -180.0) {
        wrapped += 360.0;
    }
    return wrapped;
}

} // namespace

RobotKinematicDeltaLinear::RobotKinematicDeltaLinear()
{
    kinematicType = "RobotKinematicDeltaLinear";
    jointCount = 3;
    zOffset = 0.0F;
    softwareMinMax[0] = {-5.0F, 500.0F};
    softwareMinMax[1] = {-5.0F, 500.0F};
    softwareMinMax[2] = {-5.0F, 300.0F};
    softwareMinMax[3] = {-179.5F, 179.5F};
    for (std::size_t j = 6; j < 9; ++j) {
        softwareMinMax[j] = {-179.5F, 179.5F};
    }
    maxJointVelocities.fill(100.0F);
    maxJointAccelerations.fill(100.0F);
    maxJointAccelerationIncs.fill(100.0F);
    accLin = 1000.0;
    accLinInc = 2000.0;
    joints.fill(0.0F);
}

std::unique_ptr<RobotKinematic> RobotKinematicDeltaLinear::clone() const
{
    return std::make_unique<RobotKinematicDeltaLinear>(*this);
}

RobotKinematicDeltaLinear::Geometry RobotKinematicDeltaLinear::GetGeometry() const
{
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
        DataTypes::Vector3 start{g.radius1, 0.0F, g.mountZ - g.distZ1};
        DataTypes::Vector3 end{g.radius2, 0.0F, g.mountZ - g.distZ1 - g.distZ2};
        DataTypes::Vector3 tcpJoint{g.tcpRadius, 0.0F, g.tcpHeight};
        std::optional<DataTypes::Vector3> direction = (end - start).Normalized();
        if (!direction) {
            return static_cast<int>(i);
        }
        float const turn = RAIL_SPACING * static_cast<float>(i);
        start.RotateZDeg(turn);
        end.RotateZDeg(turn);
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
    D3 const c = Of(rails.start[i]) + Of(rails.direction[i]) * static_cast<double>(q);
    return {static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.z)};
}

DataTypes::Matrix44 RobotKinematicDeltaLinear::FlangeRotation(bool fourthAxis, float a4)
{
    // x (1, 0, 0), y (0, -1, 0), z (0, 0, -1), turned by A4 about its own z axis.
    DataTypes::Matrix44 down({1.0F, 0.0F, 0.0F}, {0.0F, -1.0F, 0.0F}, {0.0F, 0.0F, -1.0F}, {});
    if (!fourthAxis) {
        return down;
    }
    DataTypes::Matrix44 turn;
    turn.SetRotationDeg(DataTypes::Matrix44::Z, a4);
    return turn * down;
}

float RobotKinematicDeltaLinear::FourthAxisOf(DataTypes::Matrix44 const& flange)
{
    double const turn = std::atan2(static_cast<double>(flange(1, 0)), static_cast<double>(flange(0, 0)));
    return static_cast<float>(Wrap180(-turn * RAD_TO_DEG));
}

KinematicState RobotKinematicDeltaLinear::SolveForward(Geometry const& g, Rails const& rails,
                                                       JointArray const& modelJoints, DataTypes::Matrix44& flange)
{
    std::array<SphereIntersection::Point, 3> centres{};
    for (std::size_t i = 0; i < 3; ++i) {
        D3 const c = Of(rails.start[i]) + Of(rails.direction[i]) * static_cast<double>(modelJoints[i]) -
                     Of(rails.tcpJointOffset[i]);
        centres[i] = {c.x, c.y, c.z};
    }
    double const l = g.lengthJoint;
    SphereIntersection::Points points{};
    if (!SphereIntersection::Intersect(centres, {l, l, l}, points)) {
        return KIN_TRILATERATION;
    }
    flange = FlangeRotation(g.fourthAxis, modelJoints[3]);
    flange.SetTranslation(points.lower.ToVector3());
    return KIN_OK;
}

KinematicState RobotKinematicDeltaLinear::SolveInverse(Geometry const& g, Rails const& rails,
                                                       DataTypes::Vector3 const& flangePoint,
                                                       JointArray const& reference, std::array<float, 3>& out)
{
    double const l = g.lengthJoint;
    D3 const p = Of(flangePoint);
    // Per rail the two carriage positions at rod length from the effector
    // joint: |start + direction q - joint| = L.
    std::array<std::array<double, 2>, 3> roots{};
    for (std::size_t i = 0; i < 3; ++i) {
        D3 const direction = Of(rails.direction[i]);
        if (!(Dot(direction, direction) > 0.5)) {
            return KIN_OUT_OF_REACH; // rail not prepared
        }
        D3 const w = Of(rails.start[i]) - (p + Of(rails.tcpJointOffset[i]));
        double const b = Dot(direction, w);
        double const disc = b * b - (Dot(w, w) - l * l);
        // A rod square to its rail touches the line; rounding may leave a
        // tiny negative discriminant there.
        if (!(disc >= -ROUNDING * l * l)) {
            return KIN_OUT_OF_REACH;
        }
        double const root = std::sqrt(std::max(disc, 0.0));
        roots[i] = {-b - root, -b + root};
    }
    // The forward kinematics takes the lower common point: the flange point
    // must not lie above the plane of the sphere centres.
    double best = std::numeric_limits<double>::infinity();
    for (unsigned combination = 0; combination < 8; ++combination) {
        std::array<double, 3> q{};
        std::array<D3, 3> centres{};
        double distance = 0.0;
        for (std::size_t i = 0; i < 3; ++i) {
            q[i] = roots[i][(combination >> i) & 1U];
            centres[i] = Of(rails.start[i]) + Of(rails.direction[i]) * q[i] - Of(rails.tcpJointOffset[i]);
            double const ref = std::isfinite(reference[i]) ? static_cast<double>(reference[i]) : 0.0;
            distance += std::fabs(q[i] - ref);
        }
        D3 normal = Cross(centres[1] - centres[0], centres[2] - centres[0]);
        double const length = std::sqrt(Dot(normal, normal));
        if (!(length > DEGENERATE_AREA * l * l) || !(std::fabs(normal.z) > 1e-9 * length)) {
            // No lower point: the centres (nearly) on a line or one spot,
            // where the rods could swing, or in a vertical plane.
            continue;
        }
        normal = normal * ((normal.z > 0.0 ? 1.0 : -1.0) / length);
        if (Dot(p - centres[0], normal) > PLANE_TOLERANCE) {
            continue;
        }
        if (distance < best) {
            best = distance;
            for (std::size_t i = 0; i < 3; ++i) {
                out[i] = static_cast<float>(q[i]);
            }
        }
    }
    return std::isfinite(best) ? KIN_OK : KIN_OUT_OF_REACH;
}

// ---------------------------------------------------------------------------
// Model operations

void RobotKinematicDeltaLinear::PrepareKinematic()
{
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
    if (!SphereIntersection::Intersect({point(p1), point(p2), point(p3)}, {r1, r2, r3}, points)) {
        throw TrilaterationException();
    }
    return points.lower.ToVector3();
}

void RobotKinematicDeltaLinear::InverseKin(DataTypes::Matrix44 const& target, JointArray& modelJoints) const
{
    DataTypes::Matrix44 const flange = tool.tcpInverse * target;
    std::array<float, 3> q{};
    if (SolveInverse(GetGeometry(), GetRails(), flange.GetTranslation(), joints, q) != KIN_OK) {
        throw OutOfReachException();
    }
    for (std::size_t i = 0; i < 3; ++i) {
        modelJoints[i] = q[i];
    }
    if (m_FourthAxis) {
        modelJoints[3] = FourthAxisOf(flange);
    }
}

void RobotKinematicDeltaLinear::SetJoints(JointArray const& userJoints, bool checkLimits)
{
    JointArray const model = ToModelJoints(userJoints);
    if (checkLimits) {
        CheckJoints(model);
    } else {
        CheckFinite(model);
    }
    DataTypes::Matrix44 pose;
    ForwardKin(model, &pose);
    AddLinearAxisPositionOffset(model, pose);
    if (checkLimits) {
        CheckVirtualBox(pose.GetTranslation(), position.GetTranslation());
    }
    StoreJoints(model);
    position = pose;
    for (std::size_t i = 0; i < 3; ++i) {
        m_CarriagePosition[i] = Carriage(GetRails(), i, model[i]);
    }
}

void RobotKinematicDeltaLinear::SetPosition(DataTypes::Matrix44 const& target, JointArray& userJoints)
{
    CheckFinite(target);
    CheckVirtualBox(target.GetTranslation(), position.GetTranslation());
    DataTypes::Matrix44 base = target;
    SubtractLinearAxisPositionOffset(userJoints, base);

    JointArray model{};
    InverseKin(base, model);
    for (std::size_t j = 6; j < 9; ++j) {
        model[j] = userJoints[j];
    }
    CheckJoints(model);

    // The pose the joints reach: a tilt the flange cannot take is dropped.
    DataTypes::Matrix44 flange = FlangeRotation(m_FourthAxis, model[3]);
    flange.SetTranslation((tool.tcpInverse * base).GetTranslation());
    DataTypes::Matrix44 reached = tool.tcp * flange;
    AddLinearAxisPositionOffset(model, reached);
    StoreJoints(model);
    position = reached;
    for (std::size_t i = 0; i < 3; ++i) {
        m_CarriagePosition[i] = Carriage(GetRails(), i, model[i]);
    }
}

// ---------------------------------------------------------------------------
// Configuration

void RobotKinematicDeltaLinear::Init(std::string const& name, std::string const& type,
                                     std::string const& robotIniPath, int setting)
{
    RobotKinematic::Init(name, type, robotIniPath, setting);
    Log::addInfo(" ");
    Log::instance().addInternal(Logging::INFO, "RKDeltaLinear %s / %s  - Kinematic Data: ", robotName, robotType);
    position(0, 0) = -1.0F;
    position(1, 1) = 1.0F;
    position(2, 2) = -1.0F;
    position.SetTranslation(0.0F, 0.0F, 300.0F);

    // Until converted below, softwareMinMax holds the limits as configured (user values).
    ReadIniFile(robotIniPath);

    Log::addInfo(m_FourthAxis ? "Fourth Axis is available" : "Fourth Axis is NOT available");
    for (int j = 0; j < jointCount; ++j) {
        auto const i = static_cast<std::size_t>(j);
        Log::instance().addInternal(Logging::INFO,
                                    "   Joint %d:  Min %.1lf  Max %.1lf   MaxVel %.1lf   MaxAcc %.1lf   JointOffset "
                                    "%.1lf   JointDirection %.1lf",
                                    j, static_cast<double>(softwareMinMax[i][0]),
                                    static_cast<double>(softwareMinMax[i][1]),
                                    static_cast<double>(maxJointVelocities[i]),
                                    static_cast<double>(maxJointAccelerations[i]),
                                    static_cast<double>(brandTrafoJointOffsets[i]),
                                    static_cast<double>(brandTrafoJointDirections[i]));
    }
    for (int k = 0; k < externalAxisCount && k < 3; ++k) {
        auto const i = static_cast<std::size_t>(6 + k);
        Log::instance().addInternal(
            Logging::INFO, "   ExtJoint %d: Min %.1lf Max %.1lf MaxVel %.1lf JointOffset %.1lf JointDirection %.1lf", k,
            static_cast<double>(softwareMinMax[i][0]), static_cast<double>(softwareMinMax[i][1]),
            static_cast<double>(maxJointVelocities[i]), static_cast<double>(brandTrafoJointOffsets[i]),
            static_cast<double>(brandTrafoJointDirections[i]));
    }
    LimitArray const userLimits = softwareMinMax;
    SetMinMaxValues(userLimits);
    // Rails of length 0 (a start equal to its end) are a broken file: reported
    // like every other value the model cannot work with.
    try {
        PrepareKinematic();
    } catch (std::invalid_argument const& e) {
        FailInvalidValue(std::string(PREFIX) + ": ", e.what());
    }
    Log::addInfo(" ");
}

void RobotKinematicDeltaLinear::ReadIniFile(std::string const& robotIniPath)
{
    auto const fail = [this](RobotIniReader::Failure const& failure) { FailReading(failure.logLine, failure.reason); };
    auto const read = [this](tinyxml2::XMLElement const* line, char const* attribute, ValueRule rule, float& target) {
        return ReadValue(line, attribute, rule, target, std::string(PREFIX) + ": ");
    };
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* robot = nullptr;
    if (auto const failure = RobotIniReader::Open(PREFIX, robotIniPath, document, robot, NOT_CORRECT)) {
        fail(*failure);
        return;
    }
    tinyxml2::XMLElement const* kinematic = robot->FirstChildElement("Kinematic");
    if (kinematic == nullptr) {
        fail(RobotIniReader::MissingLine(PREFIX, "Kinematic", "54 Robot Ini not complete"));
        return;
    }
    kinematic->QueryBoolAttribute("FourthAxis", &m_FourthAxis);
    jointCount = m_FourthAxis ? 4 : 3;
    using Rule = ValueRule;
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

    tinyxml2::XMLElement const* linkage = robot->FirstChildElement("Linkage");
    if (linkage == nullptr) {
        fail(RobotIniReader::MissingLine(PREFIX, "Linkage", "55 Robot Ini not complete"));
        return;
    }
    if (!read(linkage, "MaxAngle", Rule::Positive, m_MaxLinkageAngle)) {
        return;
    }
    tinyxml2::XMLElement const* limitsLine = robot->FirstChildElement("SoftwareMinMax");
    if (limitsLine == nullptr) {
        fail(RobotIniReader::MissingLine(PREFIX, "SoftwareMinMax", "55 Robot Ini not complete"));
        return;
    }
    if (!RobotIniReader::ReadLimits(limitsLine, m_FourthAxis ? 4 : 3, softwareMinMax, read)) {
        return;
    }
    ReadIniFileVelocities(robot);
}

} // namespace Corvane::Kinematic
