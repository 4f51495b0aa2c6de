#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "foundation/Matrix44.h"
#include "kinematics/PlaneArmTestSupport.h"
#include "kinematics/RobotKinematic3AxisPlane.h"

using namespace Corvane;
using namespace Corvane::Kinematic;
using namespace Corvane::Test;
using DataTypes::Matrix44;
using DataTypes::Vector3;
using Arm = RobotKinematic3AxisPlane;
using Variant = PlaneArmVariant<Arm>;

namespace {

// The arm as Init leaves it with the presets, wide limits, set up in code.
Arm MakeArm(Variant const& variant) { return PreparedArm(WithPresetLinks(Arm()), variant, 3); }

Expect JudgeArm(Arm const& arm) { return Judge(ShapeOf(arm), arm.wristPoint, arm.wristPoint); }

std::vector<Variant> const& Variants()
{
    static std::vector<Variant> const variants{
        {"Presets", [](Arm&) {}},
        {"OffsetsDirectionsToolAndTrack",
         [](Arm& arm) {
             arm.brandTrafoJointOffsets = {10.0F, -20.0F, 30.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F};
             arm.brandTrafoJointDirections = {-1.0F, 1.0F, -1.0F, 1.0F, 1.0F, 1.0F, 1.0F, 1.0F, 1.0F};
             arm.center = 40.0F;
             SetTcp(arm.tool, 10.0, 20.0, 30.0, {15.0F, -5.0F, 60.0F});
             arm.AddExternalAxis(TrackE1(-90, 40.0));
         },
         400.0F},
    };
    return variants;
}

using Arm3RoundTrip = PlaneArmRoundTrip<Arm>;

namespace {

// Forward then inverse: every joint set comes back in each of the four
// configurations, or is refused with the code its wrist point calls for.
TEST_P(Arm3RoundTrip, ForwardThenInverseGivesTheJointsBack)
{
    CheckForwardThenInverse(MakeArm(GetParam()), 3, GetParam().trackRange, 3031, JudgeArm, 500);
}

// Inverse then forward: whatever configuration the last joint motion left,
// a pose on either side of the base axis is reached exactly, with the elbow
// on the side of the line to the wrist that the flag names.
TEST_P(Arm3RoundTrip, InverseThenForwardReachesThePoseInEveryConfiguration)
{
    auto const [poses, setters] = ReachablePoses(MakeArm(GetParam()), 3, GetParam().trackRange, 77, JudgeArm, 400);

    for (std::size_t c = 0; c < 4; ++c) {
        Arm arm = MakeArm(GetParam());
        arm.skipLimitChecks = true;
        arm.SetJoints(setters[c], false);
        bool const elbowUp = arm.elbowUp;
        Arm check = arm;
        int mirrored = 0;
        for (auto const& [pose, track] : poses) {
            JointArray request{};
            request[6] = track;
            ASSERT_EQ(KinematicErrorCode([&] { arm.SetPosition(pose, request); }), 0);
            JointArray solution{};
            arm.GetJoints(solution);
            check.SetJoints(solution, false);
            ASSERT_TRUE(SamePlanePose(check.position, pose)) << "configuration " << c;
            ASSERT_EQ(check.elbowUp, elbowUp) << "configuration " << c;
            mirrored += check.wristFront != arm.wristFront ? 1 : 0;
        }
        EXPECT_GT(mirrored, 50) << "targets on the other side of the base axis";
    }
}

INSTANTIATE_TEST_SUITE_P(Arm3, Arm3RoundTrip, ::testing::ValuesIn(Variants()),
                         [](::testing::TestParamInfo<Variant> const& info) { return info.param.name; });

class Arm3Test : public ::testing::Test {
protected:
    void SetUp() override { TakeLogLines(); }

    // A flange pose whose approach points straight up, with its wrist point at w.
    Matrix44 UprightWithWristAt(Vector3 const& w) const
    {
        Matrix44 pose;
        pose.SetTranslation(w.x, w.y, w.z + arm.lz4);
        return pose;
    }

    Arm arm = MakeArm({"Presets", [](Arm&) {}});
    JointArray noExternal{};
};

TEST_F(Arm3Test, ForwardAndInverseOfThePresetGeometry)
{
    arm.SetJoints({0, 0, 0}, true);
    EXPECT_TRUE(SamePlanePose(arm.position, UprightWithWristAt({0.0F, 0.0F, 628.0F})));

    arm.SetJoints({0, 90, 0}, true);
    Matrix44 expected;
    expected.SetRotationDeg(Matrix44::Y, 90.0);
    expected.SetTranslation(266.0F, 0.0F, 408.0F);
    EXPECT_TRUE(SamePlanePose(arm.position, expected));
    EXPECT_TRUE(arm.elbowUp);
    EXPECT_TRUE(arm.wristFront);

    JointArray solved{};
    arm.InverseKin(expected, solved);
    EXPECT_TRUE(SameJoints(solved, {0, 90, 0}));
}

// The refusals of the arm solution and where their limits lie; a refused
// target leaves joints and pose as they were.
TEST_F(Arm3Test, WristPointsOutsideTheSolvableRegionAreRefused)
{
    double const shoulder = 218.0;
    struct Row {
        char const* name;
        Vector3 wrist;
        int code;
    };
    std::vector<Row> const rows{
        {"off the plane by 0.02", {300.0F, 0.02F, 300.0F}, KIN_OUT_OF_REACH},
        {"off the plane by 0.01", {300.0F, 0.01F, 300.0F}, 0},
        {"inside the centre square", {-4.0F, 0.0F, 500.0F}, KIN_CENTER_SINGULARITY},
        {"at the full reach less Ellbow", {380.0F, 0.0F, static_cast<float>(shoulder)}, 0},
        {"beyond it", {380.5F, 0.0F, static_cast<float>(shoulder)}, KIN_OUT_OF_REACH},
        {"nearer than the links fold", {20.0F, 0.0F, static_cast<float>(shoulder)}, KIN_OUT_OF_REACH},
        {"behind the base axis", {-300.0F, 0.0F, 300.0F}, 0},
    };
    for (auto const& row : rows) {
        arm.SetJoints({5, 10, 20}, false);
        JointArray const joints = arm.joints;
        Matrix44 const position = arm.position;
        Matrix44 const target = UprightWithWristAt(row.wrist);
        EXPECT_EQ(KinematicErrorCode([&] { arm.SetPosition(target, noExternal); }), row.code) << row.name;
        if (row.code != 0) {
            EXPECT_TRUE(arm.joints == joints) << row.name;
            EXPECT_TRUE(SamePlanePose(arm.position, position)) << row.name;
            continue;
        }
        Matrix44 reached;
        arm.ForwardKin(arm.joints, reached);
        EXPECT_NEAR(reached(0, 3), row.wrist.x, PLANE_LENGTH_TOLERANCE) << row.name;
        EXPECT_NEAR(reached(2, 3), row.wrist.z + arm.lz4, PLANE_LENGTH_TOLERANCE) << row.name;
    }
}

TEST_F(Arm3Test, SolutionErrorsAreLoggedOnceUntilASuccess)
{
    Matrix44 const centre = UprightWithWristAt({2.0F, 0.0F, 500.0F});
    Matrix44 const far = UprightWithWristAt({600.0F, 0.0F, 300.0F});
    for (int i = 0; i < 3; ++i) {
        EXPECT_THROW(arm.SetPosition(centre, noExternal), CenterSingularityException);
        EXPECT_THROW(arm.SetPosition(far, noExternal), OutOfReachException);
    }
    auto lines = TakeLogLines();
    EXPECT_EQ(CountContaining(lines, "too close to center axis!"), 1);
    EXPECT_EQ(CountContaining(lines, "InvKin: OutofReach"), 0) << "one message until a success";

    arm.SetPosition(UprightWithWristAt({300.0F, 0.0F, 300.0F}), noExternal);
    EXPECT_THROW(arm.SetPosition(far, noExternal), OutOfReachException);
    EXPECT_THROW(arm.SetPosition(far, noExternal), OutOfReachException);
    EXPECT_EQ(CountContaining(TakeLogLines(), "InvKin: OutofReach"), 1);
}

// A target tilted out of the X/Z plane is reached with its approach direction
// projected into the plane; the model reports the target as requested.
TEST_F(Arm3Test, ATiltedTargetIsProjectedIntoThePlaneAndStoredAsRequested)
{
    Matrix44 target;
    target.SetRotationABCDeg(25.0, 60.0, 15.0);
    Vector3 const approach{target(0, 2), target(1, 2), target(2, 2)};
    target.SetTranslation(350.0F, 0.0F, 350.0F);

    arm.SetPosition(target, noExternal);
    EXPECT_TRUE(SamePlanePose(arm.position, target));

    Matrix44 reached;
    arm.ForwardKin(arm.joints, reached);
    double const n = std::hypot(approach.x, approach.z);
    EXPECT_NEAR(reached(0, 2), approach.x / n, PLANE_AXIS_TOLERANCE);
    EXPECT_NEAR(reached(1, 2), 0.0, PLANE_AXIS_TOLERANCE);
    EXPECT_NEAR(reached(2, 2), approach.z / n, PLANE_AXIS_TOLERANCE);
    EXPECT_NEAR(reached(0, 3), 350.0, PLANE_LENGTH_TOLERANCE) << "flange position kept";
    EXPECT_NEAR(reached(1, 3), 0.0, PLANE_LENGTH_TOLERANCE);
    EXPECT_NEAR(reached(2, 3), 350.0, PLANE_LENGTH_TOLERANCE);
}

} // namespace

} // namespace
