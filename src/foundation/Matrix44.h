#pragma once

#include <string>

#include "foundation/Vector3.h"
#include "foundation/VectorN.h"

namespace Corvane::DataTypes {

// A 4x4 homogeneous transform of sixteen floats stored row by row: element
// (row, col) at row * 4 + col, rotation in rows/columns 0..2 (the frame's
// axes as columns), translation in column 3, last row 0 0 0 1.
//
// Product order: a * b is the matrix b.a of ordinary matrix algebra, so
// (a * b) * p transforms p by a first and by b second. The pose of F2 in F1
// chained onto the pose of F1 in F0 is (F2 in F1) * (F1 in F0).
//
// Orientation angles A, B, C are degrees and mean Rz(A).Ry(B).Rx(C).
//
// Apart from ToString and the VectorN product nothing here allocates on its
// success path; these operations run in every control cycle.
class Matrix44 {
public:
    // Selector of the single-axis rotation setters.
    enum Axis : int { X = 0, Y = 1, Z = 2 };

    // Identity.
    Matrix44();
    // The axes become columns 0..2, origin column 3; last row 0 0 0 1.
    Matrix44(Vector3 const& xAxis, Vector3 const& yAxis, Vector3 const& zAxis, Vector3 const& origin);

    // Element (row, col); indices outside 0..3 throw std::out_of_range
    // "matrix index out of range".
    float& operator()(int row, int col);
    float operator()(int row, int col) const;

    // The sixteen elements row by row.
    float const* Data() const { return m_Data; }

    // this applied first, b second: element (i, j) = sum_k b(i, k) * this(k, j).
    Matrix44 operator*(Matrix44 const& b) const;
    // Transforms a point with rows 0..2 (no perspective division).
    Vector3 operator*(Vector3 const& p) const;
    // Full 4x4 product with a 4-element vector; other lengths throw
    // std::length_error.
    VectorN operator*(VectorN const& v) const;

    // Every element within eps of its counterpart and no NaN or infinity in
    // either matrix.
    bool Equals(Matrix44 const& other, float eps) const;

    // Overwrite the rotation part with an elementary rotation; any other
    // axis value leaves the matrix unchanged.
    void SetRotationDeg(Axis axis, double degrees);
    void SetRotationRad(Axis axis, double radians);

    void SetTranslation(float x, float y, float z);
    void SetTranslation(Vector3 const& t);
    Vector3 GetTranslation() const;

    // Scales the three rotation columns to unit length; throws
    // std::runtime_error "Tried to normalize matrix with zero column" (matrix
    // unchanged) when a column is not longer than 1e-4.
    void Normalize();

    // Unit axis and angle in degrees (0..180) of the rotation part. The
    // identity gives the zero axis and 0.
    void GetAxisAngle(Vector3* axis, float* angleDeg) const;
    // Rotates the rotation part about an axis given in base coordinates
    // (applied after the present orientation). Does nothing for
    // |angleDeg| < 1e-4; a zero axis otherwise throws std::invalid_argument
    // "rotation axis vector has 0 length".
    void RotateAxisAngle(Vector3 const& axis, float angleDeg);

    float Trace3x3() const;
    // Transposes all sixteen elements in place.
    void Transpose();

    // Rotation part from A, B, C in degrees; translation untouched.
    void SetRotationABCDeg(double A, double B, double C);
    // A, B, C in degrees; B in -90..90. Within 0.001 rad of B = +-90 A is
    // reported as 0 and the whole turn about the vertical goes into C.
    void GetABCDeg(float* A, float* B, float* C) const;

    // General inverse; throws std::runtime_error "Matrix inversion:
    // determinant is zero" for a singular matrix.
    Matrix44 Inverse() const;

    // Rows 0..2 as equations a x + b y = c (columns 0, 1, 2). True with
    // out = (x, y, 0) on success, false with out = (0, 0, 0) otherwise.
    bool SolveLinear2(Vector3& out) const;

    // Four lines "( m0 m1 m2 m3 )" with three decimals each.
    std::string ToString() const;

private:
    float m_Data[16];
};

} // namespace Corvane::DataTypes
