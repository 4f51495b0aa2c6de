/*
 * Checks the arc computed from a start, a helper and an end point, or from these points and a
 * signed sweep in degrees. Known centres, radii, normals and sweeps are compared first; then
 * positions and tangents are sampled along the arc and held against the geometry itself.
 * Definitions that give no usable circle must throw std::runtime_error with a fixed text, and very
 * flat arcs show on which side of that border they fall.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "programs/CircleParameters.h"

using namespace Corvane;
using DataTypes::Vector3;
using Programs::CircleParameters;

namespace {

constexpr double kPi = 3.141592653589793;

// Compares by component. Unit vectors are checked with tighter tolerances than positions, which
// carry the rounding of larger float coordinates.
void ExpectNear(Vector3 const& actual, Vector3 const& expected, float tol = 1e-3f)
{
    EXPECT_NEAR(actual.x, expected.x, tol);
    EXPECT_NEAR(actual.y, expected.y, tol);
    EXPECT_NEAR(actual.z, expected.z, tol);
}

} // namespace

TEST(CircleParameters, ThroughThreePoints)
{
    struct Case {
        char const* what;
        Vector3 p1, p2, p3;
        Vector3 center;
        double radius;
        Vector3 normal;
        double angle;
    };
    // The normal points against the right-hand rule: an arc running counter-clockwise seen from +z
    // has the normal (0, 0, -1), and the clockwise "small" one has (0, 0, 1). The helper decides
    // which way round the arc goes: in "three quarters" the path from (100, 0, 0) to (0, -100, 0)
    // leads over (0, 100, 0) and sweeps 270 degrees, not the shorter 90.
    Case const cases[] = {
        {"half circle", {100, 0, 0}, {0, 100, 0}, {-100, 0, 0}, {0, 0, 0}, 100.0, {0, 0, -1}, kPi},
        {"three quarters", {100, 0, 0}, {0, 100, 0}, {0, -100, 0}, {0, 0, 0}, 100.0, {0, 0, -1}, 1.5 * kPi},
        {"small", {0, 0, 0}, {10, 10, 0}, {20, 0, 0}, {10, 0, 0}, 10.0, {0, 0, 1}, kPi},
        {"quarter in a tilted plane", {0, 0, 50}, {0, 35.355339f, 35.355339f}, {0, 50, 0}, {0, 0, 0}, 50.0,
         {1, 0, 0}, kPi / 2.0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        CircleParameters const circle(c.p1, c.p2, c.p3);
        ExpectNear(circle.GetCenter(), c.center);
        EXPECT_NEAR(circle.GetRadius(), c.radius, 1e-3);
        ExpectNear(circle.GetNormal(), c.normal, 1e-5f);
        EXPECT_NEAR(circle.GetAngle(), c.angle, 1e-3);
        ExpectNear(circle.CalculatePosition(0.0), c.p1);
        ExpectNear(circle.CalculatePosition(circle.GetAngle()), c.p3, 2e-3f);

        // Every point lies on the circle in its plane, and the tangent is
        // the normalised derivative of the position.
        for (double a = 0.0; a <= circle.GetAngle(); a += 0.25) {
            // A distance from the centre equal to the radius and no component along the normal
            // together place the point on the circle.
            Vector3 const p = circle.CalculatePosition(a);
            EXPECT_NEAR((p - circle.GetCenter()).Length(), c.radius, 1e-3);
            EXPECT_NEAR(Vector3::Dot(p - circle.GetCenter(), circle.GetNormal()), 0.0f, 1e-3f);
            Vector3 const ahead = circle.CalculatePosition(a + 1e-3);
            Vector3 const behind = circle.CalculatePosition(a - 1e-3);
            // The central difference spans 2e-3 rad, which is 0.2 on a radius of 100: short enough
            // to follow the tangent, long enough to stand clear of float rounding. At a = 0 it
            // samples slightly before the start, so positions outside the sweep must be computable
            // too.
            Vector3 const numeric = *((ahead - behind).Normalized());
            ExpectNear(circle.CalculateDirection(a), numeric, 2e-3f);
        }
    }
    CircleParameters const half({100, 0, 0}, {0, 100, 0}, {-100, 0, 0});
    ExpectNear(half.CalculatePosition(kPi / 2.0), {0, 100, 0});
    ExpectNear(half.CalculateDirection(0.0), {0, 1, 0}, 1e-6f);
}

TEST(CircleParameters, ByAngle)
{
    // Forwards through the helper point, and backwards away from it.
    CircleParameters const forwards({100, 0, 0}, {0, 100, 0}, {-100, 0, 0}, 90.0, 0.0);
    // The third point helps to define the circle but no longer ends the arc: 90 degrees stop at
    // the helper point instead of at (-100, 0, 0).
    EXPECT_NEAR(forwards.GetAngle(), kPi / 2.0, 1e-9);
    ExpectNear(forwards.CalculatePosition(forwards.GetAngle()), {0, 100, 0});

    CircleParameters const backwards({100, 0, 0}, {0, 100, 0}, {-100, 0, 0}, -90.0, 0.0);
    // A backward arc keeps its negative sweep, so whoever steps along it has to count down from 0.
    EXPECT_NEAR(backwards.GetAngle(), -kPi / 2.0, 1e-9);
    ExpectNear(backwards.CalculatePosition(backwards.GetAngle()), {0, -100, 0});
    // The tangents point the way the arc runs: downwards in y.
    ExpectNear(backwards.CalculateDirection(0.0), {0, -1, 0}, 1e-6f);
    ExpectNear(backwards.CalculateDirection(-kPi / 2.0), {-1, 0, 0}, 1e-6f);

    // Beyond a full turn the angle is used as it is.
    CircleParameters const twice({100, 0, 0}, {0, 100, 0}, {-100, 0, 0}, 720.0, 0.0);
    EXPECT_NEAR(twice.GetAngle(), 4.0 * kPi, 1e-9);
}

TEST(CircleParameters, DegenerateDefinitionsAreRefused)
{
    float const nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        char const* what;
        Vector3 p1, p2, p3;
        double angleDeg; // 0: three-point form
        char const* text;
    };
    // Three points cannot describe a full circle: with the end equal to the start the plane is
    // undetermined, so this is refused like points in line.
    Case const cases[] = {
        {"helper on the line", {0, 0, 0}, {5, 0, 0}, {10, 0, 0}, 0.0,
         "CommandCircular: Invalid definition of circle, points are in line"},
        {"end equals start", {0, 0, 0}, {5, 5, 0}, {0, 0, 0}, 0.0,
         "CommandCircular: Invalid definition of circle, points are in line"},
        {"all equal", {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, 0.0,
         "CommandCircular: Invalid definition of circle, points are in line"},
        {"angle too small", {100, 0, 0}, {0, 100, 0}, {-100, 0, 0}, 0.05,
         "CommandCircular: Invalid definition of circle, target angle is 0"},
        {"point not a number", {nan, 0, 0}, {0, 100, 0}, {-100, 0, 0}, 0.0,
         "CommandCircular: Invalid definition of circle, point is not a number"},
        {"angle not a number", {100, 0, 0}, {0, 100, 0}, {-100, 0, 0}, std::nan(""),
         "CommandCircular: Invalid definition of circle, target angle is not a number"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            // An angle of 0 selects the three-point constructor, so this table cannot test a sweep
            // of exactly 0. NaN is unequal to 0.0, so that row does reach the constructor with the
            // angle.
            if (c.angleDeg == 0.0) {
                CircleParameters const circle(c.p1, c.p2, c.p3);
            } else {
                CircleParameters const circle(c.p1, c.p2, c.p3, c.angleDeg, 0.0);
            }
            ADD_FAILURE() << "no exception";
        } catch (std::runtime_error const& e) {
            EXPECT_EQ(std::string(e.what()), c.text);
        }
    }
}

// A 1000 mm chord with its middle point lifted by the sagitta: the arc ends
// exactly on P3, and arcs too flat to tell from a line are refused.
TEST(CircleParameters, NearlyStraightArcs)
{
    struct Case {
        double sagitta;
        bool accepted;
    };
    Case const cases[] = {{1.0, true}, {0.1, false}, {0.01, false}};
    Vector3 const p1{-200, 300, 400};
    // The offset (600, 800, 0) has length 1000, which the radius formula below uses as the chord.
    Vector3 const p3 = p1 + Vector3{600, 800, 0};
    Vector3 const lift{0, 0, 1}; // perpendicular to the chord
    for (Case const& c : cases) {
        SCOPED_TRACE(c.sagitta);
        Vector3 const p2 = (p1 + p3) / 2.0f + lift * c.sagitta;
        if (!c.accepted) {
            try {
                CircleParameters const circle(p1, p2, p3);
                ADD_FAILURE() << "accepted";
            } catch (std::runtime_error const& e) {
                EXPECT_STREQ(e.what(), "CommandCircular: Invalid definition of circle, points are in line");
            }
            continue;
        }
        CircleParameters const circle(p1, p2, p3);
        // For chord c and sagitta s the radius is c * c / (8 * s) + s / 2. A sagitta of 1 gives
        // 125000.5 and a sweep of about 0.008 rad.
        double const radius = 1000.0 * 1000.0 / (8.0 * c.sagitta) + c.sagitta / 2.0;
        EXPECT_NEAR(circle.GetRadius(), radius, 1e-3 * radius);
        EXPECT_NEAR(circle.GetAngle(), 2.0 * std::asin(500.0 / radius), 1e-6);
        Vector3 const end = circle.CalculatePosition(circle.GetAngle());
        // Compared without tolerance: at the full sweep the given end point must come back
        // unchanged. Recomputing it from so large a radius could miss it by a rounding error.
        EXPECT_EQ(end.x, p3.x);
        EXPECT_EQ(end.y, p3.y);
        EXPECT_EQ(end.z, p3.z);
        ExpectNear(circle.CalculatePosition(circle.GetAngle() / 2.0), p2, 0.01f);
        // Just before the full sweep the position is checked against the end point as well, so
        // that the exact end value causes no jump.
        ExpectNear(circle.CalculatePosition(circle.GetAngle() * (1.0 - 1e-9)), p3, 0.01f);
    }
}
