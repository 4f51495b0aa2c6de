#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Matrix44.h"
#include "kinematics/PlaneArmTestSupport.h"
#include "kinematics/RobotKinematicArticulatedArm4Axis.h"

using namespace Corvane;
using namespace Corvane::Kinematic;
using namespace Corvane::Test;
using DataTypes::Matrix44;
using DataTypes::Vector3;
using Arm4 = RobotKinematicArticulatedArm4Axis;
using Variant4 = PlaneArmVariant<Arm4>;

namespace {

Arm4 MakeArm4(Variant4 const& variant) { return PreparedArm(WithPresetLinks(Arm4()), variant, 4); }

// The arm's plane is taken through the base axis and the flange: with the
// flange within a few mm of the axis that plane is ill-conditioned.
Expect JudgeArm4(Arm4 const& arm)
{
    Matrix44 const flange = Arm4::FlangeTransform(arm.GetGeometry(), arm.joints);
    if (std::hypot(flange(0, 3), flange(1, 3)) < 5.0F) {
        return Expect::UNSURE;
    }
    return Judge(ShapeOf(arm), arm.wristPoint, arm.wristPoint);
}

std::vector<Variant4> const& Arm4Variants()
{
    static std::vector<Variant4> const variants{
        {"Presets", [](Arm4&) {}},
        {"OffsetsDirectionsToolAndTrack",
         [](Arm4& arm) {
             arm.brandTrafoJointOffsets = {90.0F, -20.0F, 30.0F, 180.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F};
             arm.brandTrafoJointDirections = {-1.0F, 1.0F, -1.0F, -1.0F, 1.0F, 1.0F, 1.0F, 1.0F, 1.0F};
             arm.center = 40.0F;
             SetTcp(arm.tool, 10.0, 20.0, 30.0, {15.0F, -25.0F, 60.0F});
             arm.AddExternalAxis(TrackE1(180, 40.0));
         },
         400.0F},
    };
    return variants;
}

using Arm4RoundTrip = PlaneArmRoundTrip<Arm4>;

namespace {

// Forward then inverse: every joint set comes back in each of the four
// configurations (the arm facing its wrist or reaching back over the base,
// either elbow), or is refused with the code its wrist point calls for.
TEST_P(Arm4RoundTrip, ForwardThenInverseGivesTheJointsBack)
{
    CheckForwardThenInverse(MakeArm4(GetParam()), 4, GetParam().trackRange, 4042, JudgeArm4, 500);
}

// Inverse then forward: in every configuration a pose is reached with its
// position and approach direction, the solution is the configuration's, and
// the stored (adapted) pose is the one the arm reaches, roll included.
TEST_P(Arm4RoundTrip, InverseThenForwardStoresThePoseTheArmReaches)
{
    Arm4 source = MakeArm4(GetParam());
    // Position and approach of the flange only are kept across
    // configurations; with the identity tool that is the TCP.
    source.tool = Tool();
    auto const [poses, setters] = ReachablePoses(source, 4, GetParam().trackRange, 78, JudgeArm4, 400);

    for (std::size_t c = 0; c < 4; ++c) {
        Arm4 arm = MakeArm4(GetParam());
        arm.tool = Tool();
        arm.skipLimitChecks = true;
        arm.SetJoints(setters[c], false);
        int const flags = ConfigurationIndex(arm);
        ASSERT_EQ(flags, static_cast<int>(c));
        Arm4 check = arm;
        for (auto const& [pose, track] : poses) {
            JointArray request{};
            request[6] = track;
            ASSERT_EQ(KinematicErrorCode([&] { arm.SetPosition(pose, request); }), 0);
            JointArray solution{};
            arm.GetJoints(solution);
            check.SetJoints(solution, false);
            ASSERT_EQ(ConfigurationIndex(check), flags);
            ASSERT_TRUE(SamePlanePose(check.position, arm.position)) << "configuration " << c;
            for (int r = 0; r < 3; ++r) {
                ASSERT_NEAR(check.position(r, 3), pose(r, 3), PLANE_LENGTH_TOLERANCE);
                ASSERT_NEAR(check.position(r, 2), pose(r, 2), PLANE_AXIS_TOLERANCE);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Arm4, Arm4RoundTrip, ::testing::ValuesIn(Arm4Variants()),
                         [](::testing::TestParamInfo<Variant4> const& info) { return info.param.name; });

class Arm4Test : public ::testing::Test {
protected:
    void SetUp() override { TakeLogLines(); }

    // A flange pose pointing straight down with its wrist point at w.
    Matrix44 DownwardsWithWristAt(Vector3 const& w) const
    {
        Matrix44 pose;
        pose.SetRotationDeg(Matrix44::Y, 180.0);
        pose.SetTranslation(w.x, w.y, w.z - arm.lz4);
        return pose;
    }

    Arm4 arm = MakeArm4({"Presets", [](Arm4&) {}});
    JointArray noExternal{};
};

TEST_F(Arm4Test, TheWorkedJointsComeBackFromTheirPose)
{
    arm.SetJoints({30, 30, 60, -20}, true);
    EXPECT_TRUE(arm.elbowUp);
    EXPECT_TRUE(arm.wristFront);
    Matrix44 const pose = arm.position;
    JointArray solved{};
    arm.InverseKin(pose, solved);
    EXPECT_TRUE(SameJoints(solved, {30, 30, 60, -20}));
}

// J1 turns the arm towards the wrist point, or away from it with the arm
// leaning back over the base; J2 and J3 are then negated.
TEST_F(Arm4Test, TheBaseJointFacesTheWristOrTurnsAwayFromIt)
{
    struct Row {
        Vector3 wrist;
        bool wristFront;
        float j1;
    };
    std::vector<Row> const rows{
        {{0.0F, 300.0F, 300.0F}, true, 90.0F},
        {{-200.0F, -200.0F, 300.0F}, true, -135.0F},
        {{-200.0F, -200.0F, 300.0F}, false, 45.0F},
        {{300.0F, 53.0F, 300.0F}, false, -170.0F},
        {{300.0F, -53.0F, 300.0F}, false, 170.0F},
        {{300.0F, 0.0F, 300.0F}, false, 180.0F},
    };
    for (auto const& row : rows) {
        JointArray front{};
        JointArray solved{};
        arm.wristFront = true;
        arm.ComputeA1toA3(DownwardsWithWristAt(row.wrist), front);
        arm.wristFront = row.wristFront;
        arm.ComputeA1toA3(DownwardsWithWristAt(row.wrist), solved);
        EXPECT_NEAR(solved[0], row.j1, 0.05F) << row.wrist.x << " " << row.wrist.y;
        if (!row.wristFront) {
            EXPECT_NEAR(solved[1], -front[1], PLANE_JOINT_TOLERANCE);
            EXPECT_NEAR(solved[2], -front[2], PLANE_JOINT_TOLERANCE);
        }
    }
}

// The flags are judged in the arm's own plane: facing -X with the wrist in
// front of the arm is still "front".
TEST_F(Arm4Test, FlagsAreJudgedInTheArmsPlane)
{
    arm.SetJoints({175, 30, 60, 0}, true);
    EXPECT_LT(arm.wristPoint.x, 0.0F);
    EXPECT_TRUE(arm.wristFront);
    arm.SetJoints({0, -60, -40, 0}, true);
    EXPECT_FALSE(arm.wristFront);
}

// A target whose approach leaves the arm's plane is reached with the approach
// projected; the model stores that adapted pose, plus the track.
TEST_F(Arm4Test, AnAdaptedTargetIsStoredAsReached)
{
    arm.AddExternalAxis(TrackE1(0, 0.0));
    Matrix44 target;
    target.SetRotationABCDeg(40.0, 70.0, 10.0);
    target.SetTranslation(300.0F, 200.0F, 250.0F);
    JointArray const request{0, 0, 0, 0, 0, 0, 100, 0, 0};

    JointArray given = request;
    arm.SetPosition(target, given);
    Vector3 const t = arm.position.GetTranslation();
    EXPECT_NEAR(t.x, 300.0F, PLANE_LENGTH_TOLERANCE);
    EXPECT_NEAR(t.y, 200.0F, PLANE_LENGTH_TOLERANCE);
    EXPECT_NEAR(t.z, 250.0F, PLANE_LENGTH_TOLERANCE);
    EXPECT_FALSE(SamePlanePose(arm.position, target)) << "the orientation is adapted";
    // The adapted approach lies in the vertical plane through the base axis
    // and the target (the track moved the base by 100 along Y).
    Vector3 const approach{arm.position(0, 2), arm.position(1, 2), arm.position(2, 2)};
    EXPECT_NEAR(approach.x * 100.0F - approach.y * 300.0F, 0.0F, 1e-3F);

    JointArray joints{};
    arm.GetJoints(joints);
    Arm4 check = arm;
    check.SetJoints(joints, false);
    EXPECT_TRUE(SamePlanePose(check.position, arm.position));
}

TEST_F(Arm4Test, TheCentreZoneIsASquare)
{
    EXPECT_EQ(KinematicErrorCode([&] { arm.SetPosition(DownwardsWithWristAt({4.0F, -4.0F, 400.0F}), noExternal); }),
              KIN_CENTER_SINGULARITY);
    EXPECT_EQ(KinematicErrorCode([&] { arm.SetPosition(DownwardsWithWristAt({4.0F, 6.0F, 400.0F}), noExternal); }), 0);
}

// With the flange on the base axis (or a fraction of a millimetre off it) the
// plane through the flange is undefined or ill-conditioned; the arm's plane
// is the one the wrist point lies in, whatever base angle the arm stands at.
TEST_F(Arm4Test, AFlangeOnTheBaseAxisRoundTrips)
{
    for (double const along : {0.0, 0.05, -0.1, 0.1, 0.3}) {
        SCOPED_TRACE("flange " + std::to_string(along) + " mm off the axis");
        ExpectRoundTripNearTheAxis(arm, JointsWithFlangeAlong(arm, arm.lz4, along, {120, 45, -70, 0, 0, 0, 0, 0, 0}),
                                   100.0F);
    }
}

} // namespace

} // namespace
