#pragma once

#include <array>
#include <cstddef>
#include <iterator>
#include <string>

#include "foundation/RobotState.h"
#include "motion/JointBendLimits.h"
#include "motion/PathElementSplineBase.h"

namespace Corvane::Programs {

// The square root of the sum of the squares of v[0] to v[8].
float Magnitude(float const* v);

// The joint-space blend between two joint elements, in the nine joint
// set-points.
//
// The curve is a quintic Bezier whose first three control points lie on the
// line from the blend's start to the corner and whose last three lie on the
// line from the corner to its end: it leaves and meets its neighbours in
// their direction with no curvature, and stays inside the triangle of start,
// corner and end. It is traversed by arc length with the speed following a
// smooth step from the speed in to the speed out (v = v0 + (v1 - v0)(3x^2 -
// 2x^3), x the share of the duration): the change of speed starts and ends
// without acceleration, so every joint meets its neighbours with the same
// velocity and no acceleration, and its jerk stays bounded.
//
// InitSpline takes the neighbours' programmed shares of the joint velocities
// as velStart and velEnd. Before it is planned, m_VelStart and m_VelEnd hold
// the joint-space speeds (units per s) the neighbouring joint elements have
// where they meet it (their GetVel).
class PathElementSpline6 : public PathElementSplineBase {
public:
    // Samples of the curve at which the joints' shares of tangent, curvature
    // and its change are tabulated for the limits.
    static constexpr int BEND_SAMPLES = 128;
    // Where the inner control points lie, as shares of the way from the
    // blend's start (end) to the corner. The blend takes the shape with the
    // highest speed limit: the first suits turns up to about 90 degrees, the
    // others gentler and sharper ones.
    struct InnerPoints {
        double nearShare;
        double farShare;
    };
    static constexpr InnerPoints INNER_POINTS[] = {{0.4, 0.7}, {0.4, 0.85}, {0.3, 0.55}, {0.2, 0.35}};

    PathElementSpline6(int commandIndex, int nextIndex) noexcept;

    void InitSpline(DataTypes::RobotState const& p0, DataTypes::RobotState const& p1, DataTypes::RobotState const& p2,
                    float vel, float velStart, float velEnd, float accFactor, float, float) override;

    std::string GetType() const override;
    void PrepareAcceleration() override;
    bool GetPosition(float t, DataTypes::RobotState& state) const override;
    float GetVel() const override;
    std::string ToString() const override;

    // The highest speed at which, at one speed throughout, every joint keeps
    // its velocity and jerk limits and its share of the acceleration limit
    // for the turn. Where the neighbours' speeds differ, ReachableSpeed
    // bounds the change.
    float GetSpeedLimit() const override;
    // The change of speed per second the joints' acceleration limits leave
    // beside the turn.
    float GetSpeedChangeLimit() const override;
    // The highest speed at one end from `from` at the other end at which
    // every joint keeps its velocity, acceleration and jerk limits over the
    // whole blend, turn and change of speed together; `from` itself when
    // even one speed throughout does not keep them. The same either way
    // along the blend, so the planner's target and direction do not matter.
    double ReachableSpeed(double from) const;
    double ReachableSpeed(double from, double, bool) const override { return ReachableSpeed(from); }

    // The 5 ms table (curve parameter, arc length, time) of the planned
    // speeds, its duration (ms) and the curve's length; the int is not used.
    void CreateLookUpTable(int, double* duration, double* length);
    // Speed (joint units per s) at curve parameter u; the end speed beyond 1.
    float GetVelOnSpline(float u) const;

    double GetVelocityIn() const { return m_VelocityIn; }
    double GetVelocityOut() const { return m_VelocityOut; }
    // Per joint, units per s, at the blend's start and end.
    float const* GetVelocitiesIn() const { return m_VelocitiesIn; }
    float const* GetVelocitiesOut() const { return m_VelocitiesOut; }

    // The joint values at curve parameter u (0..1) into joints[0..8].
    void CurvePoint(double u, double* joints) const;
    // Curve parameter at arc length s (clamped to the curve); arc length at
    // curve parameter u.
    double ParameterAtArcLength(double s) const;
    double ArcLengthAtParameter(double u) const;

private:
    static constexpr std::size_t SHAPES = std::size(INNER_POINTS);

    // The curve of shape `shape` (an index into INNER_POINTS): its control
    // points and their differences, and its arc-length table.
    void SetShape(std::size_t shape);
    // Whether the curve of shape `shape` has a length to travel: decided by
    // bounds where they settle it, otherwise from the curve's arc-length
    // table (SetShape).
    bool HasLength(std::size_t shape);
    // The joints' shares of tangent, curvature and its change at every
    // `stride`-th sample of shape `shape`, up to a cusp (where the curve
    // stops): their peaks per joint, and with `table` (stride 1) every
    // sample into it. Returns whether it met a cusp.
    bool AnalyseBend(std::size_t shape, std::size_t stride, Motion::JointBendLimits::Peaks& peaks,
                     Motion::JointBendLimits* table) const;
    // GetSpeedLimit of a bend with these peaks.
    float SpeedLimit(Motion::JointBendLimits::Peaks const& peaks, bool cusp) const;
    Motion::JointBendLimits::Limits JointLimits() const;
    // Whether speeds from vFrom at one end to vTo at the other keep every
    // joint's limits.
    bool KeepsLimits(Motion::JointBendLimits::Limits const& limits, double vFrom, double vTo) const;
    // The speed, acceleration and jerk of the change from vFrom at one end
    // to vTo at the other, each at its largest.
    Motion::JointBendLimits::Motion Change(double vFrom, double vTo) const;
    // Arc length t ms after the start.
    double ArcLengthAtTime(double t) const;

    float m_VelocitiesIn[9] = {};
    float m_VelocitiesOut[9] = {};
    double m_VelocityIn = 0.0;
    double m_VelocityOut = 0.0;
    // The larger of the neighbours' programmed shares of the joint
    // velocities (InitSpline's velStart and velEnd): no joint runs faster in
    // the blend.
    float m_VelocityShare = 1.0f;
    // Start, corner and end (plain arrays: building an element allocates
    // nothing, see PathElementPool).
    std::array<std::array<float, 9>, 3> m_ControlJoints{};

    // From the blend's start and from its end to the corner: every control
    // point and derivative of the curve is a combination of these two.
    double m_ToCorner[2][9] = {};
    // Their dot products (start side with itself, with the end side, end
    // side with itself).
    double m_Gram[3] = {};
    double m_Chord = 0.0;
    double m_Control[6][9] = {};
    double m_First[5][9] = {};
    std::array<double, NODES + 1> m_NodeLength{};
    std::array<double, NODES + 1> m_NodeSpeed{};
    // The shares at every sample, for the limit checks.
    Motion::JointBendLimits m_Bend;
    bool m_Cusp = false;
    double m_StartSpeed = 0.0;
    double m_EndSpeed = 0.0;
    // The last ReachableSpeed: the planner asks again for unchanged
    // neighbours.
    mutable bool m_ReachKnown = false;
    mutable double m_ReachFrom = 0.0;
    mutable double m_ReachSpeed = 0.0;
    mutable Motion::JointBendLimits::Limits m_ReachLimits;
};

} // namespace Corvane::Programs
