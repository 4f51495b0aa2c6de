#include "motion/LinearHaltPath.h"

#include <algorithm>
#include <cmath>

#include "foundation/RobotState.h"

namespace Corvane::Motion {

bool LinearHaltPath::IsCartesian() const { return m_Planner.GetPathType() == Programs::Command::CARTESIAN; }

std::int64_t LinearHaltPath::EndTime() const
{
    auto const& ends = m_Planner.GetEndTimes();
    if (!m_Planner.m_PathAvailable || ends.empty() || ends.size() != m_Planner.GetElements().size()) {
        return -1;
    }
    // The end times are milliseconds from the path's start.
    return static_cast<std::int64_t>(std::floor(static_cast<double>(ends.back()) * 1000.0));
}

bool LinearHaltPath::Sample(std::int64_t tUs, HaltPoint& point) const
{
    return SampleBetween(static_cast<double>(tUs), point);
}

bool LinearHaltPath::SampleBetween(double tUs, HaltPoint& point) const
{
    auto const& elements = m_Planner.GetElements();
    auto const& ends = m_Planner.GetEndTimes();
    if (!m_Planner.m_PathAvailable || elements.empty() || ends.size() != elements.size()) {
        return false;
    }
    // The element search of the planner's own sampling, from its current
    // element on: path time only grows while a halt runs.
    // Milliseconds in double: a float loses the microseconds of a path
    // longer than about 16 s; only the time within an element is a float.
    double const t = tUs / 1000.0;
    int const count = static_cast<int>(elements.size());
    int const first = std::clamp(m_Planner.GetElementIndex(), 0, count - 1);
    double start = first > 0 ? static_cast<double>(ends[static_cast<std::size_t>(first - 1)]) : 0.0;
    DataTypes::RobotState state;
    try {
        bool found = false;
        for (int k = first; k < count && !found; ++k) {
            auto const& element = *elements[static_cast<std::size_t>(k)];
            if (element.IsTimeInRange(static_cast<float>(t - start))) {
                element.GetPosition(static_cast<float>(t - start), state);
                found = true;
            } else {
                start = static_cast<double>(ends[static_cast<std::size_t>(k)]);
            }
        }
        if (!found) {
            auto const& last = *elements.back();
            last.GetPosition(last.GetDuration(), state);
        }
    } catch (...) {
        return false;
    }
    if (IsCartesian()) {
        point.pose = state.tcp;
        auto const* data = point.pose.Data();
        return std::all_of(data, data + 16, [](float v) { return std::isfinite(v); });
    }
    std::copy_n(state.jointSetPoints, 9, point.joints.begin());
    return std::all_of(point.joints.begin(), point.joints.end(), [](float v) { return std::isfinite(v); });
}

bool LinearHaltPath::SolvesJoints() const { return IsCartesian() && m_Planner.SamplingKinematic() != nullptr; }

bool LinearHaltPath::SolveJoints(HaltPoint& point, HaltPoint const& near) const
{
    Kinematic::RobotKinematic* const kinematic = m_Planner.SamplingKinematic();
    if (kinematic == nullptr) {
        return false;
    }
    Kinematic::JointArray joints;
    std::copy(near.joints.begin(), near.joints.end(), joints.begin());
    try {
        // A walk along the path goes on from its latest solution; anything
        // else starts from the joints next to it.
        if (!m_Known || m_Standing != near.joints) {
            kinematic->SetJoints(joints, false);
            kinematic->SetPositionOnPath(point.pose, joints);
        } else {
            kinematic->SetPositionAlongPath(point.pose, joints);
        }
        kinematic->GetJoints(joints);
    } catch (...) {
        m_Known = false;
        return false;
    }
    std::copy(joints.begin(), joints.end(), point.joints.begin());
    m_Standing = point.joints;
    m_Known = true;
    return std::all_of(point.joints.begin(), point.joints.end(), [](float v) { return std::isfinite(v); });
}

void LinearHaltPath::StandAt(float const* joints) const
{
    Kinematic::RobotKinematic* const kinematic = m_Planner.SamplingKinematic();
    if (kinematic == nullptr || (m_Known && std::equal(m_Standing.begin(), m_Standing.end(), joints))) {
        return;
    }
    Kinematic::JointArray standing;
    std::copy_n(joints, 9, standing.begin());
    try {
        kinematic->SetJoints(standing, false);
    } catch (...) {
        // Forward kinematics without the checks does not refuse.
    }
    std::copy_n(joints, 9, m_Standing.begin());
    m_Known = true;
}

} // namespace Corvane::Motion
