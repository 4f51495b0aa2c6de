#pragma once

#include "foundation/BezierCasteljau.h"
#include "foundation/RobotState.h"
#include "foundation/Vector3.h"
#include "motion/PathElement.h"

namespace Corvane::Programs {

// A blend between two main elements: a Bezier curve traversed with a
// velocity that changes linearly with the curve parameter, sampled through
// a time look-up table (one entry per 5 ms of travel) built when the blend
// is planned.
class PathElementSplineBase : public PathElement {
public:
    using PathElement::PathElement;

    // The quadratic blend: p0 the cut end of the element before, p1 the
    // programmed point between the two moves, p2 the cut start of the element
    // after. The last three arguments are not used.
    virtual void InitSpline(DataTypes::RobotState const& p0, DataTypes::RobotState const& p1,
                            DataTypes::RobotState const& p2, float vel, float velStart, float velEnd, float, float,
                            float) = 0;

    // ms.
    float GetDuration() const override;
    // Within [0, duration).
    bool IsTimeInRange(float t) const override;

    // The curve's length as the look-up table measured it.
    double GetLength() const { return m_Length; }

protected:
    // a (1 - u) + b u for u <= 1, b beyond.
    static float VelocityOnSpline(double a, double b, float u);

    // Walks `curve` from u = 0 to 1 in steps of 5 ms of travel at the
    // velocity that runs linearly in u from velStart to velEnd, filling
    // m_LookUpTable. Velocities that are negative or not finite are refused
    // with std::invalid_argument.
    void BuildLookUpTable(DataTypes::BezierCasteljau const& curve, double velStart, double velEnd, double* duration,
                          double* length);

    // The curve parameter at t ms: 1 outside [0, duration) or without a
    // table, else interpolated between the two table entries around t.
    float CurveParameterAt(float t, double duration) const;

    double m_Length = 50.0;
    double m_Duration = 1.0;
};

} // namespace Corvane::Programs
