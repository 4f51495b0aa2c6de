#pragma once

#include <optional>
#include <string>

namespace Corvane::DataTypes {

// Three single-precision floats for points, directions and A/B/C angle
// triples. An aggregate: Vector3{} is (0, 0, 0), Vector3{1, 2, 3} is
// (1, 2, 3). Nothing here allocates except ToString.
struct Vector3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    // Component-wise sums and differences in single precision.
    Vector3 operator+(Vector3 const& other) const { return {x + other.x, y + other.y, z + other.z}; }
    Vector3 operator-(Vector3 const& other) const { return {x - other.x, y - other.y, z - other.z}; }
    Vector3 operator-() const { return {-x, -y, -z}; }
    Vector3& operator+=(Vector3 const& other);
    Vector3& operator-=(Vector3 const& other);

    // Scaling. The double versions compute in double precision and round
    // each component to float.
    Vector3 operator*(float factor) const;
    Vector3 operator*(double factor) const;
    Vector3 operator/(float divisor) const;
    Vector3 operator/(double divisor) const;

    // x (0), y (1) or z (2); any other index throws std::out_of_range
    // "vector component out of range".
    float& operator[](unsigned i);
    float operator[](unsigned i) const;

    // Euclidean length.
    float Length() const;

    static float Dot(Vector3 const& a, Vector3 const& b);
    // a x b.
    static Vector3 Cross(Vector3 const& a, Vector3 const& b);
    // |a.b| / (|a| |b|), never negative; 0 when |a| |b| < 1e-8.
    static float Cos(Vector3 const& a, Vector3 const& b);
    // acos of a.b clamped to -1..1, in radians; a and b are expected to be
    // unit vectors and are not normalised.
    static float Angle(Vector3 const& a, Vector3 const& b);

    // Builds a frame from a direction x and an up vector: x becomes unit
    // length, out = up' x x and up = x x out, where up' is the unit up vector,
    // or the base x axis when up lies within 5 degrees of +-x. Throws
    // std::invalid_argument when x or up is not longer than 1e-4 (nothing is
    // written then). Returns the angle between the two directions in degrees
    // (0 to 90).
    static float CreateCoordSystem(Vector3& x, Vector3& up, Vector3& out);

    // Orthonormalises in place: a normalised; b without its a part,
    // normalised; c without its a and b parts, normalised. A vector not
    // longer than 1e-4 before normalising becomes the zero vector.
    static void GramSchmidt(Vector3& a, Vector3& b, Vector3& c);

    // Right-handed rotations in place.
    void RotateXRad(float angleRad);
    void RotateYRad(float angleRad);
    void RotateZRad(float angleRad);
    void RotateXDeg(float angleDeg);
    void RotateYDeg(float angleDeg);
    void RotateZDeg(float angleDeg);

    // The vector divided by its length, or nothing when the length is at
    // most 1e-4.
    std::optional<Vector3> Normalized() const;

    // "(%.1lf, %.1lf, %.1lf)"
    std::string ToString() const;
};

} // namespace Corvane::DataTypes
