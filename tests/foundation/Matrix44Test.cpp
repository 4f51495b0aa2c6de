/*
 * Checks the 4x4 float matrix against rotations worked out separately in double with plain 3x3
 * arrays, so the class is not measured by its own formulas. The random tests draw angles or axes
 * from fixed seeds, build the reference, carry it into a Matrix44 through ToMatrix and compare
 * element by element. Reading angles or an axis back is judged twice where possible: by the values
 * themselves and by whether they rebuild the same rotation. Further tests pin down exact exception
 * texts, unchanged operands after a refusal, and the absence of heap allocation on the success
 * paths.
 */
#include "foundation/Matrix44.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <random>
#include <stdexcept>
#include <string>

// Every heap allocation of the test's thread is counted, so that a test can
// show that a block of code allocates nothing.
#include "support/AllocationCounter.h"

namespace Corvane::DataTypes {
namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double RAD = PI / 180.0;

// Independent double-precision reference: plain 3x3 matrices in ordinary
// matrix algebra.
struct Mat3 {
    // Row first, column second, the same order as Matrix44's (i, j), so both can be compared index
    // by index.
    double m[3][3];
};

// With column vectors this product applies b first and a second. Matrix44's operator* applies its
// left operand first, so comparisons against it have to swap the operands.
Mat3 Mul(Mat3 const& a, Mat3 const& b)
{
    // The braces zero all nine elements, which the += below relies on.
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                r.m[i][j] += a.m[i][k] * b.m[k][j];
    return r;
}

// Positive angles turn y towards z: at 90 degrees column 1 is (0, 0, 1).
Mat3 Rx(double deg)
{
    double c = std::cos(deg * RAD), s = std::sin(deg * RAD);
    return {{{1, 0, 0}, {0, c, -s}, {0, s, c}}};
}
Mat3 Ry(double deg)
{
    double c = std::cos(deg * RAD), s = std::sin(deg * RAD);
    return {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
}
Mat3 Rz(double deg)
{
    double c = std::cos(deg * RAD), s = std::sin(deg * RAD);
    return {{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
}
// Acting on a column vector, the turn c about x comes first, then b about y, then a about z. The
// axes do not move with the body.
Mat3 RefABC(double a, double b, double c) { return Mul(Mul(Rz(a), Ry(b)), Rx(c)); }

// Rotation by deg about the unit axis n (Rodrigues, ordinary algebra).
Mat3 RefAxisAngle(double const n[3], double deg)
{
    // The formula needs n of length 1, so callers normalise first. For n = (0, 0, 1) and 90
    // degrees, c = 0, s = 1 and t = 1 give the rows (0, -1, 0), (1, 0, 0), (0, 0, 1), the same as
    // Rz(90).
    double c = std::cos(deg * RAD), s = std::sin(deg * RAD), t = 1 - c;
    double x = n[0], y = n[1], z = n[2];
    return {{{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
             {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
             {t * x * z - s * y, t * y * z + s * x, t * z * z + c}}};
}

Matrix44 ToMatrix(Mat3 const& r, double tx = 0, double ty = 0, double tz = 0)
{
    // Starts as the identity, which supplies the last row (0, 0, 0, 1); only the 3x3 part and the
    // translation are written after that.
    Matrix44 m;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m(i, j) = static_cast<float>(r.m[i][j]);
    m.SetTranslation(static_cast<float>(tx), static_cast<float>(ty), static_cast<float>(tz));
    return m;
}

// Looks at the 3x3 part only; a test that cares about the translation or the last row has to check
// them itself.
void ExpectRotationNear(Matrix44 const& m, Mat3 const& r, double tol)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(m(i, j), r.m[i][j], tol) << "element " << i << "," << j;
}

// Difference of two angles in degrees, brought into -180 to 180 so that readings on either side of
// the half turn count as close. For 179.9 and -179.9 the raw difference is 359.8, which becomes
// -0.2. std::fmod keeps the sign of its first argument, so both corrections are needed.
double AngleDiff(double a, double b)
{
    double d = std::fmod(a - b, 360.0);
    if (d > 180) d -= 360;
    if (d < -180) d += 360;
    return d;
}

// Runs f and demands an exception of type E whose whole text equals the given one. An exception of
// an unrelated type is not caught here and leaves the helper, which makes the test fail as well.
template <typename E, typename F> void Matrix44ExpectThrowText(F&& f, std::string const& text)
{
    try {
        f();
        ADD_FAILURE() << "expected exception: " << text;
    } catch (E const& e) {
        EXPECT_EQ(std::string(e.what()), text);
    }
}

TEST(Matrix44, DefaultIsIdentityAndAxesConstructorFillsColumns)
{
    Matrix44 id;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(id(i, j), i == j ? 1.0f : 0.0f);
    EXPECT_EQ(id.ToString().substr(0, id.ToString().find('\n')), "( 1.000 0.000 0.000 0.000 )");
    EXPECT_EQ(id.ToString(), "( 1.000 0.000 0.000 0.000 )\n( 0.000 1.000 0.000 0.000 )\n"
                             "( 0.000 0.000 1.000 0.000 )\n( 0.000 0.000 0.000 1.000 )\n");

    // The four vectors go down the columns while Data() runs along the rows. Index 6 is row 1,
    // column 2, which holds 8, the y of the third vector.
    Matrix44 m(Vector3{1, 2, 3}, Vector3{4, 5, 6}, Vector3{7, 8, 9}, Vector3{10, 11, 12});
    float const expected[16] = {1, 4, 7, 10, 2, 5, 8, 11, 3, 6, 9, 12, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(m.Data()[i], expected[i]);
        EXPECT_EQ(m(i / 4, i % 4), expected[i]);
    }
    EXPECT_EQ(m.GetTranslation().z, 12.0f);
}

TEST(Matrix44, ProductAppliesLeftOperandFirst)
{
    Matrix44 rotation;
    rotation.SetRotationDeg(Matrix44::Z, 90);
    Matrix44 translation;
    translation.SetTranslation(10, 0, 0);
    Vector3 const p{1, 0, 0};

    Vector3 const rThenT = (rotation * translation) * p; // T(R p) = (0,1,0)+(10,0,0)
    EXPECT_NEAR(rThenT.x, 10.0f, 1e-6);
    EXPECT_NEAR(rThenT.y, 1.0f, 1e-6);
    Vector3 const expected = translation * (rotation * p);
    EXPECT_NEAR(rThenT.x, expected.x, 1e-6);
    EXPECT_NEAR(rThenT.y, expected.y, 1e-6);

    Vector3 const tThenR = (translation * rotation) * p; // R(T p) = R(11,0,0) = (0,11,0)
    EXPECT_NEAR(tThenR.x, 0.0f, 1e-5);
    EXPECT_NEAR(tThenR.y, 11.0f, 1e-5);

    // Against the reference for random rotations: a * b is b.a.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> angle(-180, 180);
    for (int n = 0; n < 50; ++n) {
        // Halving the second angle keeps B within -90 to 90, which together with full turns of A
        // and C still reaches every orientation.
        Mat3 ra = RefABC(angle(rng), angle(rng) / 2, angle(rng));
        Mat3 rb = RefABC(angle(rng), angle(rng) / 2, angle(rng));
        ExpectRotationNear(ToMatrix(ra) * ToMatrix(rb), Mul(rb, ra), 1e-5);
    }
    Matrix44 id;
    // Multiplying by 1 and adding zeros is exact in floating point, so these results can be
    // compared without a tolerance.
    Vector3 const q = id * Vector3{1.5f, -2, 3};
    EXPECT_EQ(q.x, 1.5f);
    EXPECT_EQ(q.y, -2.0f);
    EXPECT_EQ(q.z, 3.0f);
}

TEST(Matrix44, VectorNProductUsesAllFourRows)
{
    Matrix44 m;
    m.SetTranslation(1, 2, 3);
    // Makes the last row (2, 0, 0, 1), so the fourth result is 2 + 1 = 3. A product that took the
    // last row to be (0, 0, 0, 1) would give 1.
    m(3, 0) = 2;
    VectorN const r = m * VectorN{1, 1, 1, 1};
    EXPECT_EQ(r, (VectorN{2, 3, 4, 3}));
}

TEST(Matrix44, SetRotationABCMatchesReferenceAndSingleAxes)
{
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> angle(-180, 180);
    for (int n = 0; n < 200; ++n) {
        double a = angle(rng), b = angle(rng), c = angle(rng);
        Matrix44 m;
        // Set before the rotation, so that the check of y below shows the rotation setter leaves
        // the translation alone.
        m.SetTranslation(1, 2, 3);
        m.SetRotationABCDeg(a, b, c);
        ExpectRotationNear(m, RefABC(a, b, c), 1e-6);
        EXPECT_EQ(m.GetTranslation().y, 2.0f);
    }
    for (double deg : {-135.0, 0.0, 30.0, 90.0}) {
        // Both matrices are reused for all three axes, so a single-axis setter that left elements
        // of the previous axis behind would differ from the full setter. The x case goes through
        // the radian setter and thereby checks the conversion too.
        Matrix44 abc, single;
        abc.SetRotationABCDeg(deg, 0, 0);
        single.SetRotationDeg(Matrix44::Z, deg);
        EXPECT_TRUE(abc.Equals(single, 1e-7f));
        abc.SetRotationABCDeg(0, deg, 0);
        single.SetRotationDeg(Matrix44::Y, deg);
        EXPECT_TRUE(abc.Equals(single, 1e-7f));
        abc.SetRotationABCDeg(0, 0, deg);
        single.SetRotationRad(Matrix44::X, deg * RAD);
        EXPECT_TRUE(abc.Equals(single, 1e-7f));
    }
    Matrix44 untouched;
    // An axis value of 3 must change nothing; the zero tolerance below asks for an exact identity.
    untouched.SetRotationDeg(static_cast<Matrix44::Axis>(3), 45);
    EXPECT_TRUE(untouched.Equals(Matrix44(), 0));
}

TEST(Matrix44, GetABCRoundTripsAwayFromGimbal)
{
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> ac(-179.9, 179.9);
    // B keeps half a degree away from 90 because there A and C can no longer be told apart; that
    // position has its own test.
    std::uniform_real_distribution<double> b(-89.5, 89.5);
    for (int n = 0; n < 1000; ++n) {
        double const A = ac(rng), B = b(rng), C = ac(rng);
        Matrix44 m;
        m.SetRotationABCDeg(A, B, C);
        float a2, b2, c2;
        m.GetABCDeg(&a2, &b2, &c2);
        // Angles near B = +-90 lose precision in A and C; the rotation does not.
        double const tol = 1e-3 / std::max(std::cos(B * RAD), 1e-2);
        // The tolerance grows as B nears 90: at B = 60 the cosine is 0.5 and the limit 0.002
        // degrees, while at 89.5 the cosine 0.0087 is raised to 0.01 and the limit is 0.1.
        EXPECT_NEAR(AngleDiff(a2, A), 0.0, tol) << A << " " << B << " " << C;
        EXPECT_NEAR(b2, B, 1e-3);
        EXPECT_NEAR(AngleDiff(c2, C), 0.0, tol) << A << " " << B << " " << C;
        ExpectRotationNear(m, RefABC(a2, b2, c2), 1e-5);
    }
}

// With B at 90 only C - A affects the rotation, and at -90 only C + A, so the reading fixes A at 0
// and gives C the rest. A = 30, C = 10 reads as C = 10 - 30 = -20 at B = 90, and as 10 + 30 = 40
// at B = -90. B = 89.99 is 0.00017 rad short of 90 and is treated alike: 20 + 50 = 70.
TEST(Matrix44, GimbalPositionPutsTheVerticalTurnIntoC)
{
    struct Case {
        double a, b, c;
        float ea, eb, ec;
    } const cases[] = {
        {30, 90, 10, 0, 90, -20},
        {30, -90, 10, 0, -90, 40},
        {0, 90, 0, 0, 90, 0},
        {-50, 89.99, 20, 0, 89.99f, 70}, // within 0.001 rad of 90
    };
    for (Case const& k : cases) {
        Matrix44 m;
        m.SetRotationABCDeg(k.a, k.b, k.c);
        float a, b, c;
        m.GetABCDeg(&a, &b, &c);
        // Compared exactly, because in this position A is set to zero rather than computed.
        EXPECT_EQ(a, k.ea);
        EXPECT_NEAR(b, k.eb, 1e-3);
        EXPECT_NEAR(c, k.ec, 1e-2);
        // Inside the tolerance band the reading is only as exact as the band.
        ExpectRotationNear(m, RefABC(a, b, c), 1e-3);
    }
}

TEST(Matrix44, InverseOfPosesAndGeneralMatrices)
{
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> angle(-180, 180);
    std::uniform_real_distribution<double> pos(-500, 500);
    for (int n = 0; n < 200; ++n) {
        double const tx = pos(rng), ty = pos(rng), tz = pos(rng);
        Mat3 const r = RefABC(angle(rng), angle(rng) / 2, angle(rng));
        Matrix44 const m = ToMatrix(r, tx, ty, tz);
        Matrix44 const inv = m.Inverse();
        // Reference: the rigid inverse (R^T, -R^T t) in double.
        for (int i = 0; i < 3; ++i) {
            // Dots column i of the rotation with the translation, which is row i of the transpose.
            // For a turn of 90 degrees about z and a translation of (10, 0, 0) the inverse
            // translation is (0, 10, 0).
            double t = -(r.m[0][i] * tx + r.m[1][i] * ty + r.m[2][i] * tz);
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(inv(i, j), r.m[j][i], 1e-5);
            // Looser than the rotation check because positions reach 500, where neighbouring
            // floats are already about 3e-5 apart.
            EXPECT_NEAR(inv(i, 3), t, 1e-3);
        }
        EXPECT_TRUE((m * inv).Equals(Matrix44(), 1e-4f));
        EXPECT_TRUE((inv * m).Equals(Matrix44(), 1e-4f));
    }
    // General matrices, including ones whose diagonal is zero so that the
    // pivot search has to swap rows and columns.
    std::uniform_real_distribution<double> value(-10, 10);
    // Adding 40 to the element right of the diagonal, wrapping round to column 0 in the last row,
    // gives each row one element of at least 30 beside smaller ones of at most 10. That keeps the
    // rows independent, so the inverse exists even without a diagonal.
    for (int n = 0; n < 200; ++n) {
        Matrix44 m;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                m(i, j) = static_cast<float>(value(rng)) + (((i + 1) % 4 == j) ? 40.0f : 0.0f);
        // Odd rounds clear the diagonal and even rounds keep it, so 100 matrices of each sort are
        // inverted.
        for (int i = 0; i < 4; ++i)
            m(i, i) = n % 2 ? 0.0f : m(i, i);
        Matrix44 const inv = m.Inverse();
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                // Summed in double, so that the check adds next to no rounding of its own to that
                // of the inverse.
                double sum = 0;
                for (int k = 0; k < 4; ++k)
                    sum += static_cast<double>(m(i, k)) * inv(k, j);
                EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-5);
            }
    }
}

TEST(Matrix44, MisuseThrowsFixedTextsAndChangesNothing)
{
    Matrix44 singular;
    singular(1, 0) = 1;
    singular(1, 1) = 0; // rows 0 and 1 equal
    Matrix44ExpectThrowText<std::runtime_error>([&] { (void)singular.Inverse(); },
                                                "Matrix inversion: determinant is zero");
    Matrix44 zero;
    for (int i = 0; i < 4; ++i)
        zero(i, i) = 0;
    Matrix44ExpectThrowText<std::runtime_error>([&] { (void)zero.Inverse(); }, "Matrix inversion: determinant is zero");
    // A determinant computed from NaN is NaN, which compares unequal to zero. Inverse must refuse
    // it all the same, with the same text.
    Matrix44 nan;
    for (int i = 0; i < 16; ++i)
        nan(i / 4, i % 4) = std::numeric_limits<float>::quiet_NaN();
    Matrix44ExpectThrowText<std::runtime_error>([&] { (void)nan.Inverse(); }, "Matrix inversion: determinant is zero");

    // This matrix serves every refused call down to the last check, which demands an exact
    // identity. None of those calls may write anything before it throws.
    Matrix44 m;
    // Each pair breaks a single bound, one below or one above, and is tried through both the
    // writing and the const operator.
    for (auto [r, c] : {std::pair{-1, 0}, {0, -1}, {4, 0}, {0, 4}}) {
        Matrix44ExpectThrowText<std::out_of_range>([&] { m(r, c) = 5; }, "matrix index out of range");
        Matrix44ExpectThrowText<std::out_of_range>([&] { (void)static_cast<Matrix44 const&>(m)(r, c); },
                                                   "matrix index out of range");
    }
    // Three elements are refused even though a Vector3 is accepted: for a VectorN no fourth
    // element is assumed.
    Matrix44ExpectThrowText<std::length_error>(
        [&] {
            (void)(m * VectorN{1, 2, 3});
        },
        "Matrix44: multiplication with VectorN of this length is not implemented");

    Matrix44 flat;
    flat(0, 2) = 5;
    flat(2, 2) = 0; // column 2 is (5, 0, 0), column 1 stays
    // Leaves column 1 with a length of 0.00001, which has to count as zero. Column 2 has length 5,
    // so scaling it before the refusal would show in the comparison with the copy.
    flat(0, 1) = 0.00001f;
    flat(1, 1) = 0;
    Matrix44 const before = flat;
    Matrix44ExpectThrowText<std::runtime_error>([&] { flat.Normalize(); },
                                                "Tried to normalize matrix with zero column");
    EXPECT_TRUE(flat.Equals(before, 0));

    Matrix44ExpectThrowText<std::invalid_argument>([&] { m.RotateAxisAngle(Vector3{}, 1); },
                                                   "rotation axis vector has 0 length");
    m.RotateAxisAngle(Vector3{}, 0.00005f); // too small an angle: axis not examined
    EXPECT_TRUE(m.Equals(Matrix44(), 0));
}

TEST(Matrix44, EqualsNormalizeTranspose)
{
    Matrix44 a, b;
    EXPECT_TRUE(a.Equals(b, 0));
    b(0, 3) = 0.5f;
    // The tolerance is inclusive: a difference of exactly 0.5 passes at 0.5 and fails at 0.49.
    EXPECT_TRUE(a.Equals(b, 0.5f));
    EXPECT_FALSE(a.Equals(b, 0.49f));
    b = a;
    // Comparisons with NaN are false, so a test written as "difference greater than tolerance"
    // would let it through. It has to count as unequal on either side.
    b(2, 1) = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(a.Equals(b, 1e9f));
    EXPECT_FALSE(b.Equals(a, 1e9f));
    // Infinity minus infinity is NaN, so a matrix holding an infinity does not even equal itself.
    b(2, 1) = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(b.Equals(b, 1e9f));

    // Column 0 has length 5 and becomes (0.6, 0, 0.8). The translation (7, 8, 9) is no direction
    // and must keep its values.
    Matrix44 scaled(Vector3{3, 0, 4}, Vector3{0, 2, 0}, Vector3{0, 0, 0.5f}, Vector3{7, 8, 9});
    scaled.Normalize();
    EXPECT_TRUE(scaled.Equals(Matrix44(Vector3{0.6f, 0, 0.8f}, Vector3{0, 1, 0}, Vector3{0, 0, 1}, Vector3{7, 8, 9}),
                              1e-6f));

    Matrix44 r;
    r.SetRotationABCDeg(10, 20, 30);
    r.SetTranslation(1, 2, 3);
    Matrix44 t = r;
    t.Transpose();
    // All four rows take part, so the translation moves into the last row. A transposed pose is
    // therefore not its inverse.
    EXPECT_EQ(t(3, 0), 1.0f);
    EXPECT_EQ(t(0, 3), 0.0f);
    EXPECT_EQ(t(1, 2), r(2, 1));
    EXPECT_NEAR(r.Trace3x3(), r(0, 0) + r(1, 1) + r(2, 2), 0);
}

TEST(Matrix44, AxisAngleRoundTripIncludingHalfTurns)
{
    // Builds the rotation from the reference, reads axis and angle from it and turns an identity
    // by them. n must have length 1.
    auto check = [](double const n[3], double deg) {
        Matrix44 const m = ToMatrix(RefAxisAngle(n, deg));
        Vector3 axis;
        float angle = -1;
        m.GetAxisAngle(&axis, &angle);
        EXPECT_NEAR(axis.Length(), 1.0f, 1e-5);
        // Close to a half turn the angle is hard to read from floats: 0.02 degrees short of 180
        // moves the cosine by only about 6e-8, the spacing of floats just below 1.
        EXPECT_NEAR(angle, deg, deg > 179 ? 2e-2 : 1e-3);
        if (deg < 179) {
            EXPECT_NEAR(axis.x, n[0], 1e-3);
            EXPECT_NEAR(axis.y, n[1], 1e-3);
            EXPECT_NEAR(axis.z, n[2], 1e-3);
        } else {
            // At a half turn n and -n describe the same rotation, so either sign is accepted.
            // Random angles between 179 and 179.5 take this branch too.
            EXPECT_NEAR(std::fabs(Vector3::Dot(axis, Vector3{float(n[0]), float(n[1]), float(n[2])})), 1.0, 1e-4);
        }
        // The axis and angle reproduce the rotation.
        Matrix44 rebuilt;
        rebuilt.RotateAxisAngle(axis, angle);
        EXPECT_TRUE(rebuilt.Equals(m, 1e-4f)) << rebuilt.ToString() << m.ToString() << deg;
    };
    std::mt19937 rng(2024);
    // Three normally distributed components, scaled to length 1, spread the axes evenly over all
    // directions.
    std::normal_distribution<double> gauss;
    std::uniform_real_distribution<double> degrees(0.5, 179.5);
    for (int k = 0; k < 300; ++k) {
        double n[3] = {gauss(rng), gauss(rng), gauss(rng)};
        double const l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (double& c : n)
            c /= l;
        check(n, degrees(rng));
        check(n, 180.0);
    }
    double const s = std::sqrt(0.5);
    // At 180 degrees the matrix is symmetric and holds only products of the axis components, so
    // their relative signs must come from those. For (s, -s, 0) element (0, 1) is 2 * s * -s = -1.
    // The zero components check that the reading copes when some products vanish.
    double const axes[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {s, s, 0}, {s, -s, 0}, {0, -s, s}, {-s, 0, s}};
    for (auto const& n : axes) {
        check(n, 180.0);
        check(n, 90.0);
    }

    // Odd starting values show that both outputs are written: without a turn the angle is 0 and
    // the axis the zero vector.
    Vector3 axis{5, 5, 5};
    float angle = -1;
    Matrix44().GetAxisAngle(&axis, &angle);
    EXPECT_EQ(angle, 0.0f);
    EXPECT_EQ(axis.Length(), 0.0f);
    // A negative turn comes back as a positive angle about the opposite axis.
    Matrix44 minus90;
    minus90.SetRotationDeg(Matrix44::Z, -90);
    minus90.GetAxisAngle(&axis, &angle);
    EXPECT_NEAR(angle, 90.0f, 1e-4);
    EXPECT_NEAR(axis.z, -1.0f, 1e-6);
}

// Just below a half turn the skew part of the matrix is of the size of its
// rounding; the axis must still rebuild the rotation.
TEST(Matrix44, AxisAngleJustBelowAHalfTurnReproducesTheRotation)
{
    std::mt19937 rng(7);
    std::normal_distribution<double> gauss;
    // The skew part is proportional to the sine, which at 179.99999 degrees is 1.7e-7, while
    // floats just below 1 lie 6e-8 apart.
    for (double const deg : {179.99, 179.999, 179.9999, 179.99999}) {
        for (int k = 0; k < 200; ++k) {
            double n[3] = {gauss(rng), gauss(rng), gauss(rng)};
            double const l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            for (double& c : n) {
                c /= l;
            }
            Matrix44 const m = ToMatrix(RefAxisAngle(n, deg));
            Vector3 axis;
            float angle = -1;
            m.GetAxisAngle(&axis, &angle);
            EXPECT_NEAR(angle, deg, 1e-3) << deg;
            Vector3 const expected{float(n[0]), float(n[1]), float(n[2])};
            // The sign is ignored here, but the rebuild below still notices a wrong one where it
            // matters: at 179.99 the turns about n and -n differ by 0.02 degrees, or 3.5e-4, far
            // above 2e-6. ASSERT ends the test at the first bad axis instead of reporting up to
            // 800.
            ASSERT_NEAR(std::fabs(Vector3::Dot(axis, expected)), 1.0, 1e-6) << deg;
            Matrix44 rebuilt;
            rebuilt.RotateAxisAngle(axis, angle);
            ASSERT_TRUE(rebuilt.Equals(m, 2e-6f)) << rebuilt.ToString() << m.ToString() << deg;
        }
    }
}

TEST(Matrix44, RotateAxisAngleTurnsAboutBaseAxisAfterPresentOrientation)
{
    Matrix44 m;
    m.SetRotationABCDeg(0, 0, 90); // about x first
    m.SetTranslation(1, 2, 3);
    // The length 2 shows that the axis need not be normalised. The position stays in place;
    // turning it as well would give (-2, 1, 3).
    m.RotateAxisAngle(Vector3{0, 0, 2}, 90); // then about base z
    ExpectRotationNear(m, Mul(Rz(90), Rx(90)), 1e-6);
    EXPECT_EQ(m.GetTranslation().x, 1.0f);
}

// Turns of a few hundred-thousandths of a degree, as a slowly turning path
// makes each cycle, are applied, not dropped; only an exact zero is no turn.
TEST(Matrix44, RotateAxisAngleAppliesTinyTurns)
{
    for (float const deg : {5e-5f, 1e-5f, -3e-5f, 9.9e-5f}) {
        SCOPED_TRACE(deg);
        Matrix44 m;
        m.RotateAxisAngle(Vector3{0, 0, 1}, deg);
        double const s = std::sin(static_cast<double>(deg) * 3.14159265358979323846 / 180.0);
        // The tolerance is relative because the values are tiny: for 1e-5 degrees the sine is
        // 1.7e-7, and a fixed limit of 1e-6 would also accept a dropped turn.
        EXPECT_NEAR(m(1, 0), s, 1e-3 * std::fabs(s));
        EXPECT_NEAR(m(0, 1), -s, 1e-3 * std::fabs(s));
    }
    Matrix44 m;
    m.RotateAxisAngle(Vector3{0, 0, 1}, 0.0f);
    EXPECT_TRUE(m.Equals(Matrix44(), 0.0f));
    // No axis and a turn at the rounding of an angle: nothing to turn.
    m.RotateAxisAngle(Vector3{0, 0, 0}, 1e-6f);
    EXPECT_TRUE(m.Equals(Matrix44(), 0.0f));
    // With the same zero axis the size of the angle decides: 0.000001 degrees is ignored, one
    // degree is refused.
    EXPECT_THROW(m.RotateAxisAngle(Vector3{0, 0, 0}, 1.0f), std::invalid_argument);
}

// Each of the first three rows states an equation: column 0 times x plus column 1 times y equals
// column 2. Row (2, 4, 10) with (1, -1, -1) gives x = 1, y = 2. A row that contradicts the others
// makes the call fail, and an unknown that occurs nowhere is returned as 0.
TEST(Matrix44, SolveLinear2)
{
    struct Case {
        float rows[3][3];
        bool ok;
        float x, y;
    } const cases[] = {
        {{{1, 0, 2}, {0, 1, 3}, {1, 1, 5}}, true, 2, 3},
        {{{0, 1, 2}, {0, 2, 4.5f}, {0, 0, 0}}, false, 0, 0}, // 2 and 2.25 disagree
        {{{0, 1, 2}, {0, 2, 4}, {0, 0, 0}}, true, 0, 2},     // x does not occur
        {{{2, 0, 3}, {0, 0, 0}, {4, 0, 6}}, true, 1.5f, 0},  // y does not occur
        {{{2, 0, 3}, {0, 0, 0}, {4, 0, 7}}, false, 0, 0},
        {{{0, 0, 0}, {0, 0, 1}, {0, 0, 0}}, false, 0, 0}, // nothing occurs
        {{{2, 4, 10}, {1, -1, -1}, {0, 0, 0}}, true, 1, 2},
        {{{0, 3, 6}, {2, 1, 4}, {0, 0, 0}}, true, 1, 2}, // pivot row is not the first
    };
    for (Case const& k : cases) {
        Matrix44 m;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                m(i, j) = k.rows[i][j];
        // Starts at 9 so that the zeros expected after a failure, and in z each time, prove that
        // the call wrote them.
        Vector3 out{9, 9, 9};
        EXPECT_EQ(m.SolveLinear2(out), k.ok) << m.ToString();
        EXPECT_NEAR(out.x, k.x, 1e-5);
        EXPECT_NEAR(out.y, k.y, 1e-5);
        EXPECT_EQ(out.z, 0.0f);
    }
}

TEST(Matrix44, SuccessPathsAllocateNothing)
{
    Matrix44 a, b;
    a.SetRotationABCDeg(10, 20, 30);
    // A half turn, so that the axis reading further down runs on this special case as well as on
    // the general one.
    b.SetRotationDeg(Matrix44::Y, 180);
    b.SetTranslation(Vector3{1, 2, 3});
    Matrix44 solve(Vector3{1, 0, 1}, Vector3{0, 1, 1}, Vector3{2, 3, 5}, Vector3{});
    Vector3 x{1, 2, 3}, up{0, 0, 1}, out, axis;
    float A, B, C, angle;
    Vector3 p{1, 2, 3}, q{0, 1, 0}, r{0, 0, 1};

    // Inputs and outputs are all set up before this count. No check stands between the two counts,
    // because reporting may allocate; results wait in local variables instead.
    long const before = Corvane::Test::Allocations();
    Matrix44 c = a * b;
    Vector3 v = c * Vector3{1, 2, 3};
    Matrix44 inv = c.Inverse();
    c.GetABCDeg(&A, &B, &C);
    c.SetRotationABCDeg(A, B, C);
    c.GetAxisAngle(&axis, &angle);
    b.GetAxisAngle(&axis, &angle);
    c.RotateAxisAngle(axis, angle);
    c.Normalize();
    c.Transpose();
    bool const equal = c.Equals(inv, 1e-3f);
    bool const solved = solve.SolveLinear2(out);
    float const cosine = Vector3::Cos(p, q) + Vector3::Angle(q, r);
    Vector3::CreateCoordSystem(x, up, out);
    Vector3::GramSchmidt(p, q, r);
    v.RotateXDeg(10);
    v.RotateZRad(1);
    std::optional<Vector3> const n = (v * 2.0 - v / 2.0f).Normalized();
    float const element = inv(1, 2);
    long const after = Corvane::Test::Allocations();

    EXPECT_EQ(after - before, 0);
    // The counter does see allocations: a text allocates.
    EXPECT_GT(c.ToString().size(), 0u);
    EXPECT_GT(Corvane::Test::Allocations(), after);
    EXPECT_TRUE(solved);
    EXPECT_TRUE(n.has_value());
    EXPECT_FALSE(equal && cosine < 0 && element > 1e9f); // keeps the results alive
}

} // namespace
} // namespace Corvane::DataTypes
