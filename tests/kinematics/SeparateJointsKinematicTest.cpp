/*
 * Runs the linear and rotational separate-joints kinematics on small XML robot configurations and
 * checks joint values, limits, log lines and reported failures. The fixture writes a body into a
 * temporary directory and returns the path, which Init then reads. One failure recorder at
 * namespace scope serves the tests, so a kinematic is handed to Watch before Init, where the
 * failures under test arise. SetUp empties the recorder and the log, which lets a test compare
 * exact lines and reasons.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/Matrix44.h"
#include "kinematics/KinematicException.h"
#include "kinematics/KinematicTestSupport.h"
#include "kinematics/RobotKinematicSeparateJointsLinear.h"
#include "kinematics/RobotKinematicSeparateJointsRotational.h"
#include "support/TempDir.h"

using namespace Corvane;
using namespace Corvane::Kinematic;
using namespace Corvane::Test;
using DataTypes::Matrix44;

namespace {

// Serious failures reported by the kinematics under test.
FailureRecorder const separateFailures;

class SeparateJointsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        separateFailures.Clear();
        // The result is dropped on purpose: taking the lines empties the log, so that info[0] in a
        // later check is the first line of the test itself.
        TakeLogLines();
    }

    // The file name is the same on each call, so a test with several configurations must run Init
    // on one before it writes the next.
    std::string Write(std::string const& body) const
    {
        return WriteRobotConfiguration(m_Dir.path() / "Joints.xml", body);
    }

    TempDir m_Dir;
};

namespace {

// Joint values are taken over and checked; a Cartesian set-point does nothing
// and the pose is never computed.
TEST_F(SeparateJointsTest, JointsMoveAndNoPoseIsComputed)
{
    RobotKinematicSeparateJointsRotational kin;
    separateFailures.Watch(kin);
    kin.Init("M", "T", Write(R"(<BusConfiguration><Joints NrOfJoints="3"/></BusConfiguration>)"
                             R"(<SoftwareMinMax A1Min="-50" A1Max="50"/>)"),
             0);
    kin.cycleTimeMs = 4.0;
    kin.SetJoints({10, -20, 30, 0, 0, 0, 0, 0, 0}, true);
    JointArray out{};
    kin.GetJoints(out);
    EXPECT_TRUE(out == (JointArray{10, -20, 30, 0, 0, 0, 0, 0, 0}));

    // A1Max is 50, so 60 on the first joint has to throw.
    EXPECT_THROW(kin.SetJoints({60, 0, 0, 0, 0, 0, 0, 0, 0}, true), JointMaxException);
    // Joints beyond the joint count are not checked against their limits.
    kin.SetJoints({10, -20, 30, 200, 0, 0, 0, 0, 0}, true);
    // NrOfJoints is 3, which leaves index 3 unchecked, yet its value is still stored.
    EXPECT_FLOAT_EQ(kin.joints[3], 200.0F);

    Matrix44 target;
    target.SetTranslation(100.0F, 200.0F, 300.0F);
    // The request differs from the current joints (10, -20, 30, 200), so a SetPosition that wrote
    // either array would show up below.
    JointArray request{1, 2, 3, 4, 5, 6, 7, 8, 9};
    kin.SetPosition(target, request);
    EXPECT_TRUE(request == (JointArray{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_FLOAT_EQ(kin.joints[0], 10.0F);
    EXPECT_TRUE(SamePose(kin.position, Matrix44(), 0.0F, 0.0F));
    EXPECT_DOUBLE_EQ(kin.accLinInc, 2000.0);
}

TEST_F(SeparateJointsTest, JointCountAndLogBlockOfBothTypes)
{
    std::string const body = R"(<BusConfiguration><Joints NrOfJoints="3"/></BusConfiguration>)"
                             R"(<SoftwareMinMax A1Min="-10" A1Max="10"/><JointVelocities A1="5"/><JointAccelerations/>)";
    RobotKinematicSeparateJointsLinear linear;
    separateFailures.Watch(linear);
    linear.Init("M", "T", Write(body), 0);
    EXPECT_EQ(linear.jointCount, 3);
    std::vector<std::string> info = TextsOf(TakeLogLines(), Logging::INFO);
    EXPECT_EQ(info[0], "RKSeperateJointsLinear M / T  - Kinematic Data: ");
    EXPECT_EQ(info[1], "   Joint 1: Min -10.0 Max 10.0 MaxVel 5.0 JointOffset 0.0 JointDirection 1.0");
    int joints = 0;
    for (auto const& line : info) {
        // With a start position of 0, rfind can match only at the beginning of the line, which
        // makes this a prefix test.
        joints += line.rfind("   Joint ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(joints, 3);

    RobotKinematicSeparateJointsRotational rotational;

    separateFailures.Watch(rotational);
    rotational.Init("M", "T", Write(body), 0);
    info = TextsOf(TakeLogLines(), Logging::INFO);
    EXPECT_EQ(info[0], "RKSeperateJointsRotational M / T  - Kinematic Data: ");
    joints = 0;
    for (auto const& line : info) {
        joints += line.rfind("   Joint ", 0) == 0 ? 1 : 0;
    }
    // The same three-joint body gives six joint lines here and three for the linear type.
    EXPECT_EQ(joints, 6);
    EXPECT_FALSE(separateFailures.Failed());

    // Without NrOfJoints the preset count stays.
    RobotKinematicSeparateJointsLinear preset;
    separateFailures.Watch(preset);
    preset.Init("M", "T", Write(R"(<BusConfiguration><Joints/></BusConfiguration><SoftwareMinMax/>)"), 0);
    EXPECT_EQ(preset.jointCount, 5);
}

// Missing lines and a joint count the joint arrays cannot hold are serious
// failures; the count is never taken over, the preset limits still convert.
TEST_F(SeparateJointsTest, BrokenFilesAreSeriousFailures)
{
    struct Row {
        std::string body;
        std::string reason;
        std::string fatal;
    };
    std::vector<Row> const rows{
        {R"(<SoftwareMinMax/>)", "59 Robot Ini not complete",
         "RobotKinematicSeparateJointsLinear: line BusConfiguration not found in robot ini file!"},
        {R"(<BusConfiguration/><SoftwareMinMax/>)", "60 Robot Ini not complete",
         "RobotKinematicSeparateJointsLinear: line Joints not found in robot ini file!"},
        {R"(<BusConfiguration><Joints NrOfJoints="2"/></BusConfiguration>)", "55 Robot Ini not complete",
         "RobotKinematicSeparateJointsLinear: line SoftwareMinMax not found in robot ini file!"},
        {R"(<BusConfiguration><Joints NrOfJoints="10"/></BusConfiguration><SoftwareMinMax/>)",
         RobotKinematic::INVALID_VALUE_REASON, "RobotKinematicSeparateJointsLinear: NrOfJoints 10 in line Joints is more than 9"},
        {R"(<BusConfiguration><Joints NrOfJoints="3"/></BusConfiguration><SoftwareMinMax A5Min="nan"/>)",
         RobotKinematic::INVALID_VALUE_REASON, R"(RobotKinematicSeparateJointsLinear: value "nan" of A5Min in line SoftwareMinMax is not valid)"},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.fatal);
        // GoogleTest calls SetUp once per test, not per row, so it is repeated by hand to keep one
        // row's failures and log lines out of the next.
        SetUp();
        RobotKinematicSeparateJointsLinear kin;
        separateFailures.Watch(kin);
        kin.Init("M", "T", Write(row.body), 0);
        EXPECT_EQ(separateFailures.Last(), row.reason);
        EXPECT_TRUE(separateFailures.Failed());
        std::vector<std::string> const fatal = TextsOf(TakeLogLines(), Logging::FATAL);
        // Must stop the test here, since front() on an empty vector is undefined.
        ASSERT_FALSE(fatal.empty());
        EXPECT_EQ(fatal.front(), row.fatal);
        // A bound instead of an equality, because rows differ: the preset is 5 and some rows carry
        // a valid 2 or 3. A count of 10 taken over would fail.
        EXPECT_LE(kin.jointCount, 5);
        LimitArray user{};
        kin.GetMinMaxValues(user);
        // Index 4 is joint 5, whose A5Min is "nan" in the last row; the preset limit must survive
        // that.
        EXPECT_FLOAT_EQ(user[4][0], -100.0F);
    }

    // The largest count the arrays hold works: every entry is checked.
    SetUp();
    RobotKinematicSeparateJointsLinear nine;
    separateFailures.Watch(nine);
    nine.Init("M", "T", Write(R"(<BusConfiguration><Joints NrOfJoints="9"/></BusConfiguration><SoftwareMinMax/>)"), 0);
    EXPECT_EQ(nine.jointCount, 9);
    nine.SetJoints({1, 2, 3, 4, 5, 6, 7, 8, 9}, true);
    JointArray out{};
    nine.GetJoints(out);
    EXPECT_TRUE(out == (JointArray{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

} // namespace

} // namespace
