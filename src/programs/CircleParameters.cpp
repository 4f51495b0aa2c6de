#include "programs/CircleParameters.h"

#include <cmath>
#include <optional>
#include <stdexcept>

namespace Corvane::Programs {

using DataTypes::Matrix44;
using DataTypes::Vector3;

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;

bool IsFinite(Vector3 const& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

float SquaredDistance(Vector3 const& a, Vector3 const& b)
{
    Vector3 const d = a - b;
    return Vector3::Dot(d, d);
}

} // namespace

CircleParameters::CircleParameters(Vector3 const& p1, Vector3 const& p2, Vector3 const& p3)
    : m_P1(p1), m_P2(p2), m_P3(p3)
{
    CalculateCircle(p1, p2, p3);

    std::optional<Vector3> const e1 = (m_P1 - m_Center).Normalized();
    if (!e1) {
        throw std::runtime_error("CommandCircular: Could not calculate circle, P1 is at circle center");
    }
    std::optional<Vector3> const e3 = (m_P3 - m_Center).Normalized();
    if (!e3) {
        throw std::runtime_error("CommandCircular: Could not calculate circle, P3 is at circle center");
    }
    m_Angle = Vector3::Angle(*e1, *e3);

    // Beyond the half circle when the end lies nearer the point a quarter
    // turn backwards than the one a quarter turn forwards.
    Vector3 const forward = CalculatePosition(kPi / 2.0);
    Vector3 const backward = CalculatePosition(-kPi / 2.0);
    if (SquaredDistance(m_P3, backward) < SquaredDistance(m_P3, forward)) {
        m_Angle = kTwoPi - m_Angle;
    }
}

CircleParameters::CircleParameters(Vector3 const& p1, Vector3 const& p2, Vector3 const& p3, double angleDeg,
                                   double)
    : m_P1(p1), m_P2(p2), m_P3(p3)
{
    if (!std::isfinite(angleDeg)) {
        throw std::runtime_error("CommandCircular: Invalid definition of circle, target angle is not a number");
    }
    CalculateCircle(p1, p2, p3);
    m_Angle = angleDeg * kPi / 180.0;
    if (std::fabs(m_Angle) < 0.001) {
        throw std::runtime_error("CommandCircular: Invalid definition of circle, target angle is 0");
    }
}

void CircleParameters::CalculateCircle(Vector3 const& p1, Vector3 const& p2, Vector3 const& p3)
{
    if (!IsFinite(p1) || !IsFinite(p2) || !IsFinite(p3)) {
        throw std::runtime_error("CommandCircular: Invalid definition of circle, point is not a number");
    }
    Vector3 const m1 = (p1 + p2) / 2.0f;
    Vector3 const m2 = (p2 + p3) / 2.0f;

    Vector3 const n = Vector3::Cross(p3 - p1, p2 - p1);
    std::optional<Vector3> const normal = n.Normalized();
    if (!normal) {
        throw std::runtime_error("CommandCircular: Invalid definition of circle, points are in line");
    }

    // The two chord bisectors within the plane: m1 + t u and m2 - s v.
    Vector3 const u = Vector3::Cross(n, p2 - p1);
    Vector3 const v = Vector3::Cross(n, p2 - p3);
    Matrix44 const equations(u, v, m2 - m1, Vector3{});
    Vector3 solution;
    if (!equations.SolveLinear2(solution)) {
        throw std::runtime_error("CommandCircular: Could not calculate center of circle");
    }
    Vector3 const center = m1 + u * solution.x;
    std::optional<Vector3> const e = (p1 - center).Normalized();
    if (!e) {
        throw std::runtime_error("CommandCircular: Could not calculate circle, P1 is at circle center");
    }

    m_Center = center;
    m_Radius = (center - p1).Length();
    m_Normal = *normal;
    m_Frame = Matrix44(Vector3::Cross(*e, *normal), *e, *normal, center);
}

Vector3 CircleParameters::CalculatePosition(double angle) const
{
    Vector3 const local{static_cast<float>(m_Radius * std::sin(angle)), static_cast<float>(m_Radius * std::cos(angle)),
                        0.0f};
    return m_Frame * local;
}

Vector3 CircleParameters::CalculateDirection(double angle) const
{
    Matrix44 rotation = m_Frame;
    rotation.SetTranslation(0.0f, 0.0f, 0.0f);
    Vector3 const local{static_cast<float>(std::cos(angle)), static_cast<float>(-std::sin(angle)), 0.0f};
    std::optional<Vector3> const direction = (rotation * local).Normalized();
    if (!direction) {
        throw std::runtime_error(
            "CommandCircular: Could not calculate circle direction, invalid translation matrix");
    }
    return m_Angle < 0.0 ? -*direction : *direction;
}

} // namespace Corvane::Programs
