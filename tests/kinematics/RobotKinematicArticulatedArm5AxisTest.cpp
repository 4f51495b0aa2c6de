#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Matrix44.h"
#include "kinematics/PlaneArmTestSupport.h"
#include "kinematics/RobotKinematicArticulatedArm5Axis.h"

using namespace Corvane;
using namespace Corvane::Kinematic;
using namespace Corvane::Test;
using DataTypes::Matrix44;
using DataTypes::Vector3;
using Arm5 = RobotKinematicArticulatedArm5Axis;
using Variant5 = PlaneArmVariant<Arm5>;

namespace {

constexpr double ARM5_DEG = 3.141592653589793 / 180.0;

Arm5 MakeArm5(Variant5 const& variant) { return PreparedArm(Arm5(), variant, 5); }

// The point on the wrist pitch axis behind the flange, where the centre
// square applies.
Vector3 PitchPoint(Arm5 const& arm)
{
    double const q1 = arm.joints[0] * ARM5_DEG;
    return arm.wristPoint + Vector3{static_cast<float>(arm.ly0 * std::sin(q1)),
                                    static_cast<float>(-arm.ly0 * std::cos(q1)), 0.0F};
}

// As the shared judge; also unsure with the flange within a few mm of the
// base axis, where the plane through it is ill-conditioned.
Expect JudgeArm5(Arm5 const& arm)
{
    Matrix44 const flange = Arm5::FlangeTransform(arm.GetGeometry(), arm.joints);
    if (std::hypot(flange(0, 3), flange(1, 3)) < std::fabs(arm.ly0) + 5.0F) {
        return Expect::UNSURE;
    }
    return Judge(ShapeOf(arm), arm.wristPoint, PitchPoint(arm));
}

std::vector<Variant5> const& Arm5Variants()
{
    static std::vector<Variant5> const variants{
        {"StandardPresets", [](Arm5&) {}},
        {"StandardSidewaysOffsetToolAndTrack",
         [](Arm5& arm) {
             arm.ly0 = 30.0F;
             arm.lz4 = 20.0F;
             arm.brandTrafoJointOffsets = {0.0F, 0.0F, 90.0F, 0.0F, 90.0F, 0.0F, 0.0F, 0.0F, 0.0F};
             arm.brandTrafoJointDirections = {1.0F, -1.0F, 1.0F, -1.0F, 1.0F, 1.0F, 1.0F, 1.0F, 1.0F};
             SetTcp(arm.tool, 10.0, 20.0, 30.0, {15.0F, -25.0F, 60.0F});
             arm.AddExternalAxis(TrackE1(90, 40.0));
         },
         400.0F},
        {"Type2SidewaysOffsetXDirToFront",
         [](Arm5& arm) {
             arm.wristRedundancyHandling = Arm5::WRIST_TYPE2;
             arm.tcpXDirToFront = true;
             arm.ly0 = -25.0F;
             arm.tool.tcp.SetTranslation(0.0F, 0.0F, 90.0F);
             arm.tool.tcpInverse = arm.tool.tcp.Inverse();
         }},
    };
    return variants;
}

using Arm5RoundTrip = PlaneArmRoundTrip<Arm5>;

namespace {

// Forward then inverse: every joint set comes back in each of the four
// configurations, or is refused with the code its wrist calls for; the
// sideways offset enters both directions alike.
TEST_P(Arm5RoundTrip, ForwardThenInverseGivesTheJointsBack)
{
    CheckForwardThenInverse(MakeArm5(GetParam()), 5, GetParam().trackRange, 5053, JudgeArm5, 300);
}

INSTANTIATE_TEST_SUITE_P(Arm5, Arm5RoundTrip, ::testing::ValuesIn(Arm5Variants()),
                         [](::testing::TestParamInfo<Variant5> const& info) { return info.param.name; });

class Arm5Test : public ::testing::Test {
protected:
    void SetUp() override { TakeLogLines(); }

    // A TCP pose with the approach turned by RotZ(turn) RotY(tilt) at p.
    static Matrix44 Tilted(double turn, double tilt, Vector3 const& p)
    {
        Matrix44 z;
        z.SetRotationDeg(Matrix44::Z, turn);
        Matrix44 y;
        y.SetRotationDeg(Matrix44::Y, tilt);
        Matrix44 pose = y * z;
        pose.SetTranslation(p);
        return pose;
    }

    Arm5 arm = MakeArm5({"StandardPresets", [](Arm5&) {}});
    JointArray noExternal{};
};

TEST_F(Arm5Test, TheWorkedJointsComeBackFromTheirPose)
{
    arm.SetJoints({20, 45, 0, -30, 0}, true); // model A3 = 90 with the preset offset
    Matrix44 const pose = arm.position;
    JointArray solved{};
    arm.InverseKin(pose, solved);
    EXPECT_TRUE(SameJoints(solved, {20, 45, 90, -30, 0}));
}

// With the tool's X axis forward J5 sits half a turn further; of -180 and
// 180 the solution is the one nearer the last joint.
TEST_F(Arm5Test, ToolXDirectionToFrontTurnsJ5ByHalfATurn)
{
    Arm5 backwards = arm;
    backwards.SetJoints({20, 30, 0, -30, 180}, false);
    arm.tcpXDirToFront = true;
    arm.SetJoints({20, 30, 0, -30, 0}, false);
    EXPECT_TRUE(SamePlanePose(arm.position, backwards.position));

    arm.SetJoints({20, 30, 0, -30, 180}, false);
    Matrix44 const pose = arm.position;
    JointArray solved{};
    arm.InverseKin(pose, solved);
    EXPECT_NEAR(solved[4], 180.0F, PLANE_JOINT_TOLERANCE);
    arm.joints[4] = -10.0F;
    arm.InverseKin(pose, solved);
    EXPECT_NEAR(solved[4], -180.0F, PLANE_JOINT_TOLERANCE);
}

// Standard handling projects the approach into the arm's plane and keeps the
// roll as far as it can; the model stores the target as requested.
TEST_F(Arm5Test, StandardHandlingProjectsTheApproachAndStoresTheTarget)
{
    Matrix44 target = Tilted(35.0, 140.0, {350.0F, 120.0F, 200.0F});
    arm.SetPosition(target, noExternal);
    EXPECT_TRUE(SamePlanePose(arm.position, target));

    JointArray joints{};
    arm.GetJoints(joints);
    Arm5 check = arm;
    check.SetJoints(joints, false);
    Matrix44 const& reached = check.position;
    EXPECT_NEAR(reached(0, 3), 350.0F, PLANE_LENGTH_TOLERANCE);
    EXPECT_NEAR(reached(1, 3), 120.0F, PLANE_LENGTH_TOLERANCE);
    EXPECT_NEAR(reached(2, 3), 200.0F, PLANE_LENGTH_TOLERANCE);
    // Approach in the vertical plane through the base axis and the target,
    // tilted as the target's approach projected into it.
    Vector3 const z{reached(0, 2), reached(1, 2), reached(2, 2)};
    EXPECT_NEAR(z.x * 120.0F - z.y * 350.0F, 0.0F, 1e-3F);
    Vector3 const wanted{target(0, 2), target(1, 2), target(2, 2)};
    Vector3 const n = *Vector3{-120.0F, 350.0F, 0.0F}.Normalized();
    Vector3 const projected = *(wanted - n * static_cast<double>(Vector3::Dot(wanted, n))).Normalized();
    EXPECT_NEAR(Vector3::Dot(z, projected), 1.0F, 1e-5F);
    // The target's Y axis, seen across the new approach, is kept.
    Vector3 const y{reached(0, 1), reached(1, 1), reached(2, 1)};
    Vector3 const oldY{target(0, 1), target(1, 1), target(2, 1)};
    Vector3 const keptY = *(oldY - projected * static_cast<double>(Vector3::Dot(oldY, projected))).Normalized();
    EXPECT_NEAR(Vector3::Dot(y, keptY), 1.0F, 1e-4F);
}

// The worked type2 target: turned about the base Z axis until its approach
// points along the arm, its position kept.
TEST_F(Arm5Test, Type2TurnsTheTargetAboutTheBaseAxis)
{
    arm.wristRedundancyHandling = Arm5::WRIST_TYPE2;
    Matrix44 const target = Tilted(20.0, 150.0, {400.0F, 0.0F, 300.0F});
    Arm5::TurnSearch const search = Arm5::SearchTurn(arm.GetGeometry(), arm.tool.tcpInverse, true, target);
    EXPECT_NEAR(search.angle / ARM5_DEG, -20.0, 0.005);
    EXPECT_LE(search.errorDeg, 0.005);
    EXPECT_LE(search.evaluations, 101);

    Matrix44 const flange = arm.LimitOrientationType2(target);
    EXPECT_TRUE(SamePlanePose(flange, Tilted(0.0, 150.0, {400.0F, 0.0F, 300.0F})));

    // An approach already in the plane: one evaluation, no turn.
    Matrix44 const inPlane = Tilted(0.0, 150.0, {400.0F, 0.0F, 300.0F});
    Arm5::TurnSearch const none = Arm5::SearchTurn(arm.GetGeometry(), arm.tool.tcpInverse, true, inPlane);
    EXPECT_EQ(none.evaluations, 1);
    EXPECT_EQ(none.angle, 0.0);
}

// The search against a brute-force scan of the error over a full turn: for
// seeded tilted targets, with and without a tool offset and a sideways
// offset, it ends on one of the zeros the scan finds (the approach pointing
// away from or towards the base axis; not always the nearer of the two).
TEST_F(Arm5Test, Type2SearchFindsTheZeroABruteForceScanFinds)
{
    std::mt19937 rng(2468);
    std::uniform_real_distribution<double> turn(-180.0, 180.0);
    std::uniform_real_distribution<double> tilt(100.0, 170.0);
    std::uniform_real_distribution<float> coordinate(200.0F, 350.0F);
    for (int variant = 0; variant < 2; ++variant) {
        if (variant == 1) {
            arm.ly0 = 20.0F;
            arm.tool.tcp.SetTranslation(30.0F, 10.0F, 80.0F);
            arm.tool.tcpInverse = arm.tool.tcp.Inverse();
        }
        Arm5::Geometry const geometry = arm.GetGeometry();
        for (int i = 0; i < 15; ++i) {
            Matrix44 const target =
                Tilted(turn(rng), tilt(rng), {coordinate(rng), coordinate(rng) - 275.0F, coordinate(rng)});
            Arm5::TurnSearch const search = Arm5::SearchTurn(geometry, arm.tool.tcpInverse, true, target);
            double distance = 1e9;
            int zeros = 0;
            for (int k = -9000; k < 9000; ++k) {
                double const angle = k * 0.02 * ARM5_DEG;
                if (Arm5::TurnError(geometry, arm.tool.tcpInverse, true, angle, target) <= 0.02 * ARM5_DEG) {
                    ++zeros;
                    double const apart = std::fabs(std::remainder(angle - search.angle, 2.0 * 180.0 * ARM5_DEG));
                    distance = std::min(distance, apart);
                }
            }
            ASSERT_GT(zeros, 0) << "the scan finds no zero";
            EXPECT_LE(search.errorDeg, 0.005) << "variant " << variant << " target " << i;
            EXPECT_LE(distance / ARM5_DEG, 0.03) << "variant " << variant << " target " << i;
        }
    }
}

// Upright, then tilted is refused until a joint motion; a refusal changes
// nothing.
TEST_F(Arm5Test, Type2StateMachine)
{
    arm.wristRedundancyHandling = Arm5::WRIST_TYPE2;
    Matrix44 const upright = Tilted(0.0, 180.0, {350.0F, 50.0F, 180.0F});
    Matrix44 const tilted = Tilted(30.0, 150.0, {350.0F, 50.0F, 180.0F});
    EXPECT_EQ(arm.type2State, Arm5::TYPE2_NOT_KNOWN);

    arm.SetPosition(upright, noExternal);
    EXPECT_EQ(arm.type2State, Arm5::TYPE2_UPRIGHT);
    EXPECT_TRUE(SamePlanePose(arm.position, upright));
    JointArray const joints = arm.joints;

    EXPECT_THROW(arm.SetPosition(tilted, noExternal), std::runtime_error);
    EXPECT_EQ(arm.type2State, Arm5::TYPE2_UPRIGHT);
    EXPECT_TRUE(arm.joints == joints);

    JointArray user{};
    arm.GetJoints(user);
    arm.SetJoints(user, true);
    EXPECT_EQ(arm.type2State, Arm5::TYPE2_FREE);
    arm.SetPosition(tilted, noExternal);
    EXPECT_EQ(arm.type2State, Arm5::TYPE2_FREE);

    // A target refused for its reach leaves the state as it was.
    EXPECT_EQ(KinematicErrorCode([&] { arm.SetPosition(Tilted(0.0, 180.0, {900.0F, 0.0F, 200.0F}), noExternal); }),
              KIN_OUT_OF_REACH);
    EXPECT_EQ(arm.type2State, Arm5::TYPE2_FREE);

    struct Row {
        std::int32_t from;
        Arm5::Type2Event event;
        std::int32_t to;
        bool refused;
    };
    using E = Arm5::Type2Event;
    std::vector<Row> const rows{
        {Arm5::TYPE2_NOT_KNOWN, E::TILTED_TARGET, Arm5::TYPE2_FREE, false},
        {Arm5::TYPE2_FREE, E::TILTED_TARGET, Arm5::TYPE2_FREE, false},
        {Arm5::TYPE2_UPRIGHT, E::TILTED_TARGET, Arm5::TYPE2_UPRIGHT, true},
        {Arm5::TYPE2_FREE, E::UPRIGHT_TARGET, Arm5::TYPE2_UPRIGHT, false},
        {Arm5::TYPE2_UPRIGHT, E::JOINT_MOTION, Arm5::TYPE2_FREE, false},
        {Arm5::TYPE2_NOT_KNOWN, E::JOINT_MOTION, Arm5::TYPE2_FREE, false},
    };
    for (auto const& row : rows) {
        Arm5::Type2Transition const next = Arm5::NextType2State(row.from, row.event);
        EXPECT_EQ(next.to, row.to);
        EXPECT_EQ(next.refused, row.refused);
    }
}

// With the flange on the base axis (or a fraction of a millimetre off it) the
// plane through the flange is undefined or ill-conditioned; the arm's plane
// is the one the pitch point lies in, whatever base angle the arm stands at.
TEST_F(Arm5Test, AFlangeOnTheBaseAxisRoundTrips)
{
    arm.lz5 = 150.0F; // a flange that reaches the axis from outside the centre square
    arm.center = 20.0F;
    for (auto const handling : {Arm5::WRIST_STANDARD, Arm5::WRIST_TYPE2}) {
        arm.wristRedundancyHandling = handling;
        for (double const along : {0.0, 0.05, -0.1, 0.1, 0.3}) {
            SCOPED_TRACE("flange " + std::to_string(along) + " mm off the axis, handling " + std::to_string(handling));
            ExpectRoundTripNearTheAxis(
                arm, JointsWithFlangeAlong(arm, arm.lz4 + arm.lz5, along, {120, 10, 90, 0, 30, 0, 0, 0, 0}), 100.0F);
        }
    }
}

} // namespace

} // namespace
