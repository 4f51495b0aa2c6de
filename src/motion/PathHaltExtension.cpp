#include "motion/PathHaltExtension.h"

#include <algorithm>
#include <cmath>

#include "kinematics/RobotKinematic.h"

namespace Corvane::Motion {

bool PathHaltExtension::Begin(PathHalt const& halt, Programs::MotionLimits const& limits, bool cartesian,
                              Kinematic::RobotKinematic* model)
{
    m_Cartesian = cartesian;
    m_Model = model;
    if ((cartesian && model == nullptr) || !halt.Latest(m_Time, m_Joints)) {
        return false;
    }
    // Seconds of path time before the latest sample.
    double const u0 = static_cast<double>(m_Time[0] - m_Time[2]) * 1e-6;
    double const u1 = static_cast<double>(m_Time[1] - m_Time[2]) * 1e-6;
    if (!(u1 < 0.0) || !(u0 <= u1)) {
        return false;
    }
    // q(u) = q2 + b u + c u^2 through the three samples (a line through the
    // latest two where the first two share their time).
    bool const line = u0 == u1;
    double const det = u0 * u1 * (u1 - u0);
    double speed = 0.0;
    for (std::size_t j = 0; j < 9; ++j) {
        double const q2 = m_Joints[2][j];
        double const d0 = static_cast<double>(m_Joints[0][j]) - q2;
        double const d1 = static_cast<double>(m_Joints[1][j]) - q2;
        m_Position[j] = q2;
        m_Velocity[j] = line ? d1 / u1 : (d0 * u1 * u1 - d1 * u0 * u0) / det;
        m_Quadratic[j] = line ? 0.0 : (d1 * u0 - d0 * u1) / det;
        speed += m_Velocity[j] * m_Velocity[j];
    }
    if (!(speed > 0.0) || !std::isfinite(speed)) {
        return false;
    }
    // Half the acceleration across the motion, and the acceleration along
    // it with the time it fades out in: its jerk an eighth of the limit at
    // most, unless that would let it turn the way back (the speed along the
    // way falls by at most half the fade times the acceleration).
    double along = 0.0;
    for (std::size_t j = 0; j < 9; ++j) {
        along += m_Quadratic[j] * m_Velocity[j];
    }
    double alongSize = 0.0;
    double fade = 0.0;
    for (std::size_t j = 0; j < 9; ++j) {
        m_Curve[j] = m_Quadratic[j] - along / speed * m_Velocity[j];
        m_Along[j] = 2.0 * (m_Quadratic[j] - m_Curve[j]);
        alongSize += m_Along[j] * m_Along[j];
        double const jerk = limits.jointAccInc[j];
        if (jerk > 0.0) {
            fade = std::max(fade, 8.0 * std::fabs(m_Along[j]) / jerk);
        }
    }
    alongSize = std::sqrt(alongSize);
    if (alongSize > 0.0) {
        fade = std::min(fade, std::sqrt(speed) / alongSize);
    }
    m_Fade = fade > 0.0 ? fade : 1.0;
    return true;
}

bool PathHaltExtension::Sample(std::int64_t tUs, HaltPoint& point) const
{
    return SampleBetween(static_cast<double>(tUs), point);
}

bool PathHaltExtension::SampleBetween(double tUs, HaltPoint& point) const
{
    bool exact = false;
    for (std::size_t i = 0; i < 3 && !exact; ++i) {
        if (tUs == static_cast<double>(m_Time[i])) {
            point.joints = m_Joints[i];
            exact = true;
        }
    }
    if (!exact) {
        double const u = (tUs - static_cast<double>(m_Time[2])) * 1e-6;
        if (u <= 0.0) {
            for (std::size_t j = 0; j < 9; ++j) {
                point.joints[j] = static_cast<float>(m_Position[j] + (m_Velocity[j] + m_Quadratic[j] * u) * u);
            }
        } else {
            // The share of the acceleration along: u^2 / 2 - u^3 / 6 fade up
            // to the fade, then on at the speed it has reached.
            double const f = m_Fade;
            double const share = u < f ? u * u * (0.5 - u / (6.0 * f)) : f * f / 3.0 + 0.5 * f * (u - f);
            for (std::size_t j = 0; j < 9; ++j) {
                point.joints[j] =
                    static_cast<float>(m_Position[j] + (m_Velocity[j] + m_Curve[j] * u) * u + m_Along[j] * share);
            }
        }
    }
    if (!std::all_of(point.joints.begin(), point.joints.end(), [](float v) { return std::isfinite(v); })) {
        return false;
    }
    if (m_Cartesian) {
        Kinematic::JointArray joints;
        std::copy(point.joints.begin(), point.joints.end(), joints.begin());
        try {
            m_Model->SetJoints(joints, false);
        } catch (...) {
            return false;
        }
        point.pose = m_Model->position;
        auto const* data = point.pose.Data();
        return std::all_of(data, data + 16, [](float v) { return std::isfinite(v); });
    }
    return true;
}

bool PathHaltExtension::SolveJoints(HaltPoint& /*point*/, HaltPoint const& /*near*/) const { return m_Cartesian; }

void PathHaltExtension::StandAt(float const* joints) const
{
    if (m_Model == nullptr) {
        return;
    }
    Kinematic::JointArray standing;
    std::copy_n(joints, 9, standing.begin());
    try {
        m_Model->SetJoints(standing, false);
    } catch (...) {
        // Forward kinematics without the checks does not refuse.
    }
}

} // namespace Corvane::Motion
