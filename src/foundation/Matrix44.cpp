/*
 * Keeps a 4x4 float matrix in one row-major array and moves column vectors with it: the upper left
 * 3x3 block turns them, the last column shifts them. Rotation setters write the block and
 * translation setters the last column, so their order does not matter. Products read left to
 * right, the left factor acting first. GetAxisAngle takes the block for a pure rotation, so scaled
 * columns need Normalize first. Inverse throws on a singular matrix, while SolveLinear2 returns
 * false on failure.
 */
#include "foundation/Matrix44.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace Corvane::DataTypes {

namespace {

constexpr double DEG_TO_RAD = 0.017453292519943295;
constexpr double RAD_TO_DEG = 57.29577951308232;
constexpr double PI = 3.14159265358979323846;
// B closer than this to +-90 degrees counts as the gimbal position.
constexpr double GIMBAL_TOLERANCE_RAD = 0.001;
// Smallest magnitude of the product of pivots that Inverse accepts. It is absolute: a uniform 3x3
// scale of 0.001 gives 1e-9 and inverts, 0.0001 gives 1e-12 and throws.
constexpr double SINGULAR_DETERMINANT = 1e-10;
constexpr double AXIS_ANGLE_EPS = 1e-6;
// Rotations whose cosine lies below this (beyond 120 degrees) take their
// axis from the symmetric part of the matrix.
constexpr double HALF_TURN_COS = -0.5;
constexpr double SOLVE_ZERO = 1e-4;

// Row-major and unchecked: Index(1, 3) is 7, the y of the translation.
constexpr int Index(int row, int col) { return row * 4 + col; }

} // namespace

Matrix44::Matrix44()
    : m_Data{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f}
{
}

// The axes become columns, so the point (1, 0, 0) maps to origin + xAxis. They are stored as
// given, without scaling.
Matrix44::Matrix44(Vector3 const& xAxis, Vector3 const& yAxis, Vector3 const& zAxis, Vector3 const& origin)
    : m_Data{xAxis.x, yAxis.x, zAxis.x, origin.x, xAxis.y, yAxis.y, zAxis.y, origin.y,
             xAxis.z, yAxis.z, zAxis.z, origin.z, 0.0f,    0.0f,    0.0f,    1.0f}
{
}

float& Matrix44::operator()(int row, int col)
{
    if (static_cast<unsigned>(row) > 3u || static_cast<unsigned>(col) > 3u) {
        throw std::out_of_range("matrix index out of range");
    }
    return m_Data[Index(row, col)];
}

float Matrix44::operator()(int row, int col) const { return const_cast<Matrix44&>(*this)(row, col); }

Matrix44 Matrix44::operator*(Matrix44 const& b) const
{
    // b stands on the left: this is applied first, b second.
    Matrix44 result;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) {
                sum += b.m_Data[Index(i, k)] * m_Data[Index(k, j)];
            }
            result.m_Data[Index(i, j)] = sum;
        }
    }
    return result;
}

// Takes p as a point with a fourth component of 1, so the translation counts; the bottom row is
// not used.
Vector3 Matrix44::operator*(Vector3 const& p) const
{
    float const* m = m_Data;
    return {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
            m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
}

// Uses all four rows, and the fourth component of v scales the translation: 0 leaves it out, 1
// adds it whole.
VectorN Matrix44::operator*(VectorN const& v) const
{
    if (v.Size() != 4) {
        throw std::length_error("Matrix44: multiplication with VectorN of this length is not implemented");
    }
    VectorN result(4);
    for (int i = 0; i < 4; ++i) {
        float sum = 0.0f;
        for (int k = 0; k < 4; ++k) {
            sum += m_Data[Index(i, k)] * v[static_cast<std::size_t>(k)];
        }
        result[static_cast<std::size_t>(i)] = sum;
    }
    return result;
}

bool Matrix44::Equals(Matrix44 const& other, float eps) const
{
    for (int i = 0; i < 16; ++i) {
        float const a = m_Data[i];
        float const b = other.m_Data[i];
        // The negated <= also fails for a NaN eps. An infinite element is unequal even to itself;
        // a difference of exactly eps passes.
        if (!std::isfinite(a) || !std::isfinite(b) || !(std::fabs(a - b) <= eps)) {
            return false;
        }
    }
    return true;
}

void Matrix44::SetRotationDeg(Axis axis, double degrees) { SetRotationRad(axis, degrees * DEG_TO_RAD); }

// Replaces the 3x3 block and keeps the rest. For 90 degrees about Z, c is 0 and s is 1, which
// sends (1, 0, 0) to (0, 1, 0). An unknown axis value changes nothing.
void Matrix44::SetRotationRad(Axis axis, double radians)
{
    float const c = static_cast<float>(std::cos(radians));
    float const s = static_cast<float>(std::sin(radians));
    float r[9];
    switch (axis) {
    case X:
        r[0] = 1.0f, r[1] = 0.0f, r[2] = 0.0f;
        r[3] = 0.0f, r[4] = c, r[5] = -s;
        r[6] = 0.0f, r[7] = s, r[8] = c;
        break;
    case Y:
        r[0] = c, r[1] = 0.0f, r[2] = s;
        r[3] = 0.0f, r[4] = 1.0f, r[5] = 0.0f;
        r[6] = -s, r[7] = 0.0f, r[8] = c;
        break;
    case Z:
        r[0] = c, r[1] = -s, r[2] = 0.0f;
        r[3] = s, r[4] = c, r[5] = 0.0f;
        r[6] = 0.0f, r[7] = 0.0f, r[8] = 1.0f;
        break;
    default:
        return;
    }
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            m_Data[Index(row, col)] = r[row * 3 + col];
        }
    }
}

void Matrix44::SetTranslation(float x, float y, float z)
{
    m_Data[3] = x;
    m_Data[7] = y;
    m_Data[11] = z;
}

void Matrix44::SetTranslation(Vector3 const& t) { SetTranslation(t.x, t.y, t.z); }

Vector3 Matrix44::GetTranslation() const { return {m_Data[3], m_Data[7], m_Data[11]}; }

void Matrix44::Normalize()
{
    // All three columns are computed before any is stored, so the throw for a zero column leaves
    // the matrix unchanged. Lengths are corrected, angles between columns are not.
    Vector3 columns[3];
    for (int col = 0; col < 3; ++col) {
        std::optional<Vector3> const unit =
            Vector3{m_Data[Index(0, col)], m_Data[Index(1, col)], m_Data[Index(2, col)]}.Normalized();
        if (!unit) {
            throw std::runtime_error("Tried to normalize matrix with zero column");
        }
        columns[col] = *unit;
    }
    for (int col = 0; col < 3; ++col) {
        for (int row = 0; row < 3; ++row) {
            m_Data[Index(row, col)] = columns[col][static_cast<unsigned>(row)];
        }
    }
}

// For a rotation by theta the skew part k has length 2 sin(theta) and the trace is 1 + 2
// cos(theta); atan2 of both gives theta. A turn of 90 degrees about Z has k = (0, 0, 2), s = 1 and
// c = 0, hence the axis (0, 0, 1) and 90.
void Matrix44::GetAxisAngle(Vector3* axis, float* angleDeg) const
{
    float const* m = m_Data;
    double const k[3] = {static_cast<double>(m[Index(2, 1)]) - m[Index(1, 2)],
                         static_cast<double>(m[Index(0, 2)]) - m[Index(2, 0)],
                         static_cast<double>(m[Index(1, 0)]) - m[Index(0, 1)]};
    double const kLength = std::sqrt(k[0] * k[0] + k[1] * k[1] + k[2] * k[2]);
    double const c = std::clamp((static_cast<double>(m[0]) + m[5] + m[10] - 1.0) / 2.0, -1.0, 1.0);
    double s = kLength / 2.0;
    double theta;
    if (s > 1.0) {
        s = 1.0;
        theta = std::atan2(1.0, c);
    } else {
        theta = std::atan2(s, c);
    }

    double a[3];
    if (c < HALF_TURN_COS) {
        // Towards a half turn the skew part shrinks with sin(theta) and its
        // rounding turns the axis; the symmetric part
        // (R + R^T) / 2 = c I + (1 - c) n n^T keeps the axis to full
        // precision. The column of n n^T with the largest diagonal gives n up
        // to its sign; the skew part, however small, decides the sign (at an
        // exact half turn both signs describe the same rotation).
        double const f = 1.0 / (1.0 - c);
        // For a half turn about Z, the block diag(-1, -1, 1), c is -1 and f is 0.5, so outer is
        // zero except outer[2][2] = 1, and n becomes (0, 0, 1).
        double outer[3][3];
        int largest = 0;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                double const symmetric = (static_cast<double>(m[Index(i, j)]) + m[Index(j, i)]) / 2.0;
                outer[i][j] = (symmetric - (i == j ? c : 0.0)) * f;
            }
            if (outer[i][i] > outer[largest][largest]) {
                largest = i;
            }
        }
        double const norm = std::sqrt(std::max(outer[largest][largest], 0.0));
        double n[3] = {0.0, 0.0, 0.0};
        if (norm > 0.0) {
            for (int i = 0; i < 3; ++i) {
                n[i] = outer[i][largest] / norm;
            }
        }
        if (n[0] * k[0] + n[1] * k[1] + n[2] * k[2] < 0.0) {
            for (double& component : n) {
                component = -component;
            }
        }
        for (int i = 0; i < 3; ++i) {
            a[i] = n[i] * theta;
        }
    } else if (std::fabs(s) > AXIS_ANGLE_EPS) {
        for (int i = 0; i < 3; ++i) {
            a[i] = k[i] * (theta / 2.0) / s;
        }
    } else {
        // Next to no rotation: the identity keeps the zero axis.
        for (int i = 0; i < 3; ++i) {
            // theta / sin(theta) tends to 1 here, so half of k is axis times angle already, and no
            // division by a tiny s is needed.
            a[i] = k[i] / 2.0;
        }
    }

    double const length = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    if (length > AXIS_ANGLE_EPS) {
        for (double& component : a) {
            component /= length;
        }
    }
    // Folds the angle into 0..180 by reversing the axis where needed: 181 would become -179, then
    // 179 about the opposite axis.
    double degrees = length * RAD_TO_DEG;
    if (degrees > 180.0) {
        degrees -= 360.0;
    } else if (degrees < -180.0) {
        degrees += 360.0;
    }
    if (degrees < 0.0) {
        degrees = -degrees;
        for (double& component : a) {
            component = -component;
        }
    }
    *axis = Vector3{static_cast<float>(a[0]), static_cast<float>(a[1]), static_cast<float>(a[2])};
    *angleDeg = static_cast<float>(degrees);
}

// Turns each column of the 3x3 block by Rodrigues' formula, so the turn acts after the rotation
// already held, about a fixed axis; the translation stays.
void Matrix44::RotateAxisAngle(Vector3 const& axis, float angleDeg)
{
    // Every turn but an exact zero is applied: a path that turns slowly
    // turns by a few hundred-thousandths of a degree per cycle. Without an
    // axis, a turn at the rounding of an angle is none.
    if (angleDeg == 0.0f) {
        return;
    }
    std::optional<Vector3> const unit = axis.Normalized();
    if (!unit) {
        if (std::fabs(angleDeg) < 1e-4f) {
            return;
        }
        throw std::invalid_argument("rotation axis vector has 0 length");
    }
    double const theta = angleDeg * DEG_TO_RAD;
    double const cosT = std::cos(theta);
    double const sinT = std::sin(theta);
    double const n[3] = {unit->x, unit->y, unit->z};
    for (int col = 0; col < 3; ++col) {
        // A copy, since the row loop overwrites the column. With n = (0, 0, 1) and 90 degrees, v =
        // (1, 0, 0) has cross (0, 1, 0) and dot 0, and becomes (0, 1, 0).
        double const v[3] = {m_Data[Index(0, col)], m_Data[Index(1, col)], m_Data[Index(2, col)]};
        double const cross[3] = {n[1] * v[2] - n[2] * v[1], n[2] * v[0] - n[0] * v[2], n[0] * v[1] - n[1] * v[0]};
        double const dot = n[0] * v[0] + n[1] * v[1] + n[2] * v[2];
        for (int row = 0; row < 3; ++row) {
            m_Data[Index(row, col)] =
                static_cast<float>(v[row] * cosT + cross[row] * sinT + n[row] * dot * (1.0 - cosT));
        }
    }
}

float Matrix44::Trace3x3() const { return m_Data[0] + m_Data[5] + m_Data[10]; }

void Matrix44::Transpose()
{
    for (int row = 0; row < 4; ++row) {
        // Starts right of the diagonal: running over the full row would swap each pair twice and
        // change nothing. The translation moves to the bottom row.
        for (int col = row + 1; col < 4; ++col) {
            std::swap(m_Data[Index(row, col)], m_Data[Index(col, row)]);
        }
    }
}

// Builds Rz(A) Ry(B) Rx(C) in usual matrix notation: C turns about X first, then B about fixed Y,
// then A about fixed Z. The translation stays.
void Matrix44::SetRotationABCDeg(double A, double B, double C)
{
    double const cA = std::cos(A * DEG_TO_RAD), sA = std::sin(A * DEG_TO_RAD);
    double const cB = std::cos(B * DEG_TO_RAD), sB = std::sin(B * DEG_TO_RAD);
    double const cC = std::cos(C * DEG_TO_RAD), sC = std::sin(C * DEG_TO_RAD);
    m_Data[Index(0, 0)] = static_cast<float>(cA * cB);
    m_Data[Index(0, 1)] = static_cast<float>(cA * sB * sC - sA * cC);
    m_Data[Index(0, 2)] = static_cast<float>(cA * sB * cC + sA * sC);
    m_Data[Index(1, 0)] = static_cast<float>(sA * cB);
    m_Data[Index(1, 1)] = static_cast<float>(sA * sB * sC + cA * cC);
    m_Data[Index(1, 2)] = static_cast<float>(sA * sB * cC - cA * sC);
    m_Data[Index(2, 0)] = static_cast<float>(-sB);
    m_Data[Index(2, 1)] = static_cast<float>(cB * sC);
    m_Data[Index(2, 2)] = static_cast<float>(cB * cC);
}

// Reverses SetRotationABCDeg with B kept within -90..90; angles set outside that range come back
// as another triple for the same rotation.
void Matrix44::GetABCDeg(float* A, float* B, float* C) const
{
    double const m00 = m_Data[Index(0, 0)], m01 = m_Data[Index(0, 1)];
    double const m10 = m_Data[Index(1, 0)], m11 = m_Data[Index(1, 1)];
    double const m20 = m_Data[Index(2, 0)], m21 = m_Data[Index(2, 1)], m22 = m_Data[Index(2, 2)];
    double const b = std::atan2(-m20, std::sqrt(m00 * m00 + m10 * m10));
    double a;
    double c;
    // At B = 90 only C - A can be told: m01 is its sine, m11 its cosine. A becomes 0 and C takes
    // it all, so 30, 90, 50 returns 0, 90, 20. At B = -90 only A + C can be told, and 30, -90, 50
    // returns C = 80.
    if (std::fabs(b - PI / 2.0) < GIMBAL_TOLERANCE_RAD) {
        a = 0.0;
        c = std::atan2(m01, m11);
    } else if (std::fabs(b + PI / 2.0) < GIMBAL_TOLERANCE_RAD) {
        a = 0.0;
        c = -std::atan2(m01, m11);
    } else {
        double const cB = std::cos(b);
        a = std::atan2(m10 / cB, m00 / cB);
        c = std::atan2(m21 / cB, m22 / cB);
    }
    *A = static_cast<float>(a * RAD_TO_DEG);
    *B = static_cast<float>(b * RAD_TO_DEG);
    *C = static_cast<float>(c * RAD_TO_DEG);
}

Matrix44 Matrix44::Inverse() const
{
    // Gauss-Jordan elimination with full pivoting on a double copy.
    double a[4][4];
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) {
            a[row][col] = m_Data[Index(row, col)];
        }
    }
    // The row swap below brings each pivot onto the diagonal, so one flag marks both its row and
    // its column.
    int used[4] = {0, 0, 0, 0};
    int pivotRow[4];
    int pivotCol[4];
    double determinant = 1.0;
    for (int step = 0; step < 4; ++step) {
        // Below any magnitude, so that even an all-zero remainder yields a pivot, which the
        // determinant test then rejects, while NaN never compares greater.
        double big = -1.0;
        int irow = -1;
        int icol = -1;
        for (int row = 0; row < 4; ++row) {
            if (used[row]) {
                continue;
            }
            for (int col = 0; col < 4; ++col) {
                if (!used[col] && std::fabs(a[row][col]) > big) {
                    big = std::fabs(a[row][col]);
                    irow = row;
                    icol = col;
                }
            }
        }
        if (irow < 0) {
            // Nothing but NaN left to pivot on.
            throw std::runtime_error("Matrix inversion: determinant is zero");
        }
        used[icol] = 1;
        if (irow != icol) {
            for (int col = 0; col < 4; ++col) {
                std::swap(a[irow][col], a[icol][col]);
            }
        }
        pivotRow[step] = irow;
        pivotCol[step] = icol;
        double const pivot = a[icol][icol];
        // Row swaps would flip the sign, which is left out since only the magnitude is tested. The
        // negated comparison also rejects NaN.
        determinant *= pivot;
        if (!(std::fabs(determinant) >= SINGULAR_DETERMINANT)) {
            throw std::runtime_error("Matrix inversion: determinant is zero");
        }
        double const pivotInverse = 1.0 / pivot;
        // The inverse is built in place of the eliminated columns: the cell is set to 1 before the
        // scaling and so ends as 1 / pivot, 0.5 for a pivot of 2.
        a[icol][icol] = 1.0;
        for (int col = 0; col < 4; ++col) {
            a[icol][col] *= pivotInverse;
        }
        for (int row = 0; row < 4; ++row) {
            if (row == icol) {
                continue;
            }
            double const factor = a[row][icol];
            a[row][icol] = 0.0;
            for (int col = 0; col < 4; ++col) {
                a[row][col] -= a[icol][col] * factor;
            }
        }
    }
    // Swapping rows of the input swaps columns of its inverse, so the swaps are undone on columns,
    // last one first.
    for (int step = 3; step >= 0; --step) {
        if (pivotRow[step] != pivotCol[step]) {
            for (int row = 0; row < 4; ++row) {
                std::swap(a[row][pivotRow[step]], a[row][pivotCol[step]]);
            }
        }
    }
    Matrix44 result;
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) {
            result.m_Data[Index(row, col)] = static_cast<float>(a[row][col]);
        }
    }
    return result;
}

// Reads the upper three rows as equations a * x + b * y = c and puts x and y into out, with z at
// 0. Rows (1, 1, 3) and (1, -1, 1) reduce the second to -2 y = -2, so y is 1 and x is 2.
bool Matrix44::SolveLinear2(Vector3& out) const
{
    double a[3], b[3], c[3];
    for (int row = 0; row < 3; ++row) {
        a[row] = m_Data[Index(row, 0)];
        b[row] = m_Data[Index(row, 1)];
        c[row] = m_Data[Index(row, 2)];
    }
    auto isZero = [](double v) { return std::fabs(v) <= SOLVE_ZERO; };
    auto fail = [&out]() {
        out = Vector3{};
        return false;
    };
    // One unknown only: every equation that holds it must give the same
    // value. Returns 0 when no equation holds it, 1 on agreement, -1 on
    // disagreement.
    auto single = [&isZero](double const* coefficient, double const* rhs, double& value) {
        bool found = false;
        for (int row = 0; row < 3; ++row) {
            if (isZero(coefficient[row])) {
                continue;
            }
            double const candidate = rhs[row] / coefficient[row];
            if (found && std::fabs(candidate - value) > SOLVE_ZERO) {
                return -1;
            }
            value = candidate;
            found = true;
        }
        return found ? 1 : 0;
    };

    // The squared length is compared, so a column shorter than 0.01 counts as absent. When b holds
    // no usable coefficient either, the test of b below tries x alone.
    if (a[0] * a[0] + a[1] * a[1] + a[2] * a[2] < SOLVE_ZERO) {
        double y = 0.0;
        int const result = single(b, c, y);
        if (result < 0) {
            return fail();
        }
        if (result > 0) {
            out = Vector3{0.0f, static_cast<float>(y), 0.0f};
            return true;
        }
    }
    if (b[0] * b[0] + b[1] * b[1] + b[2] * b[2] < SOLVE_ZERO) {
        double x = 0.0;
        if (single(a, c, x) <= 0) {
            return fail();
        }
        out = Vector3{static_cast<float>(x), 0.0f, 0.0f};
        return true;
    }

    int pivot = -1;
    for (int row = 0; row < 3 && pivot < 0; ++row) {
        if (!isZero(a[row])) {
            pivot = row;
        }
    }
    if (pivot < 0) {
        return fail();
    }
    b[pivot] /= a[pivot];
    c[pivot] /= a[pivot];
    a[pivot] = 1.0;
    for (int row = 0; row < 3; ++row) {
        if (row == pivot || isZero(a[row])) {
            continue;
        }
        // Brings the row's x coefficient to 1 and subtracts the pivot row, which leaves an
        // equation in y alone.
        b[row] = b[row] / a[row] - b[pivot];
        c[row] = c[row] / a[row] - c[pivot];
        a[row] = 0.0;
    }
    double y = 0.0;
    for (int row = 0; row < 3; ++row) {
        if (row != pivot && !isZero(b[row])) {
            y = c[row] / b[row];
            break;
        }
    }
    double const x = c[pivot] - b[pivot] * y;
    out = Vector3{static_cast<float>(x), static_cast<float>(y), 0.0f};
    return true;
}

std::string Matrix44::ToString() const
{
    std::string text;
    // Wide enough for any finite float: space, sign, 39 digits and ".000" make 45 characters.
    char cell[64];
    for (int row = 0; row < 4; ++row) {
        text += "(";
        for (int col = 0; col < 4; ++col) {
            std::snprintf(cell, sizeof cell, " %.3f", static_cast<double>(m_Data[Index(row, col)]));
            text += cell;
        }
        text += " )\n";
    }
    return text;
}

} // namespace Corvane::DataTypes
