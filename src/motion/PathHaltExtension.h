#pragma once

#include <array>
#include <cstdint>

#include "motion/MotionLimits.h"
#include "motion/PathHalt.h"

namespace Corvane::Kinematic {
class RobotKinematic;
}

namespace Corvane::Motion {

// The way on for a halt where the path fails under way (a pose the robot
// cannot take, met while moving): the joint curve of the latest three
// set-points carried on beyond them with its velocity and its curvature.
// The acceleration across the motion bends the joints on the way the path
// bent them; the acceleration along it (the joints' share of the motion
// changing) fades out linearly, at an eighth of each joint's jerk limit or
// sooner, before it could turn the way back on itself. On a Cartesian path a point's tool pose is that of its
// joints through the kinematic model (forward kinematics never refuses), so
// a halt on it bounds the tool, its orientation and every joint; on a joint
// path only the joints.
//
// Up to the latest sample the points lie on the quadratic through the three
// samples (on the samples themselves at their path times). Nothing here
// allocates.
class PathHaltExtension final : public HaltPath {
public:
    // From the latest three samples the halt tracked; false when it has not
    // tracked three at distinct path times, or they do not move. `model`
    // (Cartesian paths) gives the tool poses; it must outlive the use.
    bool Begin(PathHalt const& halt, Programs::MotionLimits const& limits, bool cartesian,
               Kinematic::RobotKinematic* model);

    bool Sample(std::int64_t tUs, HaltPoint& point) const override;
    bool SampleBetween(double tUs, HaltPoint& point) const override;
    bool IsCartesian() const override { return m_Cartesian; }
    bool SolvesJoints() const override { return m_Cartesian; }
    // The joints come with the point's sample.
    bool SolveJoints(HaltPoint& point, HaltPoint const& near) const override;
    void StandAt(float const* joints) const override;

private:
    bool m_Cartesian = false;
    Kinematic::RobotKinematic* m_Model = nullptr;
    // The samples it starts from (path time in microseconds, joints), the
    // latest at index 2.
    std::int64_t m_Time[3] = {0, 0, 0};
    std::array<std::array<float, 9>, 3> m_Joints{};
    // Per joint beyond the latest: position, velocity, half the
    // acceleration across the motion and the acceleration along it
    // (degrees or mm, per second of path time); before it the quadratic's
    // coefficients. The acceleration along fades out over m_Fade seconds.
    std::array<double, 9> m_Position{};
    std::array<double, 9> m_Velocity{};
    std::array<double, 9> m_Curve{};
    std::array<double, 9> m_Along{};
    std::array<double, 9> m_Quadratic{};
    double m_Fade = 1.0;
};

} // namespace Corvane::Motion
