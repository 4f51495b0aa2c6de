/*
 * Does the arithmetic behind Vector3: component-wise operators, products, angles, in-place
 * rotations and two ways to build orthogonal axes. Unit vectors come from Normalized(), which
 * gives nothing for a vector too short to have a direction; CreateCoordSystem turns that into an
 * exception, GramSchmidt into a zero vector. The rotations share RotatePair and differ in the pair
 * of components they pass and the angle unit.
 */
#include "foundation/Vector3.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace Corvane::DataTypes {

namespace {

constexpr double VECTOR3_DEG_TO_RAD = 0.017453292519943295;
constexpr double VECTOR3_RAD_TO_DEG = 57.29577951308232;
// Lengths up to this count as zero.
constexpr float ZERO_LENGTH = 1e-4f;

// Rotates the pair (u, v) by the angle: u' = c u - s v, v' = s u + c v.
void RotatePair(float& u, float& v, double angleRad)
{
    double const c = std::cos(angleRad);
    double const s = std::sin(angleRad);
    // Both results are computed before either is stored, because u and v are references and nv
    // still needs the old u. At 90 degrees (1, 0) becomes (0, 1).
    double const nu = c * u - s * v;
    double const nv = s * u + c * v;
    u = static_cast<float>(nu);
    v = static_cast<float>(nv);
}

} // namespace

Vector3& Vector3::operator+=(Vector3 const& other)
{
    x += other.x;
    y += other.y;
    z += other.z;
    return *this;
}

Vector3& Vector3::operator-=(Vector3 const& other)
{
    x -= other.x;
    y -= other.y;
    z -= other.z;
    return *this;
}

Vector3 Vector3::operator*(float factor) const { return {x * factor, y * factor, z * factor}; }

Vector3 Vector3::operator*(double factor) const
{
    return {static_cast<float>(x * factor), static_cast<float>(y * factor), static_cast<float>(z * factor)};
}

Vector3 Vector3::operator/(float divisor) const { return {x / divisor, y / divisor, z / divisor}; }

Vector3 Vector3::operator/(double divisor) const
{
    return {static_cast<float>(x / divisor), static_cast<float>(y / divisor), static_cast<float>(z / divisor)};
}

float& Vector3::operator[](unsigned i)
{
    switch (i) {
    case 0:
        return x;
    case 1:
        return y;
    case 2:
        return z;
    default:
        throw std::out_of_range("vector component out of range");
    }
}

float Vector3::operator[](unsigned i) const { return const_cast<Vector3&>(*this)[i]; }

float Vector3::Length() const
{
    // Squares are summed in double, since the square of a large float such as 1e20 would overflow
    // single precision.
    return static_cast<float>(std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y +
                                        static_cast<double>(z) * z));
}

float Vector3::Dot(Vector3 const& a, Vector3 const& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vector3 Vector3::Cross(Vector3 const& a, Vector3 const& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float Vector3::Cos(Vector3 const& a, Vector3 const& b)
{
    float const lengths = a.Length() * b.Length();
    if (lengths < 1e-8f) {
        return 0.0f;
    }
    // The absolute value makes opposite directions count as parallel: (1, 0, 0) and (-1, 0, 0)
    // give 1, not -1.
    return std::fabs(Dot(a, b)) / lengths;
}

float Vector3::Angle(Vector3 const& a, Vector3 const& b)
{
    // Rounding can push the product of two unit vectors slightly past 1, where acos would return
    // NaN.
    float const d = std::clamp(Dot(a, b), -1.0f, 1.0f);
    return static_cast<float>(std::acos(static_cast<double>(d)));
}

float Vector3::CreateCoordSystem(Vector3& x, Vector3& up, Vector3& out)
{
    std::optional<Vector3> const xUnit = x.Normalized();
    if (!xUnit) {
        throw std::invalid_argument("could not create coordinate system, vector x is 0");
    }
    std::optional<Vector3> upUnit = up.Normalized();
    if (!upUnit) {
        throw std::invalid_argument("could not create coordinate system, vector up is 0");
    }
    // The absolute value folds the angle into 0 to 90, so an up vector at 178 degrees to x is
    // reported as 2 and caught by the same test below.
    double const cosine = std::clamp(std::fabs(static_cast<double>(Dot(*xUnit, *upUnit))), 0.0, 1.0);
    float const angleDeg = static_cast<float>(std::acos(cosine) * VECTOR3_RAD_TO_DEG);
    if (angleDeg < 5.0f) {
        // Too close to the direction to fix a frame: use the base x axis.
        upUnit = Vector3{1.0f, 0.0f, 0.0f};
    }
    // Neither product is rescaled: out and up both get the sine of the angle between *upUnit and
    // *xUnit as their length, 0.5 at 30 degrees.
    out = Cross(*upUnit, *xUnit);
    up = Cross(*xUnit, out);
    x = *xUnit;
    return angleDeg;
}

void Vector3::GramSchmidt(Vector3& a, Vector3& b, Vector3& c)
{
    auto unitOrZero = [](Vector3 const& v) { return v.Normalized().value_or(Vector3{}); };
    a = unitOrZero(a);
    // b loses its part along the finished a before scaling: a = (2, 0, 0) and b = (3, 4, 0) give
    // (1, 0, 0) and (0, 1, 0). A zero a takes nothing away from b.
    b = unitOrZero(b - a * Dot(b, a));
    c = unitOrZero(c - a * Dot(c, a) - b * Dot(c, b));
}

void Vector3::RotateXRad(float angleRad) { RotatePair(y, z, angleRad); }

// The pair is (z, x), not (x, z), which keeps the rotation right-handed: 90 degrees takes the z
// axis to the x axis.
void Vector3::RotateYRad(float angleRad) { RotatePair(z, x, angleRad); }

void Vector3::RotateZRad(float angleRad) { RotatePair(x, y, angleRad); }

void Vector3::RotateXDeg(float angleDeg) { RotatePair(y, z, angleDeg * VECTOR3_DEG_TO_RAD); }

void Vector3::RotateYDeg(float angleDeg) { RotatePair(z, x, angleDeg * VECTOR3_DEG_TO_RAD); }

void Vector3::RotateZDeg(float angleDeg) { RotatePair(x, y, angleDeg * VECTOR3_DEG_TO_RAD); }

std::optional<Vector3> Vector3::Normalized() const
{
    float const length = Length();
    // Written as a negated comparison so that a NaN length also yields nothing.
    if (!(length > ZERO_LENGTH)) {
        return std::nullopt;
    }
    return *this / length;
}

std::string Vector3::ToString() const
{
    char text[192];
    std::snprintf(text, sizeof text, "(%.1lf, %.1lf, %.1lf)", static_cast<double>(x), static_cast<double>(y),
                  static_cast<double>(z));
    return text;
}

} // namespace Corvane::DataTypes
