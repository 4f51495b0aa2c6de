/*
 * Checks vector arithmetic, angles, rotations and the building of perpendicular axes against
 * values worked out by hand, and orthonormalisation against random input as well. One helper
 * compares components within a tolerance, the other expects an exception of a given type with an
 * exact text. Several operations change their arguments in place, so the tests copy the input
 * first wherever they still need it.
 */
#include "foundation/Vector3.h"
#include "foundation/VectorN.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>

namespace Corvane::DataTypes {
namespace {

constexpr double PI = 3.14159265358979323846;

// The caller names E, while F is deduced. An exception of another type is not caught here and
// leaves the helper, so the test fails on a wrong type as well as on a wrong text.
template <typename E, typename F> void Vector3ExpectThrowText(F&& f, std::string const& text)
{
    try {
        f();
        ADD_FAILURE() << "expected exception: " << text;
    } catch (E const& e) {
        EXPECT_EQ(std::string(e.what()), text);
    }
}

// With tol 0 the components must be equal, though 0 and -0 still match.
void Vector3ExpectNear(Vector3 const& v, Vector3 const& e, float tol)
{
    EXPECT_NEAR(v.x, e.x, tol);
    EXPECT_NEAR(v.y, e.y, tol);
    EXPECT_NEAR(v.z, e.z, tol);
}

TEST(Vector3, ArithmeticAndComponentAccess)
{
    Vector3 v{};
    EXPECT_EQ(v.x + v.y + v.z, 0.0f);
    Vector3 const a{1, 2, 3}, b{4, 5, 6};
    Vector3ExpectNear(a + b, {5, 7, 9}, 0);
    Vector3ExpectNear(a - b, {-3, -3, -3}, 0);
    Vector3ExpectNear(Vector3::Cross(a, b), {-3, 6, -3}, 0);
    EXPECT_EQ(Vector3::Dot(a, b), 32.0f);
    Vector3ExpectNear(a * 2.0f, {2, 4, 6}, 0);
    Vector3ExpectNear(a / 4.0, {0.25f, 0.5f, 0.75f}, 0);
    // The double versions compute in double and round once.
    EXPECT_EQ((Vector3{1, 0, 0} / 3.0).x, static_cast<float>(1.0 / 3.0));

    v = a;
    v[2u] = 7;
    EXPECT_EQ(v.z, 7.0f);
    EXPECT_EQ(static_cast<Vector3 const&>(v)[0u], 1.0f);
    Vector3ExpectThrowText<std::out_of_range>([&] { v[3u] = 1; }, "vector component out of range");
    // -1 becomes the largest unsigned value, so the range check has to cover far more than the
    // first index past the end.
    Vector3ExpectThrowText<std::out_of_range>([&] { (void)static_cast<Vector3 const&>(v)[static_cast<unsigned>(-1)]; },
                                              "vector component out of range");
    // 1.25 is exact in binary and lies halfway between 1.2 and 1.3; the tie goes to the even
    // digit, hence 1.2.
    EXPECT_EQ(Vector3({1.25f, -2, 1000}).ToString(), "(1.2, -2.0, 1000.0)");
}

TEST(Vector3, NormalizedCosAngle)
{
    // Not zero, yet too short to give a reliable direction, so the result is empty just as for the
    // zero vector.
    EXPECT_FALSE((Vector3{0.00005f, 0, 0}.Normalized().has_value()));
    EXPECT_FALSE((Vector3{}.Normalized().has_value()));
    Vector3ExpectNear(*Vector3{3, 0, 4}.Normalized(), {0.6f, 0, 0.8f}, 1e-7f);

    EXPECT_NEAR(Vector3::Cos({1, 0, 0}, {-2, 2, 0}), std::sqrt(0.5), 1e-6);
    EXPECT_EQ(Vector3::Cos({1, 0, 0}, {0, 0, 0}), 0.0f);
    EXPECT_NEAR(Vector3::Angle({1, 0, 0}, {0, 1, 0}), PI / 2, 1e-6);
    // Slightly more than 1 from rounding is clamped instead of giving NaN.
    EXPECT_EQ(Vector3::Angle({1.0000001f, 0, 0}, {1.0000001f, 0, 0}), 0.0f);
    EXPECT_NEAR(Vector3::Angle({1, 0, 0}, {-1, 0, 0}), PI, 1e-6);
}

TEST(Vector3, RotationsAreRightHanded)
{
    // The member pointer lets one table drive the degree and radian versions for all three axes.
    // For example, -90 degrees about z maps (x, y) to (y, -x), so (1, 2, 3) becomes (2, -1, 3).
    struct Case {
        void (Vector3::*rotate)(float);
        float angle;
        Vector3 in, out;
    } const cases[] = {
        {&Vector3::RotateXDeg, 90, {0, 1, 0}, {0, 0, 1}},  {&Vector3::RotateYDeg, 90, {0, 0, 1}, {1, 0, 0}},
        {&Vector3::RotateZDeg, 90, {1, 0, 0}, {0, 1, 0}},  {&Vector3::RotateZDeg, -90, {1, 2, 3}, {2, -1, 3}},
        {&Vector3::RotateXRad, float(PI), {1, 2, 3}, {1, -2, -3}}, {&Vector3::RotateYRad, float(PI / 2), {1, 0, 0}, {0, 0, -1}},
        {&Vector3::RotateZRad, float(PI / 2), {0, 1, 5}, {-1, 0, 5}},
    };
    for (Case const& k : cases) {
        // The rotation works in place and the table is const, so each case turns a copy.
        Vector3 v = k.in;
        (v.*k.rotate)(k.angle);
        Vector3ExpectNear(v, k.out, 1e-6f);
    }
}

TEST(Vector3, CreateCoordSystem)
{
    // The 9s in out show that it is purely a result, while x and up are both input and output. The
    // return value is the angle between x and up in degrees.
    Vector3 x{2, 0, 0}, up{0, 0, 3}, out{9, 9, 9};
    EXPECT_NEAR(Vector3::CreateCoordSystem(x, up, out), 90.0f, 1e-4);
    Vector3ExpectNear(x, {1, 0, 0}, 0);
    Vector3ExpectNear(out, {0, 1, 0}, 0);
    Vector3ExpectNear(up, {0, 0, 1}, 0);

    // Up within 5 degrees of x: the base x axis is used and the frame collapses.
    x = {1, 0, 0};
    // About 0.6 degrees from x. The substitute axis (1, 0, 0) is x itself, so the cross product is
    // zero.
    up = {1, 0.01f, 0};
    Vector3::CreateCoordSystem(x, up, out);
    Vector3ExpectNear(out, {0, 0, 0}, 0);
    // Nearly opposite counts as close as well; x along y gives a proper frame.
    x = {0, 5, 0};
    // About 179 degrees from x, so (1, 0, 0) replaces up: crossed with (0, 1, 0) it gives out =
    // (0, 0, 1), and x cross out gives up = (1, 0, 0).
    up = {0, -1, 0.02f};
    Vector3::CreateCoordSystem(x, up, out);
    Vector3ExpectNear(x, {0, 1, 0}, 0);
    Vector3ExpectNear(out, {0, 0, 1}, 1e-7f);
    Vector3ExpectNear(up, {1, 0, 0}, 1e-7f);

    // Not perpendicular: out and up keep the sine's length.
    x = {1, 0, 0};
    // 45 degrees apart, so the cross product of the unit vectors has length sin 45 = 0.707 and is
    // not scaled back to 1.
    up = {1, 0, 1};
    Vector3::CreateCoordSystem(x, up, out);
    EXPECT_NEAR(out.Length(), std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(up.Length(), std::sqrt(0.5), 1e-6);

    Vector3 zero{}, keep{1, 2, 3}, third{7, 7, 7};
    Vector3ExpectThrowText<std::invalid_argument>([&] { Vector3::CreateCoordSystem(zero, keep, third); },
                                                  "could not create coordinate system, vector x is 0");
    Vector3ExpectThrowText<std::invalid_argument>([&] { Vector3::CreateCoordSystem(keep, zero, third); },
                                                  "could not create coordinate system, vector up is 0");
    // Both arguments must be checked before either is normalised, or keep would have changed in
    // the call where it was x and up was zero.
    Vector3ExpectNear(keep, {1, 2, 3}, 0);
    Vector3ExpectNear(third, {7, 7, 7}, 0);
}

TEST(Vector3, GramSchmidtOrthonormalises)
{
    // The fixed seed makes every run use the same vectors, so a failure can be repeated.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> value(-100, 100);
    for (int n = 0; n < 200; ++n) {
        Vector3 a{value(rng), value(rng), value(rng)}, b{value(rng), value(rng), value(rng)},
            c{value(rng), value(rng), value(rng)};
        // GramSchmidt overwrites its arguments; the originals are needed below to compare
        // directions.
        Vector3 const a0 = a, c0 = c;
        Vector3::GramSchmidt(a, b, c);
        EXPECT_NEAR(a.Length(), 1, 1e-5);
        EXPECT_NEAR(b.Length(), 1, 1e-5);
        EXPECT_NEAR(c.Length(), 1, 1e-3); // c's projections come from the given c
        EXPECT_NEAR(Vector3::Dot(a, b), 0, 1e-5);
        EXPECT_NEAR(Vector3::Cos(a, a0), 1, 1e-5);
        // c keeps its side of the a-b plane.
        EXPECT_GE(Vector3::Dot(c, c0), 0.0f);
    }
    Vector3 a{1, 0, 0}, b{2, 0, 0}, c{0, 0, 1};
    Vector3::GramSchmidt(a, b, c); // b lies along a: nothing left of it
    // The remainder of b is 2 - 2 * 1 = 0, and it must stay zero instead of turning into NaN
    // through a division by its length.
    Vector3ExpectNear(b, {0, 0, 0}, 0);
    Vector3ExpectNear(c, {0, 0, 1}, 0);
}

TEST(VectorN, ElementWiseOperations)
{
    // Halves and small whole numbers are exact in float, so the expected results carry no
    // rounding.
    VectorN const a{1, 2, 3}, b{0.5f, 0.5f, 0.5f};
    EXPECT_EQ(a + b, (VectorN{1.5f, 2.5f, 3.5f}));
    EXPECT_EQ(a - b, (VectorN{0.5f, 1.5f, 2.5f}));
    EXPECT_EQ(-a, (VectorN{-1, -2, -3}));
    EXPECT_EQ(a * 2.0f, (VectorN{2, 4, 6}));
    EXPECT_EQ(a / 2.0, (VectorN{0.5f, 1, 1.5f}));
    VectorN c = a;
    c += b;
    c -= a;
    EXPECT_EQ(c, b);
    c = c; // self-assignment keeps the elements
    EXPECT_EQ(c, b);
    // Parentheses give the number of elements, all zero; braces list the elements themselves.
    EXPECT_EQ(VectorN(3), (VectorN{0, 0, 0}));

    VectorN const four{1, 2, 3, 4};
    Vector3ExpectThrowText<std::invalid_argument>([&] { (void)(a + four); },
                                                  "tried to add VectorN with different sizes");
    Vector3ExpectThrowText<std::invalid_argument>([&] { c += four; }, "tried to add VectorN with different sizes");
    Vector3ExpectThrowText<std::invalid_argument>([&] { (void)(a - four); },
                                                  "tried to subtract VectorN with different sizes");
    Vector3ExpectThrowText<std::invalid_argument>([&] { c -= four; }, "tried to subtract VectorN with different sizes");
    // The failed += and -= must leave the left side as it was.
    EXPECT_EQ(c, b);
}

TEST(VectorN, MagnitudeNormalizeToString)
{
    VectorN v{3, 4};
    EXPECT_EQ(v.Magnitude(), 5.0);
    EXPECT_EQ(v.MagnitudeQ(), 25.0);
    v.Normalize();
    EXPECT_EQ(v, (VectorN{0.6f, 0.8f}));
    // Neither has a length to divide by, so Normalize must leave them unchanged.
    VectorN zero(4), empty;
    zero.Normalize();
    empty.Normalize();
    EXPECT_EQ(zero, VectorN(4));
    EXPECT_EQ(empty.Size(), 0u);
    EXPECT_EQ(empty.Magnitude(), 0.0);

    // The argument is the number of decimals.
    EXPECT_EQ((VectorN{1, 2.5f}).ToString(2), "(1.00, 2.50)");
    EXPECT_EQ((VectorN{-1}).ToString(0), "(-1)");
    EXPECT_EQ(empty.ToString(3), "()");
}

} // namespace
} // namespace Corvane::DataTypes
