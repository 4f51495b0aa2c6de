/*
 * Holds what kinematic types have in common: last joint values, limits, speeds, external axes, and
 * access to the configuration file. Joint angles arrive as user values and become model values by
 * direction and offset; slots 0 to 5 belong to the robot, 6 to 8 to external axes.
 * CheckedModelJoints converts and checks against the last stored joints, so StoreJoints has to
 * follow the check. Limits are read as user values and become model values in
 * LogJointsAndTakeLimits, which has to run before they are checked. Refused motion is reported by
 * exceptions, refused file values by return values and the failure reporter.
 */
#include "kinematics/RobotKinematic.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <string_view>
#include <utility>

#include <tinyxml2.h>

#include "foundation/FileReplace.h"
#include "foundation/Log.h"
#include "kinematics/RobotIniReader.h"

namespace Corvane::Kinematic {

namespace {

// Both limits within this of 0: the joint has no limit.
constexpr float NO_LIMIT = 0.001F;
// Joint speed (single precision, as stored) below which a joint beyond its
// limit counts as standing still.
constexpr float MOTION_THRESHOLD = 0.001F;

// A pair such as {0, 0} stands for no limit, while {0, 90} is a real range because one end is
// enough.
bool HasLimit(std::array<float, 2> const& limit)
{
    return std::fabs(limit[0]) > NO_LIMIT || std::fabs(limit[1]) > NO_LIMIT;
}

// The child named name + setting, else the child named name.
tinyxml2::XMLElement* FindVelocityLine(tinyxml2::XMLElement* robot, char const* name, int setting)
{
    // Setting 2 looks for "JointVelocities2" before "JointVelocities"; setting 0 likewise tries
    // "JointVelocities0" first.
    std::string const numbered = std::string(name) + std::to_string(setting);
    if (auto* line = robot->FirstChildElement(numbered.c_str())) {
        return line;
    }
    return robot->FirstChildElement(name);
}

// Without a reason the missing line is logged and nothing more, which leaves the preset values in
// force.
void MissingVelocityLine(Kinematics::FailureReporter const& failures, char const* name, char const* reason)
{
    Log::instance().addInternal(Logging::ERROR, "RobotKinematic: line %s not found in robot ini file!", name);
    if (reason != nullptr) {
        failures.SeriousFailure(reason);
    }
}

} // namespace

RobotKinematic::RobotKinematic() = default;

RobotKinematic::~RobotKinematic() = default;

void RobotKinematic::SetServices(Kinematics::KinematicServices const& services)
{
    m_Services = services;
    tool.services = services;
}

// The path is not used here: reading the file is left to other methods. A negative setting is
// stored as it is and raised to 0 by ReadIniFileVelocities.
void RobotKinematic::Init(std::string const& name, std::string const& type, std::string const& /*robotIniPath*/,
                          int setting)
{
    robotName = name;
    robotType = type;
    velocitySetting = setting;
}

void RobotKinematic::SetJoints(JointArray const& /*userJoints*/, bool /*checkLimits*/) {}

void RobotKinematic::SetPosition(DataTypes::Matrix44 const& /*pose*/, JointArray& /*userJoints*/) {}

void RobotKinematic::SetPositionOnPath(DataTypes::Matrix44 const& pose, JointArray& userJoints)
{
    SetPosition(pose, userJoints);
}

void RobotKinematic::SetPositionAlongPath(DataTypes::Matrix44 const& pose, JointArray& userJoints)
{
    SetPositionOnPath(pose, userJoints);
}

void RobotKinematic::UpdateConfigurationFile(tinyxml2::XMLDocument* /*document*/,
                                             tinyxml2::XMLElement* /*robotElement*/)
{
    Log::addWarn("RobotKinematic: UpdateConfigurationFile not implemented for this kinematic");
}

void RobotKinematic::GetJoints(JointArray& out) const
{
    for (std::size_t j = 0; j < out.size(); ++j) {
        // The reverse of ToModelJoints. Multiplying equals dividing as long as a direction is +1
        // or -1: with offset 90 and direction -1, a model angle of 60 gives 30, and 30 * -1 + 90
        // is 60 again.
        out[j] = (joints[j] - brandTrafoJointOffsets[j]) * brandTrafoJointDirections[j];
    }
}

void RobotKinematic::GetPosition(DataTypes::RobotState& state) const
{
    state.tcp = position;
    // The three angles are not derived from position; they are set to 0 so that no old values stay
    // in the state.
    state.A = 0.0F;
    state.B = 0.0F;
    state.C = 0.0F;
}

JointArray RobotKinematic::ToModelJoints(JointArray const& userJoints) const
{
    JointArray model;
    for (std::size_t j = 0; j < model.size(); ++j) {
        model[j] = std::fma(userJoints[j], brandTrafoJointDirections[j], brandTrafoJointOffsets[j]);
    }
    return model;
}

void RobotKinematic::StoreJoints(JointArray const& modelJoints)
{
    // With four joints, slots 4 and 5 keep their former values whatever modelJoints holds there.
    // The external slots are taken regardless of how many axes are defined.
    for (int j = 0; j < jointCount && j < 6; ++j) {
        joints[j] = modelJoints[j];
    }
    for (std::size_t j = 6; j < joints.size(); ++j) {
        joints[j] = modelJoints[j];
    }
}

void RobotKinematic::KinAdaptorToInternalFormat(JointArray& userJoints, float& z) const
{
    // The height and the angles are converted in place, so a second call on the same values would
    // shift them again.
    z += zOffset;
    userJoints = ToModelJoints(userJoints);
}

void RobotKinematic::ResetLastJoints(JointArray const& userJoints)
{
    // Each joint is judged for itself: one whose value is not finite keeps its old content while
    // the others are reset.
    JointArray const model = ToModelJoints(userJoints);
    for (std::size_t j = 0; j < joints.size(); ++j) {
        if (std::isfinite(model[j])) {
            joints[j] = model[j];
        } else {
            // The next check would compare against it and let any step pass.
            Log::instance().addInternal(Logging::ERROR, "RobotKinematic: joint %d reset to %lf ignored, kept %lf",
                                        static_cast<int>(j) + 1, static_cast<double>(userJoints[j]),
                                        static_cast<double>(joints[j]));
        }
    }
    jointVelocities.fill(0.0F);
}

void RobotKinematic::SetMinMaxValues(LimitArray const& userLimits)
{
    for (std::size_t j = 0; j < softwareMinMax.size(); ++j) {
        float a = std::fma(userLimits[j][0], brandTrafoJointDirections[j], brandTrafoJointOffsets[j]);
        float b = std::fma(userLimits[j][1], brandTrafoJointDirections[j], brandTrafoJointOffsets[j]);
        // A direction of -1 turns the range round. User limits of -20 and 100 with offset 10 give
        // 30 and -90, which are swapped to {-90, 30}; the checks rely on the smaller value coming
        // first.
        if (a > b) {
            std::swap(a, b);
        }
        softwareMinMax[j] = {a, b};
    }
}

void RobotKinematic::GetMinMaxValues(LimitArray& out) const
{
    for (std::size_t j = 0; j < softwareMinMax.size(); ++j) {
        float const direction = brandTrafoJointDirections[j];
        // Dividing by 0 would give infinite or undefined limits, so the pair in out stays as the
        // caller passed it. The logged axis number counts from 0.
        if (direction == 0.0F) {
            Log::instance().addInternal(Logging::ERROR,
                                        "Error while converting kinematic limits: brandTrafoJointDirections for axis "
                                        "%d is 0, skipping axis",
                                        static_cast<int>(j));
            continue;
        }
        float a = (softwareMinMax[j][0] - brandTrafoJointOffsets[j]) / direction;
        float b = (softwareMinMax[j][1] - brandTrafoJointOffsets[j]) / direction;
        if (a > b) {
            std::swap(a, b);
        }
        out[j] = {a, b};
    }
}

namespace {

// The soft limits of an external axis: its range in position mode, none
// otherwise.
std::array<float, 2> ExternalAxisLimits(Hardware::ExternalAxis const& axis)
{
    if (axis.MotionMode == Hardware::ExternalAxis::JointMode::Position) {
        return {static_cast<float>(axis.Min), static_cast<float>(axis.Max)};
    }
    // Infinite ends keep the range test in CheckJoints satisfied for every finite value.
    return {-std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
}

// The height of the robot base above a track that carries it.
float ExternalAxisBaseHeight(Hardware::ExternalAxis const& axis)
{
    bool const independent = axis.Kinematic == Hardware::ExternalAxis::ExternalAxisKinematic::Independent;
    return independent ? 0.0F : static_cast<float>(axis.lz0);
}

} // namespace

void RobotKinematic::AddExternalAxis(Hardware::ExternalAxis const& axis)
{
    if (TakeExternalAxis(axis)) {
        LogExternalAxis(axis);
    }
}

bool RobotKinematic::TakeExternalAxis(Hardware::ExternalAxis const& axis)
{
    // Number indexes the arrays directly and is added to 6 for the joint slots, so anything
    // outside 0 to 2 would write elsewhere.
    if (axis.Number < 0 || axis.Number > 2) {
        Log::addError("Cannot add more then 3 External Joints!");
        return false;
    }
    auto const i = static_cast<std::size_t>(axis.Number);
    extAxisIndependent[i] = axis.Kinematic == Hardware::ExternalAxis::ExternalAxisKinematic::Independent;
    extAxisDefined[i] = true;
    extAxisBaseOffsets[i] = {0.0F, 0.0F, ExternalAxisBaseHeight(axis)};
    extAxisDirectionAngleToY[i] = axis.DirectionAngleToY;
    softwareMinMax[6 + i] = ExternalAxisLimits(axis);
    maxJointVelocities[6 + i] = static_cast<float>(axis.VelMax);
    maxJointAccelerations[6 + i] = static_cast<float>(axis.Acc);
    maxJointAccelerationIncs[6 + i] = static_cast<float>(axis.AccInc);

    // Counts the axes defined without a gap from slot 0. With slots 0 and 2 filled the result is
    // 1, and slot 2 joins in once slot 1 is defined, making it 3.
    externalAxisCount = !extAxisDefined[0] ? 0 : !extAxisDefined[1] ? 1 : !extAxisDefined[2] ? 2 : 3;
    return true;
}

void RobotKinematic::LogExternalAxis(Hardware::ExternalAxis const& axis)
{
    std::array<float, 2> const limits = ExternalAxisLimits(axis);
    Log::instance().addInternal(Logging::INFO,
                                "Kin: Ext%d - lz0: %.1lf  DirectionAngleToY: %d  Min: %.1lf  Max: %.1lf  -  MaxVel: "
                                "%.1lf  -  MaxAcc: %.1lf",
                                static_cast<int>(axis.Number), static_cast<double>(ExternalAxisBaseHeight(axis)),
                                axis.DirectionAngleToY, static_cast<double>(limits[0]),
                                static_cast<double>(limits[1]), axis.VelMax, axis.Acc);
}

void RobotKinematic::RemoveExternalAxis(unsigned index)
{
    // Compared unsigned: an index built as Number - 1 from a 0 is huge, not -1.
    auto const oldCount = static_cast<unsigned>(std::clamp(externalAxisCount, 0, 3));
    if (index >= oldCount) {
        return;
    }
    externalAxisCount = static_cast<int>(oldCount) - 1;
    // Closes the gap. Removing axis 0 of three moves slot 1 to 0 and slot 2 to 1. The bound keeps
    // 7 + t at 8 or less, the last external slot.
    for (unsigned to = index; to + 1 < oldCount; ++to) {
        auto const t = static_cast<std::size_t>(to);
        extAxisDefined[t] = extAxisDefined[t + 1];
        extAxisIndependent[t] = extAxisIndependent[t + 1];
        extAxisBaseOffsets[t] = extAxisBaseOffsets[t + 1];
        extAxisDirectionAngleToY[t] = extAxisDirectionAngleToY[t + 1];
        softwareMinMax[6 + t] = softwareMinMax[7 + t];
        maxJointVelocities[6 + t] = maxJointVelocities[7 + t];
        maxJointAccelerations[6 + t] = maxJointAccelerations[7 + t];
        maxJointAccelerationIncs[6 + t] = maxJointAccelerationIncs[7 + t];
    }
    // TakeExternalAxis derives the count from these flags, so the slot left over at the end has to
    // be marked free.
    extAxisDefined[static_cast<std::size_t>(externalAxisCount)] = false;
}

void RobotKinematic::CheckFinite(JointArray const& modelJoints)
{
    // The quick test settles the usual case; the loop is there to name the first bad joint.
    // Infinity is refused as well as NaN.
    if (AllFinite(modelJoints.data(), modelJoints.size())) {
        return;
    }
    for (std::size_t j = 0; j < modelJoints.size(); ++j) {
        float const value = modelJoints[j];
        if (!std::isfinite(value)) {
            Log::instance().addInternal(Logging::ERROR, "Error in computation, NAN in Joint %d: %lf",
                                        static_cast<int>(j) + 1, static_cast<double>(value));
            throw JointNANException();
        }
    }
}

void RobotKinematic::CheckFinite(DataTypes::Matrix44 const& pose)
{
    float const* const values = pose.Data();
    if (AllFinite(values, 16)) {
        return;
    }
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            if (!std::isfinite(values[r * 4 + c])) {
                Log::instance().addInternal(Logging::ERROR, "Error in computation, NAN in target pose (%d, %d): %lf",
                                            r, c, static_cast<double>(pose(r, c)));
                throw JointNANException();
            }
        }
    }
}

void RobotKinematic::CheckJoints(JointArray const& modelJoints)
{
    // Has to come first: the steps and range tests below are meaningful for finite values only,
    // and jointVelocities has not been changed yet when this throws.
    CheckFinite(modelJoints);
    // Joint steps of the last check; with no cycle time yet the speeds stay 0
    // and the direction of a step decides the limit rule.
    JointArray steps;
    for (std::size_t j = 0; j < modelJoints.size(); ++j) {
        float const value = modelJoints[j];
        // The member joints still holds the previous position here. Storing the new one before
        // this check would make each step 0, and a joint beyond its limit would count as standing
        // still.
        double const step = static_cast<double>(value) - static_cast<double>(joints[j]);
        steps[j] = static_cast<float>(step);
        // Step per millisecond times 1000 is speed per second: 0.5 degrees in 20 ms is 25 degrees
        // per second.
        jointVelocities[j] = cycleTimeMs > 0.0 ? static_cast<float>(step / cycleTimeMs * 1000.0) : 0.0F;
    }
    // The speeds above are updated and bad numbers refused even when limits are skipped.
    if (skipLimitChecks) {
        return;
    }
    auto const motion = [&](std::size_t j) { return cycleTimeMs > 0.0 ? jointVelocities[j] : steps[j]; };
    // Only a joint outside its range can break its limit: the usual case,
    // every joint inside, costs two comparisons a joint.
    auto const check = [&](int j) {
        auto const i = static_cast<std::size_t>(j);
        float const value = modelJoints[i];
        // A joint without a limit, stored as {0, 0}, gets past this test for nearly any value too;
        // CheckJointLimit sorts it out.
        if (!(value >= softwareMinMax[i][0] && value <= softwareMinMax[i][1])) {
            CheckJointLimit(j, value, motion(i));
        }
    };
    for (int j = 0; j < jointCount && j < 6; ++j) {
        check(j);
    }
    for (int j = 6; j < 9; ++j) {
        check(j);
    }
    // Reached when nothing was thrown, so a run of refused moves logs once and the first violation
    // after an accepted one logs again.
    logLimitViolation = true;
}

void RobotKinematic::CheckJointLimit(int j, float value, float motion)
{
    auto const& limit = softwareMinMax[static_cast<std::size_t>(j)];
    if (!HasLimit(limit)) {
        return;
    }
    bool const external = j >= 6;
    int const index = external ? j - 6 : j;
    char const axisKind = external ? AXIS_EXTERNAL : AXIS_ROBOT;
    double const velocity = jointVelocities[static_cast<std::size_t>(j)];
    // A speed that is not finite (a broken last position or cycle time) tells
    // nothing about the direction: it counts as moving further out.
    bool const unknown = !std::isfinite(motion);
    // Beyond a limit, moving further out is refused while standing still or coming back is
    // allowed. With a maximum of 90, a joint at 95 may go to 94 but not to 96; otherwise it could
    // not be driven back into range.
    bool const belowMin = limit[0] > value && (unknown || motion < -MOTION_THRESHOLD);
    bool const aboveMax = !belowMin && value > limit[1] && (unknown || motion > MOTION_THRESHOLD);
    if (!belowMin && !aboveMax) {
        return;
    }
    // Cleared before the throw, since the end of CheckJoints, which sets it again, is not reached
    // in that case.
    if (logLimitViolation) {
        logLimitViolation = false;
        char const* format = nullptr;
        if (external) {
            format = belowMin ? "ExtJointLimits Min exceeded: Nr %d requested %.1lf allowed %.1lf, joint vel %.2lf"
                              : "ExtJointLimits Max exceeded: Nr %d requested %.1lf allowed %.1lf, joint vel %.2lf";
        } else {
            format = belowMin ? "Joint limits min exceeded: Nr %d requested %.1lf° allowed %.1lf°, joint vel %.2lf"
                              : "Joint limits max exceeded: Nr %d requested %.1lf° allowed %.1lf°, joint vel %.2lf";
        }
        // The log counts external axes from 1 and robot joints from 0; the exceptions carry the
        // index from 0 for both.
        Log::instance().addInternal(Logging::INFO, format, external ? index + 1 : index, static_cast<double>(value),
                                    static_cast<double>(belowMin ? limit[0] : limit[1]), velocity);
    }
    if (belowMin) {
        throw JointMinException(axisKind, index, value, limit[0]);
    }
    throw JointMaxException(axisKind, index, value, limit[1]);
}

namespace {

// The logged text is taken from the exception itself, so the two cannot differ. Unlike joint
// limits, each violation is logged.
template <typename E> [[noreturn]] void ThrowBoxViolation()
{
    E const violation;
    Log::addError(violation.what());
    throw violation;
}

} // namespace

void RobotKinematic::CheckVirtualBox(DataTypes::Vector3 const& newPosition, DataTypes::Vector3 const& oldPosition)
{
    if (!virtualBoxActive) {
        return;
    }
    // The step is old minus new, so a negative value means moving towards larger coordinates. With
    // a maximum of 102, going from 100 to 105 gives -5 and is refused; going from 110 to 105 gives
    // 5 and passes though still outside.
    DataTypes::Vector3 const d = oldPosition - newPosition;
    // A step from a non-finite old position has no direction: it counts as
    // moving further out.
    auto const up = [](float step) { return !std::isfinite(step) || step < 0.0F; };
    auto const down = [](float step) { return !std::isfinite(step) || step > 0.0F; };
    // Sides are tested in turn and the first violation ends the check, so a corner beyond two
    // sides reports one of them. A step of 0 along an axis passes, which leaves movement along the
    // wall free.
    if (newPosition.x > virtualBoxMax.x && up(d.x)) {
        ThrowBoxViolation<VirtualBoxExceptionXPos>();
    }
    if (newPosition.x < virtualBoxMin.x && down(d.x)) {
        ThrowBoxViolation<VirtualBoxExceptionXNeg>();
    }
    if (newPosition.y > virtualBoxMax.y && up(d.y)) {
        ThrowBoxViolation<VirtualBoxExceptionYPos>();
    }
    if (newPosition.y < virtualBoxMin.y && down(d.y)) {
        ThrowBoxViolation<VirtualBoxExceptionYNeg>();
    }
    if (newPosition.z > virtualBoxMax.z && up(d.z)) {
        ThrowBoxViolation<VirtualBoxExceptionZPos>();
    }
    if (newPosition.z < virtualBoxMin.z && down(d.z)) {
        ThrowBoxViolation<VirtualBoxExceptionZNeg>();
    }
}

DataTypes::Vector3 RobotKinematic::ComputeLinearAxisPositionOffset(JointArray const& jointValues)
{
    DataTypes::Vector3 sum;
    for (int i = 0; i < externalAxisCount && i < 3; ++i) {
        auto const a = static_cast<std::size_t>(i);
        // An independent axis does not carry the robot, so its position must not shift the base.
        if (!extAxisDefined[a] || extAxisIndependent[a]) {
            continue;
        }
        float const d = jointValues[6 + a];
        DataTypes::Vector3 contribution{0.0F, 0.0F, extAxisBaseOffsets[a].z};
        // The angle turns the +Y axis about Z: 90 points to -X, -90 to +X, 180 to -Y, and other
        // values are taken as +Y. A track at 500 with -90 and height 100 plus one at 200 with 0
        // and height 0 sum to (500, 200, 100).
        switch (extAxisDirectionAngleToY[a]) {
        case -90:
            contribution.x = d;
            break;
        case 90:
            contribution.x = -d;
            break;
        case 180:
            contribution.y = -d;
            break;
        default:
            contribution.y = d;
            break;
        }
        // Kept per axis as a side effect, so even a call made just for the sum updates the stored
        // offsets.
        extAxisPositionOffsets[a] = contribution;
        sum += contribution;
    }
    return sum;
}

DataTypes::Vector3 RobotKinematic::AddLinearAxisPositionOffset(JointArray const& jointValues,
                                                               DataTypes::Matrix44& pose)
{
    DataTypes::Vector3 const sum = ComputeLinearAxisPositionOffset(jointValues);
    pose.SetTranslation(pose.GetTranslation() + sum);
    return sum;
}

// Differs from the pose version: the point is left as it is and the moved point is returned, not
// the offset.
DataTypes::Vector3 RobotKinematic::AddLinearAxisPositionOffset(JointArray const& jointValues,
                                                               DataTypes::Vector3& point)
{
    return point + ComputeLinearAxisPositionOffset(jointValues);
}

DataTypes::Vector3 RobotKinematic::SubtractLinearAxisPositionOffset(JointArray const& jointValues,
                                                                    DataTypes::Matrix44& pose)
{
    DataTypes::Vector3 const sum = ComputeLinearAxisPositionOffset(jointValues);
    // Without a linear axis the offset is zero, and subtracting it changes nothing.
    if (sum.x != 0.0F || sum.y != 0.0F || sum.z != 0.0F) {
        pose.SetTranslation(pose.GetTranslation() - sum);
    }
    return sum;
}

// Returns the moved point and leaves the argument alone, as the adding version for points does.
DataTypes::Vector3 RobotKinematic::SubtractLinearAxisPositionOffset(JointArray const& jointValues,
                                                                    DataTypes::Vector3& point)
{
    return point - ComputeLinearAxisPositionOffset(jointValues);
}

bool RobotKinematic::ReadIniFileVelocities(tinyxml2::XMLElement* robotElement)
{
    // Otherwise the numbered name would be built with a minus sign, such as "JointVelocities-1".
    if (velocitySetting < 0) {
        velocitySetting = 0;
    }
    if (robotElement == nullptr) {
        // No element means there is nothing to refuse, so the presets stay and the result is
        // success.
        return true;
    }
    std::string const prefix = "RobotKinematic: ";
    auto const readJointLine = [&](tinyxml2::XMLElement const* line, JointArray& target) {
        char name[4] = {'A', '1', '\0', '\0'};
        for (std::size_t j = 0; j < target.size(); ++j) {
            name[1] = static_cast<char>('1' + j);
            if (!ReadValue(line, name, ValueRule::Finite, target[j], prefix)) {
                return false;
            }
        }
        return true;
    };
    if (auto const* line = FindVelocityLine(robotElement, "JointVelocities", velocitySetting)) {
        if (!readJointLine(line, maxJointVelocities)) {
            return false;
        }
    } else {
        // A missing line does not end the reading, unlike a refused value. Joint speeds and
        // accelerations raise a serious failure on top of the log line; the lines further down
        // that pass no reason just get logged.
        MissingVelocityLine(m_Services.failures, "JointVelocities", "56 Robot Ini not complete");
    }
    if (auto const* line = FindVelocityLine(robotElement, "JointAccelerations", velocitySetting)) {
        if (!readJointLine(line, maxJointAccelerations)) {
            return false;
        }
    } else {
        MissingVelocityLine(m_Services.failures, "JointAccelerations", "57 Robot Ini not complete");
    }
    if (auto const* line = FindVelocityLine(robotElement, "JointAccelerationIncs", velocitySetting)) {
        if (!readJointLine(line, maxJointAccelerationIncs)) {
            return false;
        }
    } else {
        MissingVelocityLine(m_Services.failures, "JointAccelerationIncs", nullptr);
    }
    if (auto const* line = FindVelocityLine(robotElement, "CartVelocities", velocitySetting)) {
        if (!ReadValue(line, "VelTrans", ValueRule::Finite, velTrans, prefix) ||
            !ReadValue(line, "VelOri", ValueRule::Finite, velOri, prefix)) {
            return false;
        }
    } else {
        MissingVelocityLine(m_Services.failures, "CartVelocities", nullptr);
    }
    if (auto const* line = FindVelocityLine(robotElement, "CartAccelerations", velocitySetting)) {
        if (!ReadValue(line, "AccLin", ValueRule::Finite, accLin, prefix) ||
            !ReadValue(line, "AccLinInc", ValueRule::Finite, accLinInc, prefix) ||
            !ReadValue(line, "AccOri", ValueRule::Finite, accOri, prefix) ||
            !ReadValue(line, "AccOriInc", ValueRule::Finite, accOriInc, prefix)) {
            return false;
        }
    } else {
        MissingVelocityLine(m_Services.failures, "CartAccelerations", nullptr);
    }
    return true;
}

bool RobotKinematic::IsFileReadable(std::string const& path)
{
    std::ifstream file(path);
    return file.is_open();
}

void RobotKinematic::LogKinematicHeader(std::string_view title) const
{
    Log::instance().addInternal(Logging::INFO, "%s %s / %s  - Kinematic Data: ", title, robotName, robotType);
}

JointArray RobotKinematic::CheckedModelJoints(JointArray const& userJoints, bool checkLimits)
{
    JointArray const model = ToModelJoints(userJoints);
    // The conversion comes first because the limits are compared as model values. Without the
    // limit check, bad numbers are still refused, but jointVelocities is not updated.
    if (checkLimits) {
        CheckJoints(model);
    } else {
        CheckFinite(model);
    }
    return model;
}

void RobotKinematic::LogJointsAndTakeLimits(int loggedJoints, JointLineFormat format)
{
    for (int j = 0; j < loggedJoints && j < 9; ++j) {
        auto const i = static_cast<std::size_t>(j);
        auto const min = static_cast<double>(softwareMinMax[i][0]);
        auto const max = static_cast<double>(softwareMinMax[i][1]);
        auto const velocity = static_cast<double>(maxJointVelocities[i]);
        auto const acceleration = static_cast<double>(maxJointAccelerations[i]);
        auto const offset = static_cast<double>(brandTrafoJointOffsets[i]);
        auto const direction = static_cast<double>(brandTrafoJointDirections[i]);
        switch (format) {
        case JointLineFormat::Plain:
            Log::instance().addInternal(
                Logging::INFO, "   Joint %d: Min %.1lf Max %.1lf MaxVel %.1lf JointOffset %.1lf JointDirection %.1lf",
                j + 1, min, max, velocity, offset, direction);
            break;
        case JointLineFormat::WithAcceleration:
            Log::instance().addInternal(
                Logging::INFO,
                "   Joint %d: Min %.1lf Max %.1lf MaxVel %.1lf MaxAcc %.1lf JointOffset %.1lf JointDirection %.1lf",
                j + 1, min, max, velocity, acceleration, offset, direction);
            break;
        case JointLineFormat::SpacedWithAcceleration:
            Log::instance().addInternal(
                Logging::INFO,
                "   Joint %d:  Min %.1lf  Max %.1lf   MaxVel %.1lf   MaxAcc %.1lf   JointOffset "
                "%.1lf   JointDirection %.1lf",
                j + 1, min, max, velocity, acceleration, offset, direction);
            break;
        }
    }
    for (int k = 0; k < externalAxisCount && k < 3; ++k) {
        auto const i = static_cast<std::size_t>(6 + k);
        Log::instance().addInternal(
            Logging::INFO, "   ExtJoint %d: Min %.1lf Max %.1lf MaxVel %.1lf JointOffset %.1lf JointDirection %.1lf",
            k + 1, static_cast<double>(softwareMinMax[i][0]), static_cast<double>(softwareMinMax[i][1]),
            static_cast<double>(maxJointVelocities[i]), static_cast<double>(brandTrafoJointOffsets[i]),
            static_cast<double>(brandTrafoJointDirections[i]));
    }
    // Up to here softwareMinMax holds user values, as logged above; from here on it holds model
    // values. The copy keeps the source apart from the array being written. A second run would
    // convert again: with offset 10 and direction 1, -90 to 90 becomes -80 to 100, then -70 to
    // 110.
    LimitArray const userLimits = softwareMinMax;
    SetMinMaxValues(userLimits);
}

// Reports but does not throw, so the callers return null or false to stop the reading.
void RobotKinematic::FailReading(std::string const& logLine, std::string const& reason) const
{
    Log::addFatal(logLine);
    Log::instance().addInternal(Logging::FATAL, "Serious failure occured: %s", reason);
    m_Services.failures.SeriousFailure(reason);
}

bool RobotKinematic::IsValidValue(double value, ValueRule rule)
{
    switch (rule) {
    case ValueRule::Finite:
        return std::isfinite(value);
    case ValueRule::Positive:
        return std::isfinite(value) && value > 0.0;
    case ValueRule::NonNegative:
        return std::isfinite(value) && value >= 0.0;
    case ValueRule::Direction:
        // A direction must be exactly 1 or -1, since GetJoints undoes it by multiplying and
        // GetMinMaxValues divides by it. NaN equals neither and is refused.
        return value == 1.0 || value == -1.0;
    }
    return false;
}

namespace {

// Takes the attribute into target when it is there, a number and valid; the
// text of a number that breaks the rule comes back in refused.
template <typename T>
void ReadValueOf(tinyxml2::XMLElement const* line, char const* attribute, RobotKinematic::ValueRule rule, T& target,
                 std::string& refused)
{
    double value = 0.0;
    if (line == nullptr || line->QueryDoubleAttribute(attribute, &value) != tinyxml2::XML_SUCCESS) {
        return; // missing or not a number: the preset stays
    }
    auto const taken = static_cast<T>(value);
    // Tested before and after narrowing. 1e-60 is positive as a double but 0 as a float, so
    // Positive refuses it; 1.00000001 becomes exactly 1 as a float, so Direction has to look at
    // the double.
    if (!RobotKinematic::IsValidValue(value, rule) || !RobotKinematic::IsValidValue(taken, rule)) {
        refused = std::string("value \"") + line->Attribute(attribute) + "\" of " + attribute + " in line " +
                  line->Name() + " is not valid";
        return;
    }
    target = taken;
}

} // namespace

// True covers a missing attribute too: target then keeps its preset, and a caller cannot tell that
// from a value taken.
bool RobotKinematic::ReadValue(tinyxml2::XMLElement const* line, char const* attribute, ValueRule rule,
                               float& target, std::string const& prefix) const
{
    std::string refused;
    ReadValueOf(line, attribute, rule, target, refused);
    if (!refused.empty()) {
        FailInvalidValue(prefix, refused);
    }
    return refused.empty();
}

bool RobotKinematic::ReadValue(tinyxml2::XMLElement const* line, char const* attribute, ValueRule rule,
                               double& target, std::string const& prefix) const
{
    std::string refused;
    ReadValueOf(line, attribute, rule, target, refused);
    if (!refused.empty()) {
        FailInvalidValue(prefix, refused);
    }
    return refused.empty();
}

tinyxml2::XMLElement* RobotKinematic::OpenRobotIniFile(std::string const& type, std::string const& path,
                                                       tinyxml2::XMLDocument& document,
                                                       std::string_view notParsableReason) const
{
    tinyxml2::XMLElement* robot = nullptr;
    if (auto const failure = RobotIniReader::Open(type, path, document, robot, notParsableReason)) {
        FailReading(failure->logLine, failure->reason);
        return nullptr;
    }
    // The element belongs to document, so the caller must keep document alive as long as it uses
    // the result.
    return robot;
}

// The failure is already reported when this returns null, so callers just need to stop.
tinyxml2::XMLElement const* RobotKinematic::RequireLine(tinyxml2::XMLElement const& parent, std::string const& type,
                                                        char const* name, std::string_view reason) const
{
    tinyxml2::XMLElement const* line = parent.FirstChildElement(name);
    if (line == nullptr) {
        auto const failure = RobotIniReader::MissingLine(type, name, reason);
        FailReading(failure.logLine, failure.reason);
    }
    return line;
}

RobotKinematic::ValueReader RobotKinematic::ValueReaderFor(std::string const& type) const
{
    // The prefix is copied into the reader, so type may go away, but this is captured as a pointer
    // and the object must outlive the reader.
    return [this, prefix = type + ": "](tinyxml2::XMLElement const* line, char const* attribute, ValueRule rule,
                                        float& target) { return ReadValue(line, attribute, rule, target, prefix); };
}

bool RobotKinematic::ReadLimitsAndVelocities(tinyxml2::XMLElement* robot, std::string const& type, std::size_t count,
                                             std::string_view missingReason)
{
    tinyxml2::XMLElement const* limits = RequireLine(*robot, type, "SoftwareMinMax", missingReason);
    // The order matters: a missing or refused limit stops before the velocities are read, so one
    // failure is reported. The limits remain user values until LogJointsAndTakeLimits converts
    // them.
    return limits != nullptr && RobotIniReader::ReadLimits(limits, count, softwareMinMax, ValueReaderFor(type)) &&
        ReadIniFileVelocities(robot);
}

void RobotKinematic::FailInvalidValue(std::string const& prefix, std::string const& what) const
{
    FailReading(prefix + what, INVALID_VALUE_REASON);
}

bool RobotKinematic::WriteConfigurationFile(std::string const& robotIniPath)
{
    tinyxml2::XMLDocument document;
    if (document.LoadFile(robotIniPath.c_str()) != tinyxml2::XML_SUCCESS) {
        Log::instance().addInternal(Logging::ERROR, "RobotKinematic: could not read robot configuration file %s: %s",
                                    robotIniPath, document.ErrorStr());
        return false;
    }
    auto* robot = document.FirstChildElement("Robot");
    if (robot == nullptr) {
        Log::instance().addInternal(Logging::ERROR,
                                    "RobotKinematic: line Robot not found in robot configuration file %s", robotIniPath);
        return false;
    }
    // There is no result to test: the base version just warns, and the document is then saved with
    // its content unchanged.
    UpdateConfigurationFile(&document, robot);
    return SaveConfigurationFile(document, robotIniPath);
}

bool RobotKinematic::SaveConfigurationFile(tinyxml2::XMLDocument& document, std::string const& path)
{
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    // CStrSize() counts the terminating zero, which must not end up in the file, hence the - 1.
    // Printing to memory first means the file is not touched until the text is complete.
    FileReplace::Result const result =
        FileReplace::Write(path, std::string_view(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1)));
    switch (result.failed) {
    case FileReplace::Step::None:
        return true;
    case FileReplace::Step::Open:
    case FileReplace::Step::Write:
        Log::instance().addInternal(Logging::ERROR, "RobotKinematic: could not write %s: %s", result.file.string(),
                                    result.error.message());
        return false;
    case FileReplace::Step::Rename:
        Log::instance().addInternal(Logging::ERROR, "RobotKinematic: could not replace %s: %s", result.file.string(),
                                    result.error.message());
        return false;
    // The new content is already in place in this case, so a false result does not mean that the
    // old file is still there.
    case FileReplace::Step::SyncDirectory:
        Log::instance().addInternal(Logging::ERROR, "RobotKinematic: %s written, but its directory not flushed: %s",
                                    result.file.string(), result.error.message());
        return false;
    }
    return false;
}

} // namespace Corvane::Kinematic
