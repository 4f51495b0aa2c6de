#include "foundation/UserFrame.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>

namespace Corvane::DataTypes {
namespace {

void ExpectVectorNear(Vector3 const& v, Vector3 const& e, float tol)
{
    EXPECT_NEAR(v.x, e.x, tol);
    EXPECT_NEAR(v.y, e.y, tol);
    EXPECT_NEAR(v.z, e.z, tol);
}

// Rotation part within 1e-5, translation within 1e-3 mm: single precision
// at distances of a metre.
void ExpectIdentity(Matrix44 const& m)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(m(i, j), i == j ? 1.0f : 0.0f, j == 3 ? 1e-3 : 1e-5) << i << "," << j;
}

TEST(UserFrame, IdentityFrame)
{
    UserFrame const frame({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    EXPECT_TRUE(frame.GetMatrixBaseToUser().Equals(Matrix44(), 0));
    EXPECT_TRUE(frame.GetMatrixUserToBase().Equals(Matrix44(), 0));
    ExpectVectorNear(frame.PointB(), {1, 0, 0}, 0);
}

TEST(UserFrame, FrameTurnedAboutZ)
{
    Vector3 const a{100, 0, 0};
    UserFrame const frame(a, {100, 50, 0}, {0, 0, 0});
    // x along base y, y along base -x, z along base z.
    Matrix44 const expected(Vector3{0, 1, 0}, Vector3{-1, 0, 0}, Vector3{0, 0, 1}, a);
    EXPECT_TRUE(frame.GetMatrixUserToBase().Equals(expected, 1e-6f));
    ExpectVectorNear(frame.TransformPointBaseToUser({100, 10, 5}), {10, 0, 5}, 1e-5f);
    ExpectVectorNear(frame.TransformPointUserToBase({10, 0, 5}), {100, 10, 5}, 1e-5f);

    Vector3 position, abc;
    frame.GetPose(frame.GetMatrixUserToBase(), position, abc);
    ExpectVectorNear(position, {0, 0, 0}, 1e-5f);
    ExpectVectorNear(abc, {0, 0, 0}, 1e-4f);

    frame.GetInversePose(Matrix44(), position, abc);
    ExpectVectorNear(position, a, 1e-5f);
    ExpectVectorNear(abc, {90, 0, 0}, 1e-4f);

    // A tool pose 10 mm along base y, turned by 90 degrees about base z, is at
    // (10, 0, 0) in the frame with no turn left.
    Matrix44 base;
    base.SetRotationABCDeg(90, 0, 0);
    base.SetTranslation(100, 10, 0);
    frame.GetPose(base, position, abc);
    ExpectVectorNear(position, {10, 0, 0}, 1e-5f);
    ExpectVectorNear(abc, {0, 0, 0}, 1e-4f);
}

TEST(UserFrame, RandomFramesAreRightHandedAndInvertible)
{
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> pos(-1000, 1000);
    for (int n = 0; n < 200; ++n) {
        Vector3 const a{pos(rng), pos(rng), pos(rng)}, b{pos(rng), pos(rng), pos(rng)}, c{pos(rng), pos(rng), pos(rng)};
        if (Vector3::Cos(b - a, c - a) > 0.99f) {
            continue;
        }
        UserFrame const frame(a, b, c);
        Matrix44 const& toBase = frame.GetMatrixUserToBase();
        ExpectIdentity(frame.GetMatrixBaseToUser() * toBase);
        ExpectIdentity(toBase * frame.GetMatrixBaseToUser());
        Vector3 const x{toBase(0, 0), toBase(1, 0), toBase(2, 0)};
        Vector3 const y{toBase(0, 1), toBase(1, 1), toBase(2, 1)};
        Vector3 const z{toBase(0, 2), toBase(1, 2), toBase(2, 2)};
        ExpectVectorNear(Vector3::Cross(x, y), z, 1e-5f);
        EXPECT_NEAR(Vector3::Dot(x, y), 0, 1e-5);
        // A is the origin, B on the positive x axis, C in the xy plane at positive y.
        ExpectVectorNear(frame.TransformPointBaseToUser(a), {0, 0, 0}, 1e-2f);
        Vector3 const bUser = frame.TransformPointBaseToUser(b);
        EXPECT_NEAR(bUser.x, (b - a).Length(), 1e-2);
        EXPECT_NEAR(bUser.y, 0, 1e-2);
        EXPECT_NEAR(bUser.z, 0, 1e-2);
        Vector3 const cUser = frame.TransformPointBaseToUser(c);
        EXPECT_GT(cUser.y, 0.0f);
        EXPECT_NEAR(cUser.z, 0, 1e-2);
        Vector3 const p{pos(rng), pos(rng), pos(rng)};
        ExpectVectorNear(frame.TransformPointUserToBase(frame.TransformPointBaseToUser(p)), p, 1e-2f);
    }
}

TEST(UserFrame, PointsThatSpanNoPlaneThrow)
{
    struct Case {
        Vector3 a, b, c;
    } const cases[] = {
        {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}},     // C on the line through A and B
        {{0, 0, 0}, {10, 0, 0}, {-20, 0, 0}},    // on the line, behind A
        {{5, 5, 5}, {5, 5, 5}, {0, 1, 0}},       // A = B
        {{5, 5, 5}, {6, 5, 5}, {5, 5, 5.00001f}}, // A = C within 1e-4
        {{0, 0, 0}, {10, 0, 0}, {20, 0.00001f, 0}},
    };
    for (Case const& k : cases) {
        try {
            UserFrame const frame(k.a, k.b, k.c);
            ADD_FAILURE() << "no exception for " << k.a.ToString() << k.b.ToString() << k.c.ToString();
        } catch (std::runtime_error const& e) {
            EXPECT_EQ(std::string(e.what()), "Matrix inversion: determinant is zero");
        }
    }
}

} // namespace
} // namespace Corvane::DataTypes
