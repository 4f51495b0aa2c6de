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
// set-points carried on beyond them with its velocity and its curvature,
// and on a gentle bend of a Cartesian path with the change of the tool's
// curvature too (read from the set-points before those, HaltCurveChange:
// the tool's jerk across its way, taken less by what the float set-points'
// rounding can make of it, within CURVE_SHARE of the tool's jerk limit and
// adding no more than CUBIC_TURN of the tool's speed over a stop, fading
// beyond the stop's reach).
// The acceleration across the motion bends the joints on the way the path
// bent them; the acceleration along it (the joints' share of the motion
// changing) fades out linearly, at an eighth of each joint's jerk limit or
// sooner, before it could turn the way back on itself. On a bend so tight
// that a stop along it would turn the tool by more than GENTLE_TURN, the
// part of the joints' acceleration that moves the tool (its translation and
// orientation, through the model's Jacobian where the tool stands) fades to
// zero instead (HaltRunOut), at CURVE_SHARE of the jerk limits of the tool,
// its orientation and each joint, and the rest, which keeps the tool on a
// straight line, goes on: the tool turns on by less than a quarter turn and
// then runs straight, never round the bend or back. On a joint path a bend
// is the joints' own: their acceleration across the motion fades likewise.
// On a Cartesian path a point's tool pose is that of its
// joints through the kinematic model (forward kinematics never refuses), so
// a halt on it bounds the tool, its orientation and every joint; on a joint
// path only the joints.
//
// Up to the latest sample the points lie on the quadratic through the three
// samples, with that change of curvature on top (on the samples themselves
// at their path times). Nothing here allocates.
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

    // Share of the jerk limits the acceleration across the motion fades at
    // (the stop's deceleration takes the rest).
    static constexpr double CURVE_SHARE = 0.7;
    // The turn (radians) of the way over a stop up to which a Cartesian
    // path's bend goes on unfaded.
    static constexpr double GENTLE_TURN = 0.8;
    // The jerk of the change of curvature fades over this many times the
    // path time a least stop of the tool takes; the speed it adds by then is
    // no more than CUBIC_TURN of the motion's.
    static constexpr double CUBIC_FADE = 8.0;
    static constexpr double CUBIC_TURN = 0.3;
    // The earlier samples the change of the bend is read from: those
    // within this path time (seconds) before the latest.
    static constexpr double CHANGE_WINDOW = 0.0605;
    // The estimate's noise (one standard deviation) times this is taken off
    // it in quadrature.
    static constexpr double NOISE_SHARE = 2.0;

private:
    // The tool's acceleration and its orientation's at the latest sample
    // (the samples before it u0 and u1 seconds earlier): sets m_Bend to the
    // joints' acceleration that makes them, and returns the time they take
    // to fade at CURVE_SHARE of the jerk limits; 0 (m_Bend 0) on a bend a
    // stop turns the way by no more than GENTLE_TURN on. Leaves the model
    // at the latest sample.
    double ToolBend(double u0, double u1, Programs::MotionLimits const& limits);
    // On a gentle bend the joints' share of the tool's change of curvature
    // (m_Cubic: the joints' change that makes the tool's third-order term
    // across its way, its orientation left as it is), from the earlier
    // samples the halt tracked within CHANGE_WINDOW, bounded; its jerk
    // fades over CUBIC_FADE times the stop's reach. Leaves the model at the
    // latest sample.
    void CurvatureChange(PathHalt const& halt, double u0, double u1, Programs::MotionLimits const& limits);
    // The least change of the joints (at the latest sample, whose tool pose
    // is `latest`) that moves the tool by target[0..2] and turns it by
    // target[3..5] (degrees); false where the model cannot tell. Leaves the
    // model at the latest sample.
    bool LeastJointChange(DataTypes::Matrix44 const& latest, double const* target,
                          std::array<double, 9>& change) const;
    // The tool pose of these joints; false where the model cannot tell.
    bool PoseOf(std::array<float, 9> const& joints, DataTypes::Matrix44& pose) const;

    bool m_Cartesian = false;
    Kinematic::RobotKinematic* m_Model = nullptr;
    // The samples it starts from (path time in microseconds, joints), the
    // latest at index 2.
    std::int64_t m_Time[3] = {0, 0, 0};
    std::array<std::array<float, 9>, 3> m_Joints{};
    // Per joint beyond the latest: position, velocity, half the
    // acceleration across the motion and the acceleration along it
    // (degrees or mm, per second of path time); before it the quadratic's
    // coefficients. The acceleration along fades out over m_Fade seconds,
    // the one across over m_CurveFade.
    std::array<double, 9> m_Position{};
    std::array<double, 9> m_Velocity{};
    std::array<double, 9> m_Curve{};
    std::array<double, 9> m_Along{};
    std::array<double, 9> m_Quadratic{};
    double m_Fade = 1.0;
    // The joints' acceleration that bends the way (fading out over
    // m_CurveFade seconds).
    std::array<double, 9> m_Bend{};
    double m_CurveFade = 0.0;
    // Per joint the third-order coefficient of the cubic q + d w(u) through
    // the latest three samples (degrees or mm per second cubed of path
    // time; 0 but on a gentle bend of a Cartesian path),
    // w(u) = u^3 + offset[0] u^2 + offset[1] u; the time its jerk fades
    // over, and the path time of a least stop of the tool (0: not known).
    std::array<double, 9> m_Cubic{};
    double m_CubicOffset[2] = {0.0, 0.0};
    double m_CubicFade = 0.0;
    double m_Reach = 0.0;
};

} // namespace Corvane::Motion
