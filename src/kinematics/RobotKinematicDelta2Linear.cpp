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
constexpr double ROUNDING = 1e-6;
// An effector joint this close (mm) to the line through the carriages counts
// as the forward solution on either side.
constexpr double LINE_TOLERANCE = 1e-4;

// A point of the X/Z plane.
struct P2 {
    double x;
    double z;
};

P2 Of(DataTypes::Vector3 const& v) { return {v.x, v.z}; }

} // namespace

RobotKinematicDelta2Linear::RobotKinematicDelta2Linear()
{
    kinematicType = "RobotKinematicDelta2Linear";
    jointCount = 2;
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
}

std::unique_ptr<RobotKinematic> RobotKinematicDelta2Linear::clone() const
{
    return std::make_unique<RobotKinematicDelta2Linear>(*this);
}

RobotKinematicDelta2Linear::Geometry RobotKinematicDelta2Linear::GetGeometry() const
{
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
    std::array<DataTypes::Vector3, 2> const starts{DataTypes::Vector3{-g.railLUX, 0.0F, g.mountZ - g.railLUZ},
                                                   DataTypes::Vector3{g.railRUX, 0.0F, g.mountZ - g.railRUZ}};
    std::array<DataTypes::Vector3, 2> const ends{DataTypes::Vector3{-g.railLDX, 0.0F, g.mountZ - g.railLDZ},
                                                 DataTypes::Vector3{g.railRDX, 0.0F, g.mountZ - g.railRDZ}};
    for (std::size_t i = 0; i < 2; ++i) {
        std::optional<DataTypes::Vector3> const direction = (ends[i] - starts[i]).Normalized();
        if (!direction) {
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
        return KIN_OUT_OF_REACH;
    }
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
        if (!(direction.x * direction.x + direction.z * direction.z > 0.5)) {
            return KIN_OUT_OF_REACH; // rail not prepared
        }
        P2 const start = Of(rails.start[i]);
        P2 const w{start.x - p.x, start.z - p.z};
        double const b = direction.x * w.x + direction.z * w.z;
        double const disc = b * b - (w.x * w.x + w.z * w.z - l * l);
        // A rod square to its rail touches the line; rounding may leave a
        // tiny negative discriminant there.
        if (!(disc >= -ROUNDING * l * l)) {
            return KIN_OUT_OF_REACH;
        }
        double const root = std::sqrt(std::max(disc, 0.0));
        roots[i] = {-b - root, -b + root};
    }
    // The forward kinematics takes the lower common point: the effector joint
    // must not lie above the line through the two carriages.
    double best = std::numeric_limits<double>::infinity();
    for (unsigned combination = 0; combination < 4; ++combination) {
        std::array<double, 2> q{};
        std::array<P2, 2> c{};
        double distance = 0.0;
        for (std::size_t i = 0; i < 2; ++i) {
            q[i] = roots[i][(combination >> i) & 1U];
            P2 const start = Of(rails.start[i]);
            P2 const direction = Of(rails.direction[i]);
            c[i] = {start.x + direction.x * q[i], start.z + direction.z * q[i]};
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
        double const sign = nz > 0.0 ? 1.0 : -1.0;
        nx *= sign / length;
        nz *= sign / length;
        if (nx * (p.x - c[0].x) + nz * (p.z - c[0].z) > LINE_TOLERANCE) {
            continue;
        }
        if (distance < best) {
            best = distance;
            out = {static_cast<float>(q[0]), static_cast<float>(q[1])};
        }
    }
    return std::isfinite(best) ? KIN_OK : KIN_OUT_OF_REACH;
}

DataTypes::Matrix44 RobotKinematicDelta2Linear::FlangeOf(Geometry const& g, DataTypes::Vector3 const& effectorJoint)
{
    return DataTypes::Matrix44({1.0F, 0.0F, 0.0F}, {0.0F, -1.0F, 0.0F}, {0.0F, 0.0F, -1.0F},
                               {effectorJoint.x + g.tcpLeft, 0.0F, effectorJoint.z - g.tcpHeight});
}

// ---------------------------------------------------------------------------
// Model operations

void RobotKinematicDelta2Linear::PrepareKinematic()
{
    Rails rails = GetRails();
    int const zeroRail = PrepareRails(GetGeometry(), rails);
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
    DataTypes::Vector3 const flange = (tool.tcpInverse * target).GetTranslation();
    DataTypes::Vector3 const effector{flange.x - g.tcpLeft, flange.y, flange.z + g.tcpHeight};
    std::array<float, 2> q{};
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
    JointArray const model = ToModelJoints(userJoints);
    if (checkLimits) {
        CheckJoints(model);
    } else {
        CheckFinite(model);
    }
    DataTypes::Matrix44 pose;
    ForwardKin(model, &pose);
    pose(1, 3) = 0.0F;
    if (checkLimits) {
        CheckVirtualBox(pose.GetTranslation(), position.GetTranslation());
    }
    StoreJoints(model);
    position = pose;
    StoreCarriages(model);
}

void RobotKinematicDelta2Linear::SetPosition(DataTypes::Matrix44 const& target, JointArray& userJoints)
{
    CheckFinite(target);
    if (target(1, 3) != 0.0F) {
        Log::addError("Kinematics Error Delta2: Y motion is not allowed");
        throw OutOfReachException();
    }
    CheckVirtualBox(target.GetTranslation(), position.GetTranslation());
    JointArray model{};
    InverseKin(target, model);
    for (std::size_t j = 6; j < 9; ++j) {
        model[j] = userJoints[j];
    }
    CheckJoints(model);

    // The pose the joints reach: an orientation the flange cannot take is dropped.
    Geometry const g = GetGeometry();
    DataTypes::Vector3 const flange = (tool.tcpInverse * target).GetTranslation();
    DataTypes::Matrix44 reached = tool.tcp * FlangeOf(g, {flange.x - g.tcpLeft, 0.0F, flange.z + g.tcpHeight});
    reached(1, 3) = 0.0F;
    StoreJoints(model);
    position = reached;
    StoreCarriages(model);
}

// ---------------------------------------------------------------------------
// Configuration

void RobotKinematicDelta2Linear::Init(std::string const& name, std::string const& type,
                                      std::string const& robotIniPath, int setting)
{
    RobotKinematic::Init(name, type, robotIniPath, setting);
    Log::addInfo(" ");
    Log::instance().addInternal(Logging::INFO, "RKDelta2Linear %s / %s  - Kinematic Data: ", robotName, robotType);
    position(0, 0) = -1.0F;
    position(1, 1) = 1.0F;
    position(2, 2) = -1.0F;
    position.SetTranslation(0.0F, 0.0F, 300.0F);

    // Until converted below, softwareMinMax holds the limits as configured (user values).
    ReadIniFile(robotIniPath);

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

void RobotKinematicDelta2Linear::ReadIniFile(std::string const& robotIniPath)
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
    using Rule = ValueRule;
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
                                 read)) {
        return;
    }
    tinyxml2::XMLElement const* limitsLine = robot->FirstChildElement("SoftwareMinMax");
    if (limitsLine == nullptr) {
        fail(RobotIniReader::MissingLine(PREFIX, "SoftwareMinMax", "55 Robot Ini not complete"));
        return;
    }
    if (!RobotIniReader::ReadLimits(limitsLine, 2, softwareMinMax, read)) {
        return;
    }
    ReadIniFileVelocities(robot);
}

} // namespace Corvane::Kinematic
