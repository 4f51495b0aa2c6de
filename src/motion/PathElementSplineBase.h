#pragma once

#include <algorithm>
#include <array>

#include "foundation/RobotState.h"
#include "foundation/Vector3.h"
#include "motion/PathElement.h"

namespace Corvane::Programs {

// A blend between two main elements: a quadratic or cubic Bezier curve
// (3 dimensions for the tool position, 9 for the joints) traversed from the
// speed of the element before it to the speed of the element after it, the
// speed changing at a constant rate along the curve (v^2 linear in the
// length, so the change of speed per second is constant).
//
// The curve's arc length is tabulated once at NODES + 1 parameter nodes
// (closed-form derivative, three-point Gauss quadrature per interval); a
// length is turned back into the curve parameter by a binary search over
// the nodes and Newton steps on the cubic Hermite interpolant of the length
// between them. m_LookUpTable holds one entry (parameter, length, time) per
// 5 ms of travel; the last entry is the blend's end (parameter 1) at its
// exact duration. Sampling uses the same time law and inversion, so the
// speed is exact between the entries too.
class PathElementSplineBase : public PathElement {
public:
    static constexpr int NODES = 64;
    // Shares of the acceleration limit the turn of a blend (towards its
    // centre of curvature) and its change of speed may each take.
    static constexpr double TURN_SHARE = 0.6;

    using PathElement::PathElement;

    // The quadratic blend: p0 the cut end of the element before, p1 the
    // programmed point between the two moves, p2 the cut start of the element
    // after. accFactor scales the acceleration limits; the last two
    // arguments are not used.
    virtual void InitSpline(DataTypes::RobotState const& p0, DataTypes::RobotState const& p1,
                            DataTypes::RobotState const& p2, float vel, float velStart, float velEnd, float accFactor,
                            float, float) = 0;

    // ms.
    float GetDuration() const override;
    // Within [0, duration).
    bool IsTimeInRange(float t) const override;

    // The curve's arc length (path units).
    double GetLength() const { return m_Length; }

    // The highest speed (path units per s) at which the turn of the blend
    // keeps the acceleration limits (and, in joint space, every joint's
    // velocity limit). Infinite for a straight blend.
    virtual float GetSpeedLimit() const = 0;
    // The highest change of speed per second along the blend.
    virtual float GetSpeedChangeLimit() const = 0;

    // The planned change of speed per second along the blend (path units
    // per s^2), from the start to the end speed.
    virtual double GetSpeedChange() const { return m_SpeedChange; }
    // Whether the blend may dip but its planned speeds are no higher than
    // its plain curve would pass them at.
    virtual bool DipUnused() const { return false; }
    // The lowest speed the blend is planned to run at (path units per s):
    // the lower of its end speeds unless its speed dips in its middle.
    virtual double LowestSpeed() const { return std::min(m_VelStart, m_VelEnd); }
    // The largest jerk of the speed's course (path units per s^3) where the
    // blend's speed dips in its middle, else 0.
    virtual double DipJerk() const { return 0.0; }

    // The highest speed the blend can reach at one end when the other end
    // runs at `from` (at the start when fromAtStart), at most about `to`
    // where that is reachable. By default a constant change of speed at
    // GetSpeedChangeLimit over the length.
    virtual double ReachableSpeed(double from, double to, bool fromAtStart) const;

    // The lengths (path units) of the main elements before and after the
    // blend, which a blend may weigh its speeds against; 0 (unknown) unless
    // set before the blend is made.
    void SetNeighbourLengths(double before, double after)
    {
        m_LengthBefore = before;
        m_LengthAfter = after;
    }

    // Speed (path units per s) at curve parameter u; the end speed beyond 1.
    float SpeedAtParameter(float u) const;
    // Curve parameter at arc length s (clamped to the curve).
    double ParameterAtLength(double s) const;
    // Arc length from the start to curve parameter u.
    double LengthAtParameter(double u) const;

protected:
    // The curve through `count` (3 or 4) control points of `dimension` (at
    // most 9) values each, points[k * dimension + i]. Builds the arc-length
    // nodes and the bend maxima.
    void SetCurve(double const* points, int count, int dimension);

    // The time law from velStart to velEnd over the curve and the 5 ms
    // table. Velocities that are negative or not finite, or none at all on a
    // curve with length, are refused with std::invalid_argument.
    void PlanTimeLaw(double velStart, double velEnd);

    // The curve parameter at t ms: 1 outside [0, duration).
    double CurveParameterAt(float t) const;

    // Curve point and first derivative at u into out[0 .. dimension - 1].
    void Point(double u, double* out) const;
    void Derivative(double u, double* out) const;

    int m_Dimension = 0;
    // Largest curvature over the blend (1 per path unit), and per dimension
    // the largest share of the curvature vector and of the unit tangent.
    double m_MaxCurvature = 0.0;
    double m_MaxNormal[9] = {};
    double m_MaxTangent[9] = {};
    float m_AccFactor = 1.0f;

    double m_Length = 50.0;
    double m_Duration = 1.0;
    double m_LengthBefore = 0.0;
    double m_LengthAfter = 0.0;

private:
    void SecondDerivative(double u, double* out) const;
    // |dB/du| from its polynomial.
    double SpeedOfParameter(double u) const;
    void AnalyseBend();

    double m_Points[4 * 9] = {};
    double m_First[3 * 9] = {};  // differences of the control points
    double m_Second[2 * 9] = {}; // second differences
    int m_Count = 0;
    double m_SpeedSquared[5] = {}; // |dB/du|^2 = sum m_SpeedSquared[k] u^k
    std::array<double, NODES + 1> m_NodeLength{};
    std::array<double, NODES + 1> m_NodeSpeed{}; // |dB/du| at the nodes
    double m_StartSpeed = 0.0;
    double m_EndSpeed = 0.0;
    double m_SpeedChange = 0.0; // path units per s^2
};

} // namespace Corvane::Programs
