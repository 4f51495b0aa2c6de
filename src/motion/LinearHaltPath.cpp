#include "motion/LinearHaltPath.h"

#include <algorithm>
#include <cmath>

#include "foundation/RobotState.h"

namespace Corvane::Motion {

bool LinearHaltPath::IsCartesian() const { return m_Planner.GetPathType() == Programs::Command::CARTESIAN; }

bool LinearHaltPath::Sample(std::int64_t tUs, HaltPoint& point) const
{
    auto const& elements = m_Planner.GetElements();
    auto const& ends = m_Planner.GetEndTimes();
    if (!m_Planner.m_PathAvailable || elements.empty() || ends.size() != elements.size()) {
        return false;
    }
    // The element search of the planner's own sampling, from its current
    // element on: path time only grows while a halt runs.
    float const t = static_cast<float>(tUs) / 1000.0f;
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

} // namespace Corvane::Motion
