/*
 * Computes the tool orientation and three external axis values along a blend between two motions.
 * Set has to run first: it stores both sides, finds the turn between them and notes what moves at
 * all, and the queries then read that state without changing it. RotationAt runs one quintic
 * forward from the start and one backward from the end and mixes the two by Weight. ExternalAt
 * needs a single quintic, since plain numbers add in any order.
 */
#include "motion/BlendOrientation.h"

#include <algorithm>
#include <cstddef>

namespace Corvane::Motion {

namespace {

// Rotations smaller than this (rad) do not turn the tool.
constexpr double kNoTurn = 1e-9;
constexpr double kPi = 3.141592653589793;

} // namespace

void BlendOrientation::Weight(double x, double* w)
{
    // Beyond 0..1 the polynomial is no longer a weight. x = 0.5 gives w[0] = 0.125 * (10 - 7.5 +
    // 1.5) = 0.5, and x = 1 gives exactly 1, which RotationAt tests for.
    x = std::clamp(x, 0.0, 1.0);
    double const x2 = x * x;
    double const x3 = x2 * x;
    w[0] = x3 * (10.0 - 15.0 * x + 6.0 * x2);
    w[1] = 30.0 * x2 * (1.0 - 2.0 * x + x2);
    w[2] = 60.0 * x - 180.0 * x2 + 120.0 * x3;
    w[3] = 60.0 - 360.0 * x + 360.0 * x2;
}

// x is not clamped here; the callers keep it within 0..1.
void BlendOrientation::Quintic(double p0, double m0, double m1, double p1, double x, double* out)
{
    double const x2 = x * x;
    double const x3 = x2 * x;
    double const x4 = x3 * x;
    double const x5 = x4 * x;
    // Hermite basis of value and slope at both ends (second derivatives 0).
    double const h[4][4] = {
        {1 - 10 * x3 + 15 * x4 - 6 * x5, -30 * x2 + 60 * x3 - 30 * x4, -60 * x + 180 * x2 - 120 * x3,
         -60 + 360 * x - 360 * x2},
        {x - 6 * x3 + 8 * x4 - 3 * x5, 1 - 18 * x2 + 32 * x3 - 15 * x4, -36 * x + 96 * x2 - 60 * x3,
         -36 + 192 * x - 180 * x2},
        {-4 * x3 + 7 * x4 - 3 * x5, -12 * x2 + 28 * x3 - 15 * x4, -24 * x + 84 * x2 - 60 * x3,
         -24 + 168 * x - 180 * x2},
        {10 * x3 - 15 * x4 + 6 * x5, 30 * x2 - 60 * x3 + 30 * x4, 60 * x - 180 * x2 + 120 * x3,
         60 - 360 * x + 360 * x2},
    };
    for (int d = 0; d < 4; ++d) {
        out[d] = p0 * h[0][d] + m0 * h[1][d] + m1 * h[2][d] + p1 * h[3][d];
    }
}

void BlendOrientation::Set(Side const& start, Side const& end, double length)
{
    m_Start = start;
    m_End = end;
    m_Length = length;
    // The difference is taken on the left, in base coordinates like the rates, so Exp(m_Span) *
    // start.rotation gives the end rotation.
    m_Span = (end.rotation * start.rotation.Transposed()).Log();
    // The logarithm gives the shorter way round; the neighbours' rates may
    // turn the long way (more than half a turn within the blend).
    double const angle = m_Span.Norm();
    if (angle > kNoTurn) {
        // Same axis, opposite sense: a span of 3.0 rad becomes 3.0 - 2 pi = -3.28 rad. It wins if
        // the mean rate times the length lies nearer to it, as with -0.033 rad/mm over 100 mm,
        // which expects -3.3 rad.
        BlendVector const longWay = m_Span * (1.0 - 2.0 * kPi / angle);
        BlendVector const expected = (start.rate + end.rate) * (length / 2.0);
        if ((longWay - expected).Norm() < (m_Span - expected).Norm()) {
            m_Span = longWay;
        }
    }
    // Equal orientations at both ends still turn in between if a neighbour arrives or leaves with
    // a rate, so the span alone does not decide.
    m_Turns = m_Span.Norm() > kNoTurn || start.rate.Norm() * length > kNoTurn || end.rate.Norm() * length > kNoTurn;
    for (std::size_t k = 0; k < 3; ++k) {
        m_MovesExternal[k] =
            start.external[k] != end.external[k] || start.externalRate[k] != 0.0 || end.externalRate[k] != 0.0;
    }
}

BlendRotation BlendOrientation::Forward(double x) const
{
    double q[3][4];
    double const p1[3] = {m_Span.x, m_Span.y, m_Span.z};
    // Quintic takes slopes per unit of x, hence rate times length.
    double const m0[3] = {m_Start.rate.x * m_Length, m_Start.rate.y * m_Length, m_Start.rate.z * m_Length};
    double const m1[3] = {m_End.rate.x * m_Length, m_End.rate.y * m_Length, m_End.rate.z * m_Length};
    for (int i = 0; i < 3; ++i) {
        Quintic(0.0, m0[i], m1[i], p1[i], x, q[i]);
    }
    return BlendRotation::Exp({q[0][0], q[1][0], q[2][0]}) * m_Start.rotation;
}

// Mirror of Forward: the rotation vector runs from -m_Span to 0, so x = 1 gives the end rotation
// without the rounding of a logarithm.
BlendRotation BlendOrientation::Backward(double x) const
{
    double q[3][4];
    double const p0[3] = {-m_Span.x, -m_Span.y, -m_Span.z};
    double const m0[3] = {m_Start.rate.x * m_Length, m_Start.rate.y * m_Length, m_Start.rate.z * m_Length};
    double const m1[3] = {m_End.rate.x * m_Length, m_End.rate.y * m_Length, m_End.rate.z * m_Length};
    for (int i = 0; i < 3; ++i) {
        Quintic(p0[i], m0[i], m1[i], 0.0, x, q[i]);
    }
    return BlendRotation::Exp({q[0][0], q[1][0], q[2][0]}) * m_End.rotation;
}

BlendRotation BlendOrientation::RotationAt(double s) const
{
    if (!m_Turns) {
        return m_Start.rotation;
    }
    if (!(m_Length > 0.0)) {
        return m_End.rotation;
    }
    double const x = std::clamp(s / m_Length, 0.0, 1.0);
    double w[4];
    Weight(x, w);
    BlendRotation const forward = Forward(x);
    if (w[0] <= 0.0) {
        return forward;
    }
    BlendRotation const backward = Backward(x);
    if (w[0] >= 1.0) {
        return backward;
    }
    // The logarithm is expressed in the frame of `forward`, so the weighted part has to be
    // multiplied on the right.
    return forward * BlendRotation::Exp((forward.Transposed() * backward).Log() * w[0]);
}

void BlendOrientation::ExternalAt(double s, int k, double* value, double* d1, double* d2, double* d3) const
{
    auto const i = static_cast<std::size_t>(k);
    if (!m_MovesExternal[i]) {
        *value = m_Start.external[i];
        *d1 = 0.0;
        *d2 = 0.0;
        *d3 = 0.0;
        return;
    }
    // Without a length the axis is evaluated at x = 1 and gives its end value; L = 1 keeps the
    // divisions below defined. Otherwise they turn derivatives per unit of x back into derivatives
    // per mm: over 50 mm, a rate of 0.1 enters as slope 5 and leaves as 5 / 50.
    double const L = m_Length > 0.0 ? m_Length : 1.0;
    double q[4];
    Quintic(m_Start.external[i], m_Start.externalRate[i] * L, m_End.externalRate[i] * L, m_End.external[i],
            m_Length > 0.0 ? std::clamp(s / L, 0.0, 1.0) : 1.0, q);
    *value = q[0];
    *d1 = q[1] / L;
    *d2 = q[2] / (L * L);
    *d3 = q[3] / (L * L * L);
}

} // namespace Corvane::Motion
