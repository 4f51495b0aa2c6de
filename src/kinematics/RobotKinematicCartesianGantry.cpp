/*
 * Solves linear gantries with one matrix: the flange point is the offset plus each axis direction
 * times its joint, and the inverse of the direction matrix leads back from point to joints. A
 * Layout and two virtual accessors carry what differs between the gantry types. The inverse is
 * prepared by PresetDirectionMatrices or Init and must be rebuilt whenever a direction changes;
 * m_DirectionsValid tells SetPosition whether it may be used. SetJoints and SetPosition both get
 * the stored pose from ForwardPose, so joints and position agree. Joints 0 to 2 are the linear
 * axes, 3 the rotary one and 6 to 8 the external axes.
 */
#include "kinematics/RobotKinematicCartesianGantry.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <tinyxml2.h>

#include "foundation/Log.h"

namespace Corvane::Kinematic {

namespace {

constexpr double DEG_PER_RAD = 57.29577951308232;

// Indexed like AxisDirections, so a type with two directions does not look for dirA3.
constexpr std::array<char const*, 3> DIRECTION_ATTRIBUTES{"dirA1", "dirA2", "dirA3"};

} // namespace

// Keeps the address of the layout, not a copy, so the layout must outlive the object. The
// direction matrices are left to the derived constructors, since AxisDirections cannot reach a
// derived class's vectors from here.
RobotKinematicCartesianGantry::RobotKinematicCartesianGantry(std::string const& type, int joints,
                                                             DataTypes::Vector3 const& gantryOffset,
                                                             Layout const& layout)
    : m_GantryOffset(gantryOffset), m_Layout(&layout)
{
    kinematicType = type;
    jointCount = joints;
    SetGantryPresets(*this);
}

// A null pointer means the type has no rotary axis at all; a pointer to false means it could have
// one but it is switched off.
bool* RobotKinematicCartesianGantry::FourthAxisSwitch() { return nullptr; }

// Builds the inverse from the directions as they stand. A singular matrix is only noted in
// m_DirectionsValid and not logged, because Init may still bring usable directions.
void RobotKinematicCartesianGantry::PresetDirectionMatrices()
{
    m_DirectionMatrix = DirectionMatrix();
    try {
        m_DirectionMatrixInverse = m_DirectionMatrix.Inverse();
        m_DirectionsValid = true;
    } catch (std::runtime_error const&) {
        // The line type's presets: usable only once a file gives dirA2.
        m_DirectionsValid = false;
    }
}

// Reads the file first and derives the matrices, the log and the joint count from the result. When
// reading fails the rest still runs, on the presets plus whatever was read before the failure.
void RobotKinematicCartesianGantry::Init(std::string const& name, std::string const& type,
                                         std::string const& robotIniPath, int setting)
{
    RobotKinematic::Init(name, type, robotIniPath, setting);
    Log::addInfo(" ");
    LogKinematicHeader(m_Layout->logTitle);

    bool const complete = ReadIniFile(robotIniPath);

    m_DirectionMatrix = DirectionMatrix();
    // Passing `complete` keeps a file that already failed to read from being reported through
    // FailReading a second time; the singular directions are then only logged.
    m_DirectionsValid = InvertDirections(m_DirectionMatrix, m_DirectionMatrixInverse, m_Layout->prefix, complete);

    std::span<DataTypes::Vector3 const> const directions = AxisDirections();
    // In this file the lengths serve the log alone; travel is bounded by the software limits.
    for (std::size_t a = 0; a < directions.size(); ++a) {
        LogAxis(static_cast<int>(a) + 1, directions[a], m_AxisLength[a]);
    }
    if (FourthAxisSwitch() != nullptr) {
        Log::instance().addInternal(Logging::INFO, "   Offset: %.1lf, %.1lf, %.1lf",
                                    static_cast<double>(m_GantryOffset.x), static_cast<double>(m_GantryOffset.y),
                                    static_cast<double>(m_GantryOffset.z));
        Log::addInfo(HasFourthAxis() ? "Fourth Axis is available" : "Fourth Axis is NOT available");
    }
    // Has to come after ReadIniFile, which may raise jointCount to 4.
    LogJointsAndTakeLimits(jointCount, JointLineFormat::SpacedWithAcceleration);
    Log::addInfo(" ");
}

// Stops at the first missing or invalid entry and returns false. Values read up to that point stay
// in the members; there is no rollback.
bool RobotKinematicCartesianGantry::ReadIniFile(std::string const& robotIniPath)
{
    tinyxml2::XMLDocument document;
    auto* robot = OpenRobotIni(document, robotIniPath, m_Layout->prefix, m_Layout->notFoundPrefix);
    if (robot == nullptr) {
        return false;
    }
    // Needs no null check: OpenRobotIni returns an element only if it has a Kinematic child.
    auto const* kinematic = robot->FirstChildElement("Kinematic");
    bool* const fourthAxis = FourthAxisSwitch();
    if (fourthAxis != nullptr && kinematic->Attribute("FourthAxis") != nullptr) {
        // An attribute that does not parse as a boolean leaves the flag at its former value.
        kinematic->QueryBoolAttribute("FourthAxis", fourthAxis);
        if (*fourthAxis) {
            jointCount = 4;
        }
    }
    std::string const prefix = m_Layout->prefix;
    using Rule = ValueRule;
    if (!ReadValue(kinematic, "lx", Rule::Finite, m_AxisLength[0], prefix) ||
        !ReadValue(kinematic, "ly", Rule::Finite, m_AxisLength[1], prefix) ||
        !ReadValue(kinematic, "lz", Rule::Finite, m_AxisLength[2], prefix) ||
        !ReadValue(kinematic, "xOffset", Rule::Finite, m_GantryOffset.x, prefix) ||
        !ReadValue(kinematic, "yOffset", Rule::Finite, m_GantryOffset.y, prefix) ||
        !ReadValue(kinematic, "zOffset", Rule::Finite, m_GantryOffset.z, prefix)) {
        return false;
    }
    std::span<DataTypes::Vector3> const directions = AxisDirections();
    for (std::size_t a = 0; a < directions.size(); ++a) {
        if (!ReadDirection(kinematic, DIRECTION_ATTRIBUTES[a], directions[a], prefix)) {
            return false;
        }
    }
    // LimitCount depends on the fourth-axis flag, so the flag must be read before this for A4's
    // limits to be included.
    return ReadLimitsAndVelocities(*this, robot, prefix, LimitCount());
}

// Example: with offset x -195 and the first direction (1, 0, 0), A1 = 100 puts the flange at x =
// -95. Only as many joints are summed as there are directions, so a third joint of a two-axis type
// does not move the pose.
DataTypes::Matrix44 RobotKinematicCartesianGantry::ForwardPose(JointArray const& q)
{
    std::span<DataTypes::Vector3 const> const directions = AxisDirections();
    DataTypes::Vector3 flangePoint = directions[0] * q[0] + m_GantryOffset;
    for (std::size_t a = 1; a < directions.size(); ++a) {
        flangePoint = flangePoint + directions[a] * q[a];
    }
    DataTypes::Matrix44 flange = FlangeRotation(q[3]);
    flange.SetTranslation(flangePoint);
    // SetPosition undoes this with tcpInverse on the same side, and subtracts the linear-axis
    // offset that is added below; the two methods must change together.
    DataTypes::Matrix44 pose = tool.tcp * flange;
    if (m_Layout->linearAxes) {
        AddLinearAxisPositionOffset(q, pose);
    }
    return pose;
}

// All checks come before the first store, so a check that throws leaves joints and position as
// they were. The box check also needs the old position, which is overwritten last.
void RobotKinematicCartesianGantry::SetJoints(JointArray const& userJoints, bool checkLimits)
{
    JointArray const q = CheckedModelJoints(userJoints, checkLimits);
    DataTypes::Matrix44 const pose = ForwardPose(q);
    if (checkLimits) {
        // The box holds the TCP as the robot master sees it: tool and linear
        // axes included, as in position.
        CheckVirtualBox(pose.GetTranslation(), position.GetTranslation());
    }
    StoreJoints(q);
    position = pose;
}

// Finds the joints for a TCP pose: the fourth axis from the heading, then the flange point with
// tool and external axes removed, then the linear joints through the inverse matrix. The joints
// are run forward again and that pose is stored, since a gantry cannot follow every orientation or
// a free coordinate.
void RobotKinematicCartesianGantry::SetPosition(DataTypes::Matrix44 const& pose, JointArray& userJoints)
{
    CheckFinite(pose);
    if (!m_DirectionsValid) {
        // Axis directions that do not span the workspace reach no target.
        throw OutOfReachException();
    }
    // Zeroed, so joints not assigned below are stored as 0.
    JointArray q{};
    float a4 = 0.0F;
    if (HasFourthAxis()) {
        // From the flange orientation the target asks for, so that a tool
        // turned about Z does not turn the fourth axis by its own angle.
        DataTypes::Matrix44 const wanted = tool.tcpInverse * pose;
        // The minus matches DownwardRotation, which turns the flange to A = -A4. A wanted heading
        // of 30 degrees gives A4 = -30, and FlangeRotation(-30) turns back to 30. The arc tangent
        // stays within half a turn either way, and no nearer full turn is sought here.
        a4 = static_cast<float>(-std::atan2(static_cast<double>(wanted(1, 0)), static_cast<double>(wanted(0, 0))) *
                                DEG_PER_RAD);
        q[3] = a4;
    }
    // The orientation the gantry can take nearest to the target's, with the
    // target's TCP point: the tool is applied to that, so a tilted target
    // moves the TCP to its point, not the flange to where a tilted tool would
    // need it.
    DataTypes::Matrix44 flange = tool.tcpInverse * TcpPose(tool, FlangeRotation(a4), pose.GetTranslation());
    // The external axes are not solved for: the caller's values are taken out here and copied into
    // q below, so ForwardPose adds the same displacement back.
    if (m_Layout->linearAxes) {
        SubtractLinearAxisPositionOffset(userJoints, flange);
    }
    DataTypes::Vector3 flangePoint = flange.GetTranslation();
    if (m_Layout->freeCoordinate >= 0) {
        // The fixed column takes up whatever the two axes leave along the
        // free coordinate; its joint is dropped.
        flangePoint[static_cast<unsigned>(m_Layout->freeCoordinate)] = 0.0F;
    }
    // Example: with offset (-195, -250, 130) and axes along X, Y and Z, a flange point of (5, 0,
    // 200) gives the joints 200, 250 and 70.
    DataTypes::Vector3 const axes = m_DirectionMatrixInverse * (flangePoint - m_GantryOffset);
    q[0] = axes.x;
    q[1] = axes.y;
    q[2] = m_Layout->thirdJoint ? axes.z : 0.0F;
    if (m_Layout->linearAxes) {
        q[6] = userJoints[6];
        q[7] = userJoints[7];
        q[8] = userJoints[8];
    }
    CheckJoints(q);
    // What the joints reach: along the free coordinate that is the gantry's
    // own height (or depth), not the target's.
    DataTypes::Matrix44 const reached = ForwardPose(q);
    CheckVirtualBox(reached.GetTranslation(), position.GetTranslation());
    // Reached only after both checks, so a refused target changes neither position nor joints. A
    // tilt that the target asked for is not kept in the stored pose.
    position = reached;
    StoreJoints(q);
}

// Writes back the software limits alone, for the same joints that ReadIniFile reads.
void RobotKinematicCartesianGantry::UpdateConfigurationFile(tinyxml2::XMLDocument* /*document*/,
                                                            tinyxml2::XMLElement* robotElement)
{
    WriteLimits(*this, robotElement, m_Layout->prefix, LimitCount());
}

bool RobotKinematicCartesianGantry::HasFourthAxis()
{
    bool const* const fourthAxis = FourthAxisSwitch();
    return fourthAxis != nullptr && *fourthAxis;
}

// Example: a layout with three limited joints gives 4 when the fourth axis is on. This can differ
// from jointCount.
int RobotKinematicCartesianGantry::LimitCount() { return m_Layout->limitedJoints + (HasFourthAxis() ? 1 : 0); }

// The directions are the columns, so the matrix times the joints gives the displacement from the
// gantry offset. Two directions alone would leave it singular; the layout's fixed column fills the
// third place.
DataTypes::Matrix44 RobotKinematicCartesianGantry::DirectionMatrix()
{
    std::span<DataTypes::Vector3 const> const directions = AxisDirections();
    return DataTypes::Matrix44(directions[0], directions[1],
                               directions.size() > 2 ? directions[2] : m_Layout->fixedColumn, {});
}

// The angle has an effect only for a downward flange whose fourth axis is switched on.
DataTypes::Matrix44 RobotKinematicCartesianGantry::FlangeRotation(float a4)
{
    return m_Layout->downwardFlange ? DownwardRotation(HasFourthAxis(), a4) : DataTypes::Matrix44();
}

// Starting values that hold until a file overrides them. The limits of joints 4 and 5, which a
// gantry does not use, are left alone.
void RobotKinematicCartesianGantry::SetGantryPresets(RobotKinematic& kinematic)
{
    kinematic.softwareMinMax[0] = {-5.0F, 500.0F};
    kinematic.softwareMinMax[1] = {-5.0F, 500.0F};
    kinematic.softwareMinMax[2] = {-5.0F, 300.0F};
    kinematic.softwareMinMax[3] = {-179.5F, 179.5F};
    for (std::size_t j = 6; j < 9; ++j) {
        kinematic.softwareMinMax[j] = {-179.5F, 179.5F};
    }
    kinematic.maxJointVelocities.fill(100.0F);
    kinematic.maxJointAccelerations.fill(100.0F);
    kinematic.maxJointAccelerationIncs.fill(100.0F);
    kinematic.accLin = 1000.0;
    kinematic.accLinInc = 2000.0;
    kinematic.zOffset = 0.0F;
}

// The returned element belongs to `document`, so the caller must keep the document alive while
// using it. Each failure is reported through FailReading before null is returned.
tinyxml2::XMLElement* RobotKinematicCartesianGantry::OpenRobotIni(tinyxml2::XMLDocument& document,
                                                                  std::string const& robotIniPath,
                                                                  std::string const& prefix,
                                                                  std::string const& notFoundPrefix) const
{
    if (!IsFileReadable(robotIniPath)) {
        FailReading(notFoundPrefix + "could not find robot ini file: " + robotIniPath, "51 Robot Ini not found");
        return nullptr;
    }
    if (document.LoadFile(robotIniPath.c_str()) != tinyxml2::XML_SUCCESS) {
        FailReading(prefix + "could not read robot ini file correctly: " + robotIniPath, "52 Robot Ini not correct");
        return nullptr;
    }
    auto* robot = document.FirstChildElement("Robot");
    if (robot == nullptr) {
        FailReading(prefix + "line Robot not found in robot ini file!", "53 Robot Ini not complete");
        return nullptr;
    }
    if (robot->FirstChildElement("Kinematic") == nullptr) {
        FailReading(prefix + "line Kinematic not found in robot ini file!", "54 Robot Ini not complete");
        return nullptr;
    }
    return robot;
}

// A missing attribute counts as success and keeps the present direction. Text with fewer numbers
// changes only the leading components: "1 0" read over (0, 0, 1) gives (1, 0, 1).
bool RobotKinematicCartesianGantry::ReadDirection(tinyxml2::XMLElement const* kinematicLine, char const* name,
                                                  DataTypes::Vector3& direction, std::string const& prefix) const
{
    char const* text = kinematicLine->Attribute(name);
    if (text == nullptr) {
        return true;
    }
    // sscanf stores the components it converts and leaves the others.
    DataTypes::Vector3 read = direction;
    (void)std::sscanf(text, "%f %f %f", &read.x, &read.y, &read.z);
    // The %f conversion also accepts "nan" and "inf". Working on a copy means a rejected text
    // leaves the direction untouched.
    if (!std::isfinite(read.x) || !std::isfinite(read.y) || !std::isfinite(read.z)) {
        FailInvalidValue(prefix, std::string("value \"") + text + "\" of " + name + " in line " +
                                     kinematicLine->Name() + " is not valid");
        return false;
    }
    direction = read;
    return true;
}

// Joint index j maps to the attributes A(j+1)Min and A(j+1)Max, so index 0 reads A1Min and A1Max.
// Both are required for each of the `count` joints.
bool RobotKinematicCartesianGantry::ReadLimitsAndVelocities(RobotKinematic& kinematic, tinyxml2::XMLElement* robot,
                                                            std::string const& prefix, int count)
{
    auto const* limits = robot->FirstChildElement("SoftwareMinMax");
    if (limits == nullptr) {
        FailReading(prefix + "line SoftwareMinMax not found in robot ini file!", "55 Robot Ini not complete");
        return false;
    }
    for (int j = 0; j < count; ++j) {
        std::string axis = "A";
        axis += std::to_string(j + 1);
        auto& limit = kinematic.softwareMinMax[static_cast<std::size_t>(j)];
        if (!ReadValue(limits, (axis + "Min").c_str(), ValueRule::Finite, limit[0], prefix) ||
            !ReadValue(limits, (axis + "Max").c_str(), ValueRule::Finite, limit[1], prefix)) {
            return false;
        }
    }
    return kinematic.ReadIniFileVelocities(robot);
}

// If Inverse throws, the assignment does not happen and `inverse` keeps its old content; callers
// must go by the returned flag.
bool RobotKinematicCartesianGantry::InvertDirections(DataTypes::Matrix44 const& matrix, DataTypes::Matrix44& inverse,
                                                     std::string const& prefix, bool reportFailure) const
{
    try {
        inverse = matrix.Inverse();
        return true;
    } catch (std::runtime_error const& error) {
        std::string const line = prefix + "axis directions do not span the workspace (" + error.what() + ")";
        if (reportFailure) {
            FailReading(line, "52 Robot Ini axis directions not valid");
        } else {
            Log::addFatal(line);
        }
        return false;
    }
}

void RobotKinematicCartesianGantry::LogAxis(int number, DataTypes::Vector3 const& direction, float length)
{
    Log::instance().addInternal(Logging::INFO, "   Linear Axis %d:  Dir %.1lf, %.1lf, %.1lf   Length: %.1lf", number,
                                static_cast<double>(direction.x), static_cast<double>(direction.y),
                                static_cast<double>(direction.z), static_cast<double>(length));
}

// Changes only the XML tree in memory; saving it is left to the caller. A null element is handled
// like a missing SoftwareMinMax line: logged, with nothing written.
void RobotKinematicCartesianGantry::WriteLimits(RobotKinematic const& kinematic, tinyxml2::XMLElement* robotElement,
                                                std::string const& prefix, int count)
{
    auto* limits = robotElement == nullptr ? nullptr : robotElement->FirstChildElement("SoftwareMinMax");
    if (limits == nullptr) {
        Log::addError(prefix + "line SoftwareMinMax not found in robot configuration file!");
        return;
    }
    for (int j = 0; j < count; ++j) {
        std::string axis = "A";
        axis += std::to_string(j + 1);
        auto const& limit = kinematic.softwareMinMax[static_cast<std::size_t>(j)];
        limits->SetAttribute((axis + "Min").c_str(), limit[0]);
        limits->SetAttribute((axis + "Max").c_str(), limit[1]);
    }
}

// Without a fourth axis, flipping the signs of Y and Z on the identity is exactly the half turn
// about X, free of trigonometric rounding. With one, A4 = 30 gives A = -30.
DataTypes::Matrix44 RobotKinematicCartesianGantry::DownwardRotation(bool fourthAxis, float a4)
{
    DataTypes::Matrix44 rotation;
    if (fourthAxis) {
        rotation.SetRotationABCDeg(-static_cast<double>(a4), 0.0, 180.0);
    } else {
        rotation(1, 1) = -1.0F;
        rotation(2, 2) = -1.0F;
    }
    return rotation;
}

// Takes only the orientation from tool and flange and overwrites the point. Multiplied by
// tcpInverse, this gives the flange that holds the tool tip at `translation`.
DataTypes::Matrix44 RobotKinematicCartesianGantry::TcpPose(Tool const& tool, DataTypes::Matrix44 const& flangeRotation,
                                                           DataTypes::Vector3 const& translation)
{
    DataTypes::Matrix44 pose = tool.tcp * flangeRotation;
    pose.SetTranslation(translation);
    return pose;
}

} // namespace Corvane::Kinematic
