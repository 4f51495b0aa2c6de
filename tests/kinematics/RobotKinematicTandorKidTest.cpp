/*
 * Checks three sides of one arm type: the pose that SetJoints computes, a Cartesian set-point that
 * must change nothing, and the reading of a configuration file with a line left out. The first two
 * tests set joints and look at the stored joints and pose directly. The last one goes through a
 * temporary file and Init, then reads the result from the arm's fields and its user limits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Matrix44.h"
#include "kinematics/KinematicTestSupport.h"
#include "kinematics/PlaneArmTestSupport.h"
#include "kinematics/RobotKinematicTandorKid.h"
#include "support/TempDir.h"

using namespace Corvane;
using namespace Corvane::Kinematic;
using namespace Corvane::Test;
using DataTypes::Matrix44;
using DataTypes::Vector3;
using TandorArm = RobotKinematicTandorKid;

namespace {

// Model joints (J3 carries the preset offset of 90), TCP position and X axis
// worked out by hand for the preset lengths and the identity tool.
TEST(TandorKid, ForwardKinematicsOfThePresetGeometry)
{
    struct Row {
        JointArray user;
        Vector3 position;
        Vector3 xAxis;
    };
    // From the first row to the second, the 475 above height 198.45 tips from z into x: 673.45 -
    // 475 = 198.45. In the last row only the final 80 tips, from z into y: 673.45 - 80 = 593.45.
    std::vector<Row> const rows{
        {{0, 0, 0, 0, 0}, {0.0F, 0.0F, 673.45F}, {0, 1, 0}},
        {{0, 90, 0, 0, 0}, {475.0F, 0.0F, 198.45F}, {0, 1, 0}},
        {{90, 0, 0, 0, 0}, {0.0F, 0.0F, 673.45F}, {-1, 0, 0}},
        {{0, 0, 0, 90, 0}, {0.0F, 80.0F, 593.45F}, {0, 0, -1}},
    };
    for (auto const& row : rows) {
        TandorArm arm;
        arm.SetJoints(row.user, true);
        Vector3 const t = arm.position.GetTranslation();
        EXPECT_NEAR(t.x, row.position.x, PLANE_LENGTH_TOLERANCE) << row.user[0] << " " << row.user[1];
        EXPECT_NEAR(t.y, row.position.y, PLANE_LENGTH_TOLERANCE) << row.user[3];
        EXPECT_NEAR(t.z, row.position.z, PLANE_LENGTH_TOLERANCE);
        // Column 0 of the pose holds the X axis of the tool frame.
        EXPECT_NEAR(arm.position(0, 0), row.xAxis.x, PLANE_AXIS_TOLERANCE);
        EXPECT_NEAR(arm.position(1, 0), row.xAxis.y, PLANE_AXIS_TOLERANCE);
        EXPECT_NEAR(arm.position(2, 0), row.xAxis.z, PLANE_AXIS_TOLERANCE);
    }
}

TEST(TandorKid, ACartesianTargetLeavesJointsAndPose)
{
    TandorArm arm;
    arm.SetJoints({10, 20, 30, 40, 50, 0, 7, 0, 0}, true);
    JointArray const joints = arm.joints;
    Matrix44 const position = arm.position;
    Matrix44 target;
    // The target is far off and user differs from the stored joints, so a solve, a reach check or
    // a copy of either argument would show.
    target.SetTranslation(1.0e6F, -3.0F, 0.0F);
    JointArray user{1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_NO_THROW(arm.SetPosition(target, user));
    EXPECT_TRUE(arm.joints == joints);
    EXPECT_TRUE(SamePlanePose(arm.position, position));
    EXPECT_FLOAT_EQ(arm.joints[6], 7.0F) << "all nine model joints are stored";
}

// A missing line is reported and the others are still read.
TEST(TandorKid, AMissingLineIsReportedAndTheRestRead)
{
    TakeLogLines();
    FailureRecorder failures;
    TempDir dir;
    // ManufacturerJointConfig is the line left out; the SCARA tests expect reason 58 for the same
    // line.
    std::string const path =
        WriteRobotConfiguration(dir.path() / "TandorKid.xml",
                                "  <Kinematic lz0=\"100\" lz1=\"50\" lz2=\"300\" lz3=\"40\" lz4=\"5\" lz5=\"60\"/>\n"
                                "  <SoftwareMinMax A1Min=\"-100\" A1Max=\"110\" A5Min=\"-90\" A5Max=\"95\"/>\n"
                                "  <JointVelocities A1=\"30\"/>\n  <JointAccelerations A1=\"300\"/>\n");
    TandorArm arm;
    // The recorder has to be attached before Init, because the failure is reported during that
    // call.
    failures.Watch(arm);
    arm.Init("Kid", "TandorKid", path, 0);
    EXPECT_EQ(failures.Reasons(), std::vector<std::string>{"58 Robot Ini not complete"});
    EXPECT_FLOAT_EQ(arm.lz2, 300.0F);
    EXPECT_FLOAT_EQ(arm.lz5, 60.0F);
    LimitArray limits{};
    arm.GetMinMaxValues(limits);
    EXPECT_FLOAT_EQ(limits[0][0], -100.0F);
    EXPECT_FLOAT_EQ(limits[4][1], 95.0F);
    EXPECT_FLOAT_EQ(arm.maxJointVelocities[0], 30.0F);
}

} // namespace
