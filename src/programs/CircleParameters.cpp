/*
 * Fits a circle through three points and gives positions and travel directions along it by angle
 * in radians, counted from P1. Both constructors first run CalculateCircle, which rejects unusable
 * points by throwing and fills the centre, radius and axes; only then do they set the sweep,
 * either measured up to P3 or taken from a given angle. The position and direction methods read
 * these results and change nothing.
 */
#include "programs/CircleParameters.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace Corvane::Programs {

using DataTypes::Matrix44;
using DataTypes::Vector3;

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
// Below this the middle point counts as lying on the chord (mm).
constexpr double kMinSagitta = 0.01;
// Radii above this many chords count as a straight line.
constexpr double kMaxRadiusInChords = 1000.0;
char const* const IN_LINE = "CommandCircular: Invalid definition of circle, points are in line";

bool IsFinite(Vector3 const& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The geometry is computed in double and rounded to float only by ToF, so rounding doesn't build
// up between the steps.
struct D3 {
    double x, y, z;
};

D3 ToD(Vector3 const& v) { return {v.x, v.y, v.z}; }
Vector3 ToF(D3 const& v) { return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)}; }
D3 Sub(D3 const& a, D3 const& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 Add(D3 const& a, D3 const& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D3 Scale(D3 const& a, double f) { return {a.x * f, a.y * f, a.z * f}; }
double Dot(D3 const& a, D3 const& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 Cross(D3 const& a, D3 const& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Norm(D3 const& a) { return std::sqrt(Dot(a, a)); }

} // namespace

CircleParameters::CircleParameters(Vector3 const& p1, Vector3 const& p2, Vector3 const& p3)
    : m_P1(p1), m_P2(p2), m_P3(p3)
{
    CalculateCircle(p1, p2, p3);

    D3 const centre{m_CenterD[0], m_CenterD[1], m_CenterD[2]};
    D3 const r3 = Sub(ToD(p3), centre);
    if (Norm(r3) <= 1e-4) {
        throw std::runtime_error("CommandCircular: Could not calculate circle, P3 is at circle center");
    }
    // The sweep from P1 to P3 in the sense P1 -> P2: the angle between the
    // two radii, beyond the half circle when P3 lies on the backward side.
    D3 const r1 = Sub(ToD(p1), centre);
    D3 const xAxis{m_XAxisD[0], m_XAxisD[1], m_XAxisD[2]};
    // atan2 gives only 0 to pi, hence the correction below. With P1 = (1,0,0), P2 = (0,1,0), P3 =
    // (0,-1,0) the x axis is (0,1,0): the angle is pi/2, P3 lies on the negative side, and the
    // sweep becomes 3 pi/2.
    m_Angle = std::atan2(Norm(Cross(r1, r3)), Dot(r1, r3));
    if (Dot(r3, xAxis) < 0.0) {
        m_Angle = kTwoPi - m_Angle;
    }
    m_EndsAtP3 = true;
}

// Here P3 only helps to define the circle; the arc ends where the angle says. The sign is kept, so
// a negative angle runs from P1 away from P2, and sweeps beyond a full turn are accepted. The last
// parameter is ignored.
CircleParameters::CircleParameters(Vector3 const& p1, Vector3 const& p2, Vector3 const& p3, double angleDeg,
                                   double)
    : m_P1(p1), m_P2(p2), m_P3(p3)
{
    if (!std::isfinite(angleDeg)) {
        throw std::runtime_error("CommandCircular: Invalid definition of circle, target angle is not a number");
    }
    CalculateCircle(p1, p2, p3);
    m_Angle = angleDeg * kPi / 180.0;
    // The bound is in radians, about 0.057 degrees: 0.05 degrees gives 0.00087 and is refused.
    if (std::fabs(m_Angle) < 0.001) {
        throw std::runtime_error("CommandCircular: Invalid definition of circle, target angle is 0");
    }
}

void CircleParameters::CalculateCircle(Vector3 const& p1, Vector3 const& p2, Vector3 const& p3)
{
    if (!IsFinite(p1) || !IsFinite(p2) || !IsFinite(p3)) {
        throw std::runtime_error("CommandCircular: Invalid definition of circle, point is not a number");
    }
    D3 const a = ToD(p1);
    D3 const u = Sub(ToD(p2), a);
    D3 const v = Sub(ToD(p3), a);
    // n = (P3 - P1) x (P2 - P1); w = -n.
    D3 const w = Cross(u, v);
    double const area2 = Norm(w);
    double const chord = std::max({Norm(u), Norm(v), Norm(Sub(v, u))});
    // Twice the area over the longest side: how far the middle point lies
    // off the line of the other two.
    double const sagitta = chord > 0.0 ? area2 / chord : 0.0;
    // The area alone would pass long flat triangles: (0,0,0), (5,0.005,0), (10,0,0) has area2 0.05
    // but a sagitta of 0.005, so it counts as a line. This also keeps the division by area2
    // squared below away from zero.
    if (area2 <= 1e-4 || sagitta < kMinSagitta) {
        throw std::runtime_error(IN_LINE);
    }
    // Circumcentre: P1 + (|u|^2 (v x w) + |v|^2 (w x u)) / (2 |w|^2).
    D3 const offset =
        Scale(Add(Scale(Cross(v, w), Dot(u, u)), Scale(Cross(w, u), Dot(v, v))), 1.0 / (2.0 * area2 * area2));
    D3 const centre = Add(a, offset);
    double const radius = Norm(offset);
    if (!std::isfinite(radius)) {
        throw std::runtime_error("CommandCircular: Could not calculate center of circle");
    }
    // Catches flat arcs that pass the sagitta test: a chord of 1000 with the middle point 0.05 off
    // its centre gives a radius of about 2.5 million, above the bound of 1 million.
    if (radius > kMaxRadiusInChords * chord) {
        throw std::runtime_error(IN_LINE);
    }
    if (radius <= 1e-4) {
        throw std::runtime_error("CommandCircular: Could not calculate circle, P1 is at circle center");
    }
    D3 const normal = Scale(w, -1.0 / area2);
    D3 const e = Scale(Sub(a, centre), 1.0 / radius);
    // Perpendicular to the radius at P1 and pointing to the side where the path runs on to P2. For
    // P1 = (1,0,0), P2 = (0,1,0), P3 = (-1,0,0) the normal is (0,0,-1) and this axis (0,1,0).
    // Reversing the normal or the order of the product would turn the direction of travel round.
    D3 const xAxis = Cross(e, normal);

    m_Center = ToF(centre);
    m_Radius = radius;
    m_Normal = ToF(normal);
    m_Frame = Matrix44(ToF(xAxis), ToF(e), ToF(normal), m_Center);
    // Unrounded copies of the frame, from which positions and directions are computed.
    m_CenterD[0] = centre.x;
    m_CenterD[1] = centre.y;
    m_CenterD[2] = centre.z;
    m_XAxisD[0] = xAxis.x;
    m_XAxisD[1] = xAxis.y;
    m_XAxisD[2] = xAxis.z;
    m_YAxisD[0] = e.x;
    m_YAxisD[1] = e.y;
    m_YAxisD[2] = e.z;
}

Vector3 CircleParameters::CalculatePosition(double angle) const
{
    // Both ends return the given points themselves, free of rounding from sine and cosine. The end
    // matches only if the caller passes exactly the stored sweep angle.
    if (angle == 0.0) {
        return m_P1;
    }
    if (m_EndsAtP3 && angle == m_Angle) {
        return m_P3;
    }
    double const s = m_Radius * std::sin(angle);
    double const c = m_Radius * std::cos(angle);
    return Vector3{static_cast<float>(m_CenterD[0] + s * m_XAxisD[0] + c * m_YAxisD[0]),
                   static_cast<float>(m_CenterD[1] + s * m_XAxisD[1] + c * m_YAxisD[1]),
                   static_cast<float>(m_CenterD[2] + s * m_XAxisD[2] + c * m_YAxisD[2])};
}

Vector3 CircleParameters::CalculateDirection(double angle) const
{
    // The derivative of the position by the angle, without the radius.
    double const c = std::cos(angle);
    double const s = -std::sin(angle);
    D3 const d{c * m_XAxisD[0] + s * m_YAxisD[0], c * m_XAxisD[1] + s * m_YAxisD[1],
               c * m_XAxisD[2] + s * m_YAxisD[2]};
    double const length = Norm(d);
    // Written so that a length that is not a number, as from an invalid angle, throws too.
    if (!(length > 1e-4)) {
        throw std::runtime_error(
            "CommandCircular: Could not calculate circle direction, invalid translation matrix");
    }
    // With a negative sweep the angle falls along the path, so the derivative is reversed to point
    // along the travel.
    D3 const unit = Scale(d, (m_Angle < 0.0 ? -1.0 : 1.0) / length);
    return ToF(unit);
}

} // namespace Corvane::Programs
