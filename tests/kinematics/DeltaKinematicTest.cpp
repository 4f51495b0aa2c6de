#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/Matrix44.h"
#include "kinematics/KinematicException.h"
#include "kinematics/KinematicTestSupport.h"
#include "kinematics/RobotKinematicDelta.h"
#include "kinematics/RobotKinematicDelta2Linear.h"
#include "kinematics/RobotKinematicDeltaLinear.h"
#include "support/TempDir.h"

using namespace Corvane;
using namespace Corvane::Kinematic;
using namespace Corvane::Test;
using DataTypes::Matrix44;
using DataTypes::Vector3;

namespace {

// Serious failures reported by the kinematics under test.
FailureRecorder const failures;

constexpr double PI = 3.141592653589793;
constexpr double DEG = PI / 180.0;
constexpr float JOINT_TOLERANCE = 0.01F;
constexpr float LENGTH_TOLERANCE = 0.01F;
constexpr float AXIS_TOLERANCE = 2e-5F;

// --- An independent double-precision model of the three delta types ---

struct D3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

D3 operator+(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 operator*(D3 a, double f) { return {a.x * f, a.y * f, a.z * f}; }
double Dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 Cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Norm(D3 a) { return std::sqrt(Dot(a, a)); }
D3 TurnZ(D3 a, double degrees)
{
    double const c = std::cos(degrees * DEG);
    double const s = std::sin(degrees * DEG);
    return {c * a.x - s * a.y, s * a.x + c * a.y, a.z};
}

struct Meeting {
    bool meet = false;
    D3 low;
    D3 high;
};

// Common points of three spheres of radius r: the two radical planes
// 2 (ci - c0) . x = |ci|^2 - |c0|^2 meet in a line, whose points at r from c0
// are the answer.
Meeting SpheresMeet(std::array<D3, 3> const& c, double r)
{
    D3 const n1 = (c[1] - c[0]) * 2.0;
    D3 const n2 = (c[2] - c[0]) * 2.0;
    double const d1 = Dot(c[1], c[1]) - Dot(c[0], c[0]);
    double const d2 = Dot(c[2], c[2]) - Dot(c[0], c[0]);
    D3 const u = Cross(n1, n2);
    double const uu = Dot(u, u);
    Meeting m;
    if (uu < 1e-12) {
        return m;
    }
    D3 const x0 = Cross(n2 * d1 - n1 * d2, u) * (1.0 / uu);
    D3 const unit = u * (1.0 / std::sqrt(uu));
    D3 const w = x0 - c[0];
    double const b = Dot(w, unit);
    double const disc = b * b - (Dot(w, w) - r * r);
    if (disc < 0.0) {
        return m;
    }
    D3 const a = x0 + unit * (-b + std::sqrt(disc));
    D3 const e = x0 + unit * (-b - std::sqrt(disc));
    m.meet = true;
    m.low = a.z < e.z ? a : e;
    m.high = a.z < e.z ? e : a;
    return m;
}

::testing::AssertionResult Near(Vector3 const& actual, D3 const& expected, double tolerance)
{
    D3 const a{actual.x, actual.y, actual.z};
    if (Norm(a - expected) <= tolerance) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") != (" << expected.x
                                         << ", " << expected.y << ", " << expected.z << ")";
}

// The first count joints within 0.02 (mm or degrees).
bool SameJointsUpTo(JointArray const& a, JointArray const& b, std::size_t count)
{
    for (std::size_t j = 0; j < count; ++j) {
        if (!(std::fabs(a[j] - b[j]) <= 0.02F)) {
            return false;
        }
    }
    return true;
}

void TurnedTool(RobotKinematic& kin)
{
    kin.tool.tcp.SetRotationABCDeg(25.0, 10.0, -15.0);
    kin.tool.tcp.SetTranslation(8.0F, -12.0F, 45.0F);
    kin.tool.tcpInverse = kin.tool.tcp.Inverse();
}

void AddTrack(RobotKinematic& kin) { kin.AddExternalAxis(TrackE1(0, 40.0)); }

// ===========================================================================
// Rotary delta

// Built-in geometry: motor axes at radius 50, height 20; L1 140, L2 180;
// effector joints 30 out and 10 below the flange point.
struct RotaryModel {
    // Centre, in base coordinates, of the sphere of flange points arm i allows.
    static D3 Centre(int arm, double angle)
    {
        D3 const elbow{50.0 + 140.0 * std::cos(angle * DEG), 0.0, 20.0 + 140.0 * std::sin(angle * DEG)};
        return TurnZ({elbow.x - 30.0, 0.0, elbow.z + 10.0}, -120.0 * arm);
    }
    // Tilt of arm i's lower arm out of its plane at flange point p.
    static double Tilt(int arm, double angle, D3 const& p)
    {
        D3 const seen = TurnZ(p, 120.0 * arm);
        D3 const lowerArm{seen.x + 30.0 - (50.0 + 140.0 * std::cos(angle * DEG)), seen.y,
                          seen.z - 10.0 - (20.0 + 140.0 * std::sin(angle * DEG))};
        return std::asin(std::fabs(lowerArm.y) / Norm(lowerArm)) / DEG;
    }
};

class RotaryDeltaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        failures.Clear();
        TakeLogLines();
        failures.Watch(kin);
        kin.Init("Delta", "Delta", "", 0);
        kin.cycleTimeMs = 4.0;
    }
    RobotKinematicDelta kin;
};

namespace {

// Every joint set, limit checks off: the flange point is the upper common
// point of the three spheres, or the arms cannot meet (28), or a lower arm
// tilts beyond 30 degrees (12, naming the first such arm).
TEST_F(RotaryDeltaTest, ForwardIsTheUpperSphereIntersectionWithinTheLinkageLimit)
{
    std::mt19937 rng(1709);
    std::uniform_real_distribution<double> angle(-90.0, 180.0);
    int solved = 0;
    int apart = 0;
    int tilted = 0;
    for (int i = 0; i < 5000; ++i) {
        std::array<double, 3> const q{angle(rng), angle(rng), angle(rng)};
        JointArray const joints{static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2])};
        Meeting const m = SpheresMeet({RotaryModel::Centre(0, joints[0]), RotaryModel::Centre(1, joints[1]),
                                       RotaryModel::Centre(2, joints[2])},
                                      180.0);
        int expected = 0;
        int firstTilted = -1;
        if (!m.meet) {
            expected = KIN_TRILATERATION;
        } else {
            for (int arm = 0; arm < 3 && firstTilted < 0; ++arm) {
                double const tilt = RotaryModel::Tilt(arm, joints[static_cast<std::size_t>(arm)], m.high);
                if (std::fabs(tilt - 30.0) < 0.01) {
                    firstTilted = 99; // too close to the limit to judge
                } else if (tilt > 30.0) {
                    firstTilted = arm;
                }
            }
            expected = firstTilted >= 0 ? KIN_LINKAGE_LIMITED : 0;
        }
        if (firstTilted == 99) {
            continue;
        }
        int arm = -1;
        int code = 0;
        try {
            kin.SetJoints(joints, false);
        } catch (LinkageLimitedException const& e) {
            code = e.GetErrorCode();
            arm = e.joint;
        } catch (KinematicException const& e) {
            code = e.GetErrorCode();
        }
        ASSERT_EQ(code, expected) << "sample " << i;
        if (code == KIN_LINKAGE_LIMITED) {
            ASSERT_EQ(arm, firstTilted);
            ++tilted;
        } else if (code == KIN_TRILATERATION) {
            ++apart;
        } else {
            ASSERT_TRUE(Near(kin.position.GetTranslation(), m.high, 1e-3)) << "sample " << i;
            ASSERT_LT(kin.Fitness(kin.joints, kin.position.GetTranslation()), 1e-3F);
            ++solved;
        }
    }
    EXPECT_GT(solved, 500);
    EXPECT_GT(apart, 50);
    EXPECT_GT(tilted, 50);
}

// A single call reaches any pose, however far from the last one: all joints
// at 0 give the upper point (0, 0, 112.46) straight after Init; the preset
// start is the pose of 57.18 degrees.
TEST_F(RotaryDeltaTest, AnyJointSetIsReachedInOneCall)
{
    kin.SetJoints({0, 0, 0}, true);
    EXPECT_TRUE(Near(kin.position.GetTranslation(), {0.0, 0.0, 112.46}, 0.01));
    kin.SetJoints({57.18F, 57.18F, 57.18F}, true);
    EXPECT_TRUE(Near(kin.position.GetTranslation(), {0.0, 0.0, 300.0}, 0.05));
    // Arms whose spheres do not meet, even without limit checks.
    EXPECT_EQ(KinematicErrorCode([&] { kin.SetJoints({0, 0, 180}, false); }), KIN_TRILATERATION);
}

// With a turned tool and a linear track the inverse gives the joints back
// when the arms stand at them (each elbow stays on its side), the stored pose
// is the target, and repeated calls keep the tool's orientation (the tool is
// applied once). From elsewhere it may choose the other elbow side, reaching
// the same pose.
TEST_F(RotaryDeltaTest, RoundTripWithToolAndTrack)
{
    TurnedTool(kin);
    AddTrack(kin);
    Matrix44 const toolRotation = [&] {
        Matrix44 r = kin.tool.tcp;
        r.SetTranslation(0.0F, 0.0F, 0.0F);
        return r;
    }();
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> angle(-90.0F, 120.0F);
    std::uniform_real_distribution<float> track(-500.0F, 500.0F);
    RobotKinematicDelta near = kin;
    RobotKinematicDelta far = kin;
    int solved = 0;
    int beyondMargin = 0;
    int illConditioned = 0;
    for (int i = 0; i < 3000; ++i) {
        JointArray const joints{angle(rng), angle(rng), angle(rng), 0, 0, 0, track(rng)};
        if (KinematicErrorCode([&] { kin.SetJoints(joints, true); }) != 0) {
            continue;
        }
        Matrix44 const pose = kin.position;
        kin.SetJoints(joints, true);
        ASSERT_TRUE(SamePose(kin.position, pose, 0.0F, 0.0F)) << "a repeated call moved the pose";
        Matrix44 rotation = pose;
        rotation.SetTranslation(0.0F, 0.0F, 0.0F);
        ASSERT_TRUE(SamePose(rotation, toolRotation, 0.0F, AXIS_TOLERANCE));

        // Ball joints farther than 300 from their motor are refused.
        D3 const flange{(kin.tool.tcpInverse * pose).GetTranslation().x,
                        (kin.tool.tcpInverse * pose).GetTranslation().y - joints[6],
                        (kin.tool.tcpInverse * pose).GetTranslation().z - 40.0};
        bool tooFar = false;
        for (int arm = 0; arm < 3; ++arm) {
            D3 const ball = TurnZ(flange, 120.0 * arm) + D3{30.0, 0.0, -10.0};
            tooFar = tooFar || Norm(ball - D3{50.0, 0.0, 20.0}) > 300.0;
        }
        near.ResetLastJoints(joints);
        JointArray request = joints;
        int const code = KinematicErrorCode([&] { near.SetPosition(pose, request); });
        if (tooFar) {
            ASSERT_EQ(code, KIN_OUT_OF_REACH) << "sample " << i;
            ++beyondMargin;
            continue;
        }
        ASSERT_EQ(code, 0) << "sample " << i;
        JointArray back{};
        near.GetJoints(back);
        ASSERT_TRUE(SamePose(near.position, pose, LENGTH_TOLERANCE, AXIS_TOLERANCE));
        if (!SameJointsUpTo(back, joints, 9)) {
            // Ill-conditioned: the solution must reach the pose as well within rounding.
            kin.SetJoints(back, false);
            ASSERT_TRUE(SamePose(kin.position, pose, 0.005F, AXIS_TOLERANCE)) << "sample " << i;
            ++illConditioned;
        }

        far.ResetLastJoints({0, 0, 0, 0, 0, 0, joints[6]});
        if (KinematicErrorCode([&] { far.SetPosition(pose, request); }) == 0) {
            JointArray other{};
            far.GetJoints(other);
            kin.SetJoints(other, false);
            ASSERT_TRUE(SamePose(kin.position, pose, LENGTH_TOLERANCE, AXIS_TOLERANCE)) << "sample " << i;
        }
        ++solved;
    }
    EXPECT_GT(solved, 500);
    EXPECT_GT(beyondMargin, 10);
    EXPECT_LT(illConditioned, solved / 100);
}

TEST_F(RotaryDeltaTest, ReachBoundNamesTheArm)
{
    // On the Z axis all three ball joints lie 300 (L1 + L2 - 20) from their
    // motor axes at z = 30 + sqrt(300^2 - 20^2); arm 0 is checked first.
    double const atBound = 30.0 + std::sqrt(300.0 * 300.0 - 20.0 * 20.0);
    struct Row {
        Vector3 point;
        int code;
        int arm;
    };
    std::vector<Row> const rows{
        {{0.0F, 0.0F, static_cast<float>(atBound - 0.005)}, 0, -1},
        {{0.0F, 0.0F, static_cast<float>(atBound + 0.01)}, KIN_OUT_OF_REACH, 0},
        // Along arm 0's plane: arm 0 reaches it, arms 1 and 2 lean too far off theirs.
        {{250.0F, 0.0F, 100.0F}, KIN_OUT_OF_REACH, 1},
    };
    for (auto const& row : rows) {
        Matrix44 target;
        target.SetTranslation(row.point);
        JointArray request{};
        int code = 0;
        int arm = -1;
        try {
            kin.SetPosition(target, request);
        } catch (OutOfReachException const& e) {
            code = e.GetErrorCode();
            arm = e.joint;
        }
        EXPECT_EQ(code, row.code) << row.point.z;
        EXPECT_EQ(arm, row.arm);
    }
}

// ===========================================================================
// Linear delta

// The presets: rails from radius 250 at z 600 to radius 50 at z 400, rods
// 400, effector joints 30 out and 20 above the flange point.
struct LinearModel {
    RobotKinematicDeltaLinear const& kin;

    D3 Centre(int rail, double q) const
    {
        D3 const start = TurnZ({kin.radius1, 0.0, kin.mountZ - kin.distZ1}, 120.0 * rail);
        D3 const end = TurnZ({kin.radius2, 0.0, static_cast<double>(kin.mountZ) - kin.distZ1 - kin.distZ2},
                             120.0 * rail);
        D3 const direction = (end - start) * (1.0 / Norm(end - start));
        return start + direction * q - TurnZ({kin.tcpRadius, 0.0, kin.tcpHeight}, 120.0 * rail);
    }
    // Smallest distance between two of the centres.
    double Spread(JointArray const& q) const
    {
        D3 const a = Centre(0, q[0]);
        D3 const b = Centre(1, q[1]);
        D3 const c = Centre(2, q[2]);
        return std::min({Norm(a - b), Norm(b - c), Norm(c - a)});
    }
    Meeting Flange(JointArray const& q) const
    {
        return SpheresMeet({Centre(0, q[0]), Centre(1, q[1]), Centre(2, q[2])}, kin.lengthJoint);
    }
};

class LinearDeltaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        failures.Clear();
        TakeLogLines();
        failures.Watch(kin);
        kin.PrepareKinematic();
        kin.cycleTimeMs = 4.0;
    }
    RobotKinematicDeltaLinear kin;
};

TEST_F(LinearDeltaTest, ThePresetGeometry)
{
    Matrix44 const down({1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {});
    struct Row {
        JointArray joints;
        Vector3 flange;
    };
    std::vector<Row> const rows{
        {{0, 0, 0}, {0.0F, 0.0F, 245.93F}},
        {{50, 50, 50}, {0.0F, 0.0F, 189.81F}},
        {{100, 20, 60}, {-87.15F, 43.46F, 189.59F}},
    };
    for (auto const& row : rows) {
        kin.SetJoints(row.joints, true);
        Matrix44 expected = down;
        expected.SetTranslation(row.flange);
        EXPECT_TRUE(SamePose(kin.position, expected, 0.01F, AXIS_TOLERANCE));
        Matrix44 const pose = kin.position;
        kin.SetJoints({0, 0, 0}, true);
        JointArray request{};
        kin.SetPosition(pose, request);
        for (std::size_t j = 0; j < 3; ++j) {
            EXPECT_NEAR(kin.joints[j], row.joints[j], JOINT_TOLERANCE);
        }
    }
}

// Forward against the independent sphere intersection (limit checks off);
// the inverse of every pose gives a joint set whose forward is that pose,
// the sampled one when it starts there.
TEST_F(LinearDeltaTest, ForwardAndInverseAgreeWithTheSphereIntersection)
{
    TurnedTool(kin);
    AddTrack(kin);
    kin.skipLimitChecks = true;
    LinearModel const model{kin};
    RobotKinematicDeltaLinear other = kin;
    std::mt19937 rng(4242);
    std::uniform_real_distribution<float> along(-300.0F, 1200.0F);
    std::uniform_real_distribution<float> track(-500.0F, 500.0F);
    int solved = 0;
    int apart = 0;
    int another = 0;
    int illConditioned = 0;
    for (int i = 0; i < 5000; ++i) {
        JointArray const joints{along(rng), along(rng), along(rng), 0, 0, 0, track(rng)};
        Meeting const m = model.Flange(joints);
        int const code = KinematicErrorCode([&] { kin.SetJoints(joints, false); });
        if (!m.meet) {
            ASSERT_EQ(code, KIN_TRILATERATION) << "sample " << i;
            ++apart;
            continue;
        }
        ASSERT_EQ(code, 0) << "sample " << i;
        Matrix44 const pose = kin.position;
        Matrix44 flange = kin.tool.tcpInverse * pose;
        D3 const trackShift{0.0, joints[6], 40.0};
        // Nearly touching spheres, or centres close together, magnify the
        // rounding of the rail directions.
        double const tolerance = Norm(m.high - m.low) > 20.0 && model.Spread(joints) > 20.0 ? 2e-3 : 0.05;
        ASSERT_TRUE(Near(flange.GetTranslation(), m.low + trackShift, tolerance)) << "sample " << i;

        JointArray request = joints;
        ASSERT_EQ(KinematicErrorCode([&] { kin.SetPosition(pose, request); }), 0)
            << "sample " << i << " " << joints[0] << " " << joints[1] << " " << joints[2] << " " << m.low.x << " "
            << m.low.y << " " << m.low.z;
        JointArray const solution = kin.joints;
        if (!SameJointsUpTo(solution, joints, 3)) {
            // Near a rod along its rail the joints are ill-conditioned: the
            // solution must then reach the pose as well within rounding.
            kin.SetJoints(solution, false);
            ASSERT_TRUE(SamePose(kin.position, pose, 0.005F, AXIS_TOLERANCE)) << "sample " << i;
            ++illConditioned;
        }
        // From elsewhere: possibly another solution, but one that gives the pose.
        other.SetJoints({250, 250, 250}, false);
        if (KinematicErrorCode([&] { other.SetPosition(pose, request); }) == 0) {
            JointArray solution{};
            other.GetJoints(solution);
            bool const same = std::fabs(solution[0] - joints[0]) < 0.02F &&
                              std::fabs(solution[1] - joints[1]) < 0.02F &&
                              std::fabs(solution[2] - joints[2]) < 0.02F;
            another += same ? 0 : 1;
            kin.SetJoints(solution, false);
            if (!SamePose(kin.position, pose, 0.02F, AXIS_TOLERANCE)) {
                // Only where the rods are nearly coplanar, so that the forward
                // kinematics itself magnifies the rounding of the joints.
                Meeting const both = model.Flange(solution);
                ASSERT_LT(Norm(both.high - both.low), 10.0) << "sample " << i;
                ++illConditioned;
            }
        }
        ++solved;
    }
    EXPECT_GT(solved, 1000);
    EXPECT_GT(apart, 100);
    EXPECT_LT(illConditioned, solved / 100);
    RecordProperty("other solutions", another);
}

// A flange point far outside rail 0, where the angle at the rail's end is
// acute, is solved to joints whose forward gives it back.
TEST_F(LinearDeltaTest, TargetsBeyondARailEndAreSolvedExactly)
{
    Matrix44 target({1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {315.77F, 0.0F, 191.64F});
    JointArray request{};
    int const code = KinematicErrorCode([&] { kin.SetPosition(target, request); });
    ASSERT_EQ(code, 0);
    Meeting const m = LinearModel{kin}.Flange(kin.joints);
    ASSERT_TRUE(m.meet);
    EXPECT_TRUE(Near(target.GetTranslation(), m.low, 2e-3));

    // The rod reaches the rail line or the target is out of reach.
    target.SetTranslation(0.0F, 0.0F, -400.0F);
    EXPECT_EQ(KinematicErrorCode([&] { kin.SetPosition(target, request); }), KIN_OUT_OF_REACH);
}

TEST_F(LinearDeltaTest, FourthAxisTurnsAgainstTheFlangeAndHonoursATurnedTool)
{
    kin.m_FourthAxis = true;
    kin.jointCount = 4;
    kin.PrepareKinematic();
    struct Row {
        double turn; // of the target about Z
        float a4;
        int code;
    };
    std::vector<Row> const rows{{30.0, -30.0F, 0}, {-30.0, 30.0F, 0}, {180.0, 180.0F, KIN_JOINT_MAX}};
    for (auto const& row : rows) {
        kin.SetJoints({100, 100, 100, 0}, true);
        Matrix44 target = kin.position;
        Matrix44 turn;
        turn.SetRotationDeg(Matrix44::Z, row.turn);
        target = target * turn; // turned about the base Z axis
        target.SetTranslation(kin.position.GetTranslation());
        JointArray request{};
        int const code = KinematicErrorCode([&] { kin.SetPosition(target, request); });
        EXPECT_EQ(code, row.code) << row.turn;
        if (code == 0) {
            EXPECT_NEAR(kin.joints[3], row.a4, JOINT_TOLERANCE);
        }
    }
    // A tool turned about the flange axis: the inverse returns the joint the
    // forward used.
    kin.tool.tcp.SetRotationDeg(Matrix44::Z, 20.0);
    kin.tool.tcp.SetTranslation(0.0F, 10.0F, 50.0F);
    kin.tool.tcpInverse = kin.tool.tcp.Inverse();
    kin.SetJoints({80, 120, 90, -45}, true);
    Matrix44 const pose = kin.position;
    kin.SetJoints({100, 100, 100, 10}, true);
    JointArray request{};
    kin.SetPosition(pose, request);
    EXPECT_NEAR(kin.joints[3], -45.0F, JOINT_TOLERANCE);
    EXPECT_NEAR(kin.joints[1], 120.0F, JOINT_TOLERANCE);
}

// ===========================================================================
// Two-rail planar delta

// Rails falling from their start: (-100, 710) to (-250, 560) and (100, 710) to
// (250, 560).
void TestRails(RobotKinematicDelta2Linear& kin)
{
    kin.mountZ = 760.0F;
    kin.railLUZ = 50.0F;
    kin.railRUZ = 50.0F;
    kin.railLDZ = 200.0F;
    kin.railRDZ = 200.0F;
    kin.PrepareKinematic();
}

class PlanarDeltaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TakeLogLines();
        failures.Watch(kin);
        kin.cycleTimeMs = 4.0;
    }

    // Effector joint of two carriages: the lower point at rod length from both.
    static std::pair<bool, D3> Effector(RobotKinematicDelta2Linear const& k, JointArray const& q)
    {
        std::array<D3, 2> c;
        for (std::size_t i = 0; i < 2; ++i) {
            D3 const start{k.linAxisStart[i].x, 0.0, k.linAxisStart[i].z};
            D3 const end{k.linAxisEnd[i].x, 0.0, k.linAxisEnd[i].z};
            c[i] = start + (end - start) * (q[i] / Norm(end - start));
        }
        D3 const d = c[1] - c[0];
        double const dist = Norm(d);
        if (dist > 2.0 * k.lengthJoint) {
            return {false, {}};
        }
        double const base = std::atan2(d.z, d.x);
        double const spread = std::acos(dist / (2.0 * k.lengthJoint));
        D3 const a = c[0] + D3{std::cos(base + spread), 0.0, std::sin(base + spread)} * k.lengthJoint;
        D3 const b = c[0] + D3{std::cos(base - spread), 0.0, std::sin(base - spread)} * k.lengthJoint;
        return {true, a.z < b.z ? a : b};
    }

    RobotKinematicDelta2Linear kin;
};

TEST_F(PlanarDeltaTest, TheTestRails)
{
    TestRails(kin);
    kin.SetJoints({0, 0}, true);
    EXPECT_TRUE(Near(kin.position.GetTranslation(), {10.0, 0.0, 302.70}, 0.01));
    kin.SetJoints({100, 20}, true);
    EXPECT_TRUE(Near(kin.position.GetTranslation(), {54.32, 0.0, 282.0}, 0.01));
    Matrix44 const pose = kin.position;
    kin.SetJoints({0, 0}, true);
    JointArray request{};
    kin.SetPosition(pose, request);
    EXPECT_NEAR(kin.joints[0], 100.0F, JOINT_TOLERANCE);
    EXPECT_NEAR(kin.joints[1], 20.0F, JOINT_TOLERANCE);
}

// For falling (test) and rising (preset) rails: forward against the
// independent circle intersection, and the inverse gives the joints back.
TEST_F(PlanarDeltaTest, RoundTripOnFallingAndRisingRails)
{
    for (bool rising : {false, true}) {
        SCOPED_TRACE(rising ? "rising rails" : "falling rails");
        RobotKinematicDelta2Linear k;
        failures.Watch(k);
        k.cycleTimeMs = 4.0;
        if (rising) {
            k.PrepareKinematic();
        } else {
            TestRails(k);
        }
        RobotKinematicDelta2Linear other = k;
        std::mt19937 rng(rising ? 11 : 12);
        std::uniform_real_distribution<float> along(-5.0F, 500.0F);
        int solved = 0;
        int illConditioned = 0;
        for (int i = 0; i < 3000; ++i) {
            JointArray const joints{along(rng), along(rng)};
            auto const [meet, effector] = Effector(k, joints);
            int const code = KinematicErrorCode([&] { k.SetJoints(joints, true); });
            if (!meet) {
                ASSERT_EQ(code, KIN_OUT_OF_REACH);
                continue;
            }
            ASSERT_EQ(code, 0);
            ASSERT_TRUE(Near(k.position.GetTranslation(), effector + D3{10.0, 0.0, -20.0}, 2e-3)) << "sample " << i;
            Matrix44 const pose = k.position;
            JointArray request{};
            ASSERT_EQ(KinematicErrorCode([&] { k.SetPosition(pose, request); }), 0) << "sample " << i;
            JointArray const solution = k.joints;
            if (!SameJointsUpTo(solution, joints, 2)) {
                // Near a rod along its rail: the solution must reach the pose as
                // well within rounding.
                k.SetJoints(solution, false);
                ASSERT_TRUE(SamePose(k.position, pose, 0.005F, AXIS_TOLERANCE)) << "sample " << i;
                ++illConditioned;
            }
            other.SetJoints({250, 250}, false);
            if (KinematicErrorCode([&] { other.SetPosition(pose, request); }) == 0) {
                k.SetJoints({other.joints[0], other.joints[1]}, false);
                ASSERT_TRUE(SamePose(k.position, pose, 0.02F, AXIS_TOLERANCE)) << "sample " << i;
            }
            ++solved;
        }
        EXPECT_GT(solved, 1000);
        EXPECT_LT(illConditioned, solved / 100);
    }
}

TEST_F(PlanarDeltaTest, RefusalsAreKinematicErrors)
{
    TestRails(kin);
    kin.SetJoints({100, 20}, true);
    Matrix44 target = kin.position;
    JointArray request{};

    target(1, 3) = 1e-6F;
    EXPECT_EQ(KinematicErrorCode([&] { kin.SetPosition(target, request); }), KIN_OUT_OF_REACH);
    EXPECT_EQ(CountContaining(TakeLogLines(), "Kinematics Error Delta2: Y motion is not allowed"), 1);
    target(1, 3) = -0.0F;
    EXPECT_EQ(KinematicErrorCode([&] { kin.SetPosition(target, request); }), 0);

    // Carriages more than 2 L apart, limit checks off.
    EXPECT_EQ(KinematicErrorCode([&] { kin.SetJoints({900, 900}, false); }), KIN_OUT_OF_REACH);
    EXPECT_NEAR(kin.joints[0], 100.0F, JOINT_TOLERANCE);

    // A point no rod reaches from its rail line.
    target.SetTranslation(10.0F, 0.0F, -300.0F);
    EXPECT_EQ(KinematicErrorCode([&] { kin.SetPosition(target, request); }), KIN_OUT_OF_REACH);
}

// ===========================================================================
// Robot configuration files of the linear types

class DeltaInitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        failures.Clear();
        TakeLogLines();
    }
    std::string Write(std::string const& body) const
    {
        return WriteRobotConfiguration(m_Dir.path() / "Delta.xml",
                                       body + R"(<JointVelocities A1="50"/><JointAccelerations A1="60"/>)");
    }
    TempDir m_Dir;
};

TEST_F(DeltaInitTest, LinearDeltaReadsItsLines)
{
    RobotKinematicDeltaLinear kin;
    failures.Watch(kin);
    kin.Init("D", "T",
             Write(R"(<Kinematic FourthAxis="true" mountZ="800" lengthJoint="450" tcpRadius="35"/>)"
                   R"(<Linkage MaxAngle="25"/><SoftwareMinMax A1Min="-10" A4Max="90"/>)"),
             0);
    EXPECT_FALSE(failures.Failed());
    EXPECT_EQ(kin.jointCount, 4);
    EXPECT_FLOAT_EQ(kin.mountZ, 800.0F);
    EXPECT_FLOAT_EQ(kin.lengthJoint, 450.0F);
    EXPECT_FLOAT_EQ(kin.m_MaxLinkageAngle, 25.0F);
    EXPECT_FLOAT_EQ(kin.softwareMinMax[3][1], 90.0F);
    EXPECT_FLOAT_EQ(kin.maxJointVelocities[0], 50.0F);
    EXPECT_NEAR(kin.linAxisStart[1].x, 250.0F * std::cos(120.0 * DEG), 1e-3F);
    EXPECT_NEAR(kin.m_TcpJointOffset[2].y, 35.0F * std::sin(240.0 * DEG), 1e-3F);
    std::vector<std::string> const info = TextsOf(TakeLogLines(), Logging::INFO);
    EXPECT_EQ(info[1], "Fourth Axis is available");
    EXPECT_EQ(info[2],
              "   Joint 1:  Min -10.0  Max 500.0   MaxVel 50.0   MaxAcc 60.0   JointOffset 0.0   JointDirection 1.0");
}

TEST_F(DeltaInitTest, BrokenFilesAndRailsOfLengthZero)
{
    struct Row {
        std::string body;
        std::string reason;
    };
    std::vector<Row> const rows{
        {R"(<Kinematic/><SoftwareMinMax/>)", "55 Robot Ini not complete"},
        {R"(<Kinematic lengthJoint="0"/><Linkage/><SoftwareMinMax/>)", RobotKinematic::INVALID_VALUE_REASON},
        {R"(<Kinematic radius1="nan"/><Linkage/><SoftwareMinMax/>)", RobotKinematic::INVALID_VALUE_REASON},
        {R"(<Kinematic/><Linkage/><SoftwareMinMax A2Max="-inf"/>)", RobotKinematic::INVALID_VALUE_REASON},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.body);
        SetUp();
        RobotKinematicDeltaLinear kin;
        failures.Watch(kin);
        kin.Init("D", "T", Write(row.body), 0);
        EXPECT_EQ(failures.Last(), row.reason);
        EXPECT_FLOAT_EQ(kin.lengthJoint, 400.0F);
        EXPECT_FLOAT_EQ(kin.radius1, 250.0F);
    }

    // A rail of length 0 read from the file is reported like any value the
    // model cannot work with; Init does not throw it at its caller.
    SetUp();
    RobotKinematicDeltaLinear linear;
    failures.Watch(linear);
    EXPECT_NO_THROW(
        linear.Init("D", "T", Write(R"(<Kinematic radius2="250" distZ2="0"/><Linkage/><SoftwareMinMax/>)"), 0));
    EXPECT_EQ(failures.Last(), RobotKinematic::INVALID_VALUE_REASON);
    EXPECT_TRUE(Logged(TakeLogLines(), "RobotKinematicDeltaLinear: could not prepare kinematic, vector "
                                       "'linAxisDirection[0]' has length 0"));

    SetUp();
    RobotKinematicDelta2Linear planarFromFile;
    failures.Watch(planarFromFile);
    EXPECT_NO_THROW(planarFromFile.Init(
        "D", "T", Write(R"(<Kinematic railLUX="-300" railLUZ="0" railLDX="-300" railLDZ="0"/><SoftwareMinMax/>)"),
        0));
    EXPECT_EQ(failures.Last(), RobotKinematic::INVALID_VALUE_REASON);
    EXPECT_TRUE(Logged(TakeLogLines(), "RobotKinematicDelta2Linear: could not prepare kinematic, "
                                       "linAxisDirection[0] has length 0"));

    RobotKinematicDelta2Linear planar;

    failures.Watch(planar);
    planar.railRDX = planar.railRUX;
    planar.railRDZ = planar.railRUZ;
    try {
        planar.PrepareKinematic();
        ADD_FAILURE() << "a rail of length 0 was accepted";
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(e.what(), "could not prepare kinematic, linAxisDirection[1] has length 0");
    }
    EXPECT_NEAR(planar.linAxisDirection[0].Length(), 1.0F, 1e-6F);

    SetUp();
    RobotKinematicDelta2Linear fromFile;
    failures.Watch(fromFile);
    fromFile.Init("D", "T", Write(R"(<Kinematic lengthJoint="-5"/><SoftwareMinMax/>)"), 0);
    EXPECT_EQ(failures.Last(), RobotKinematic::INVALID_VALUE_REASON);
    EXPECT_FLOAT_EQ(fromFile.lengthJoint, 400.0F);
    EXPECT_EQ(TextsOf(TakeLogLines(), Logging::INFO)[0], "RKDelta2Linear D / T  - Kinematic Data: ");
}

} // namespace

} // namespace
