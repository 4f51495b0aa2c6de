// The look-ahead planner's sampling: the active path's set-point at a path
// time, converted through the path's own kinematic clone, shortened where
// the tool would move faster than a velocity limit allows.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "foundation/Log.h"
#include "motion/PathGenerator_02Linear.h"

namespace Corvane::Programs {

using DataTypes::RobotState;

namespace {

char const* const NOT_AVAILABLE = "PGLinear: Tried to get position but path is not available";
constexpr std::size_t MAX_SAMPLE_MESSAGE = 1023;

// Text of a printf-style format, cut to MAX_SAMPLE_MESSAGE characters.
template <typename... Args> std::string SampleFormat(char const* format, Args... args)
{
    // The extra byte holds the terminating null. The arguments reach snprintf as C varargs, so
    // strings must be passed as c_str(), not as std::string.
    char buffer[MAX_SAMPLE_MESSAGE + 1];
    std::snprintf(buffer, sizeof(buffer), format, args...);
    return buffer;
}

} // namespace

// Falls back to the generator's m_Kinematic where the active path holds no clone. The result can
// still be null, which TransformPosition turns into an exception; the caller does not own it.
Kinematic::RobotKinematic* PathGenerator_02Linear::SamplingKinematic() const
{
    Kinematic::RobotKinematic* const own = Active().kinematic.get();
    return own != nullptr ? own : m_Kinematic.get();
}

// Returns -1 while the path goes on, and the last element's m_NextIndex once it is finished.
// consumedUs can be less than tNowUs - tPrevUs, so the caller must advance its path time by
// consumedUs.
int PathGenerator_02Linear::GetJointPosition(std::int64_t tPrevUs, std::int64_t tNowUs, long cycleMs,
                                             RobotState const& current, double velLimit, float* joints,
                                             int& commandIndex, std::int64_t& consumedUs)
{
    // A path without elements exists only after an aborted computation.
    if (!m_PathAvailable || Active().elements.empty()) {
        Log::addError(NOT_AVAILABLE);
        throw std::runtime_error(NOT_AVAILABLE);
    }
    if (cycleMs > 0) {
        m_SampleCycleMs.store(static_cast<double>(cycleMs));
    }
    double const tPrev = static_cast<double>(tPrevUs) / 1000.0;
    double const tNow = static_cast<double>(tNowUs) / 1000.0;
    double const step = tNow - tPrev;
    double consumed = step;
    // m_ElementIndex goes in by value as the element to search from and comes back by reference as
    // the one reached, so the next call resumes there.
    int const r = CalculatePosition(current, m_ElementIndex, tPrev, tNow, static_cast<double>(cycleMs), velLimit,
                                    joints, m_ElementIndex, consumed, MAX_RECURSIONS);
    // An unshortened step advances exactly by the time asked for, free of
    // the rounding of the millisecond conversion.
    consumedUs = consumed == step ? tNowUs - tPrevUs : static_cast<std::int64_t>(consumed * 1000.0);

    if (r == 0) {
        commandIndex = Active().elements[static_cast<std::size_t>(m_ElementIndex)]->m_CommandIndex;
        return -1;
    }
    PathElement const& last = *Active().elements.back();
    commandIndex = last.m_CommandIndex;
    if (m_Debug) {
        Log::instance().addInternal(Logging::DEBUG, "PGLinear: path finished, successor %d", last.m_NextIndex);
    }
    return last.m_NextIndex;
}

// Runs SampleStep and turns what it throws into one logged runtime_error. Shortened steps come
// back through here, so an error deep in the recursion is logged and quoted once per level.
int PathGenerator_02Linear::CalculatePosition(RobotState const& current, int index, double tPrev, double tNow,
                                              double cycleMs, double velLimit, float* joints, int& elementIndex,
                                              double& consumedMs, int recursions) const
{
    std::string what;
    try {
        return SampleStep(current, index, tPrev, tNow, cycleMs, velLimit, joints, elementIndex, consumedMs, recursions);
    } catch (std::exception const& e) {
        what = e.what();
    } catch (char const* text) {
        // The kinematic model may throw C strings.
        what = text != nullptr ? text : "";
    }
    std::string const message = recursions <= 0
        ? SampleFormat("PGLinear exception: '%s', PG watchdog was at %d", what.c_str(), recursions)
        : SampleFormat("PGLinear exception: '%s'", what.c_str());
    Log::addError(message);
    throw std::runtime_error(message);
}

// Searches forward from index only; each element is asked for a time relative to its own start.
// With end times 100 and 250 and tNow 180, element 0 is asked about 180 and, if it declines,
// element 1 about 80.
int PathGenerator_02Linear::SampleStep(RobotState const& current, int index, double tPrev, double tNow, double cycleMs,
                                       double velLimit, float* joints, int& elementIndex, double& consumedMs,
                                       int recursions) const
{
    RobotState s;
    elementIndex = index;
    int const count = static_cast<int>(Active().elements.size());
    int active = -1;
    double start = 0.0;
    // An index outside the list leaves active at -1. That happens after a search ran off the end,
    // as elementIndex is then count, and later calls keep giving the end state.
    if (index >= 0 && index < count) {
        start = index > 0 ? Active().endTimes[static_cast<std::size_t>(index - 1)] : 0.0;
        for (int k = index; k < count; ++k) {
            if (Active().elements[static_cast<std::size_t>(k)]->IsTimeInRange(static_cast<float>(tNow - start))) {
                active = k;
                break;
            }
            start = Active().endTimes[static_cast<std::size_t>(k)];
            elementIndex = k + 1;
        }
    }

    if (active < 0) {
        // Past the end: the last element's end state.
        PathElement const& last = *Active().elements.back();
        last.GetPosition(last.GetDuration(), s);
        ConvertSample(s);
        std::copy_n(s.jointSetPoints, 9, joints);
        consumedMs = tNow - tPrev;
        return 1;
    }

    bool const result =
        Active().elements[static_cast<std::size_t>(active)]->GetPosition(static_cast<float>(tNow - start), s);
    // Must come before the speed check: on a path that is not Cartesian, s.tcp is only filled in
    // by this conversion.
    ConvertSample(s);

    double const dt = tNow - tPrev;
    consumedMs = dt;
    // A negative velLimit switches the speed check off; zero does not.
    if (dt == 0.0 || velLimit < 0.0) {
        std::copy_n(s.jointSetPoints, 9, joints);
        return result ? 1 : 0;
    }
    double const distance = (current.tcp.GetTranslation() - s.tcp.GetTranslation()).Length();
    // Divided by the full cycle, not by dt: a shortened step still takes one cycle to run, which
    // is what lowers the speed. A distance of 2 in a 4 ms cycle gives 500 per second.
    double const speed = distance * 1000.0 / cycleMs;
    if (speed <= velLimit) {
        std::copy_n(s.jointSetPoints, 9, joints);
        return result ? 1 : 0;
    }
    // With the recursions used up, the sample is taken although it exceeds the limit, with a
    // warning.
    if (recursions <= 0) {
        Log::instance().addInternal(Logging::WARN,
                                    "PathGen could not find position, recursion exceeded: VelMax = %f, VelActual = %f",
                                    velLimit, speed);
        std::copy_n(s.jointSetPoints, 9, joints);
        return result ? 1 : 0;
    }
    // At speed 500 and limit 250, a step of 4 ms becomes 2 ms. The 0.99 makes each retry at least
    // one percent shorter, even where the ratio is almost 1.
    double const shortened = tPrev + dt * std::min(velLimit / speed, 0.99);
    // Searches from the original index again, since the earlier time may lie in an element before
    // the active one. The deepest call sets elementIndex and consumedMs.
    return CalculatePosition(current, index, tPrev, shortened, cycleMs, velLimit, joints, elementIndex, consumedMs,
                             recursions - 1);
}

void PathGenerator_02Linear::ConvertSample(RobotState& state) const
{
    TransformPosition(static_cast<Command::CommandType>(Active().type), state);
    for (int j = 0; j < 9; ++j) {
        // Stops a NaN or infinite joint value before it is copied to the caller; the message
        // counts joints from 1.
        if (!std::isfinite(state.jointSetPoints[j])) {
            throw std::runtime_error(SampleFormat("joint set-point %d is not a finite number", j + 1));
        }
    }
}

// Completes the state in the direction its path type needs: joints from the pose for a Cartesian
// path, otherwise the pose from the joints. Although const, it moves the shared kinematic, which
// stays at this sample.
void PathGenerator_02Linear::TransformPosition(Command::CommandType type, RobotState& state) const
{
    Kinematic::RobotKinematic* const kinematic = SamplingKinematic();
    if (kinematic == nullptr) {
        throw std::runtime_error("PGLinear: no kinematic model installed");
    }
    Kinematic::JointArray joints;
    std::copy_n(state.jointSetPoints, 9, joints.begin());
    if (type == Command::CARTESIAN) {
        kinematic->SetPositionOnPath(state.tcp, joints);
        kinematic->GetJoints(joints);
        std::copy_n(joints.begin(), 9, state.jointSetPoints);
    } else {
        kinematic->SetJoints(joints, false);
        kinematic->GetPosition(state);
        state.UpdateABC();
    }
}

} // namespace Corvane::Programs
