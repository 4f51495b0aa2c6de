/*
 * Checks the one-axis, line, plane and three-axis gantry kinematics against robot files written
 * for each case. The usual path is: the fixture writes an XML file, Init reads it, SetJoints
 * computes a pose, and a clone that has not moved solves that pose back through SetPosition. Init
 * reports trouble through a failure recorder and the log instead of throwing, so tests look at
 * those two, and both must be emptied before a new case is judged. The last tests write changed
 * limits back and read the file again with tinyxml2.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "foundation/Filesystem.h"
#include "kinematics/KinematicException.h"
#include "kinematics/KinematicTestSupport.h"
#include "kinematics/RobotKinematicCartesian1Axis.h"
#include "kinematics/RobotKinematicCartesian2AxisLine.h"
#include "kinematics/RobotKinematicCartesian2AxisPlane.h"
#include "kinematics/RobotKinematicCartesian3Axis.h"
#include "support/TempDir.h"

using namespace Corvane;
using namespace Corvane::Kinematic;
using namespace Corvane::Test;
using DataTypes::Matrix44;
using DataTypes::Vector3;

namespace {

// Goes into each file that WriteRobotFile writes. The configuration test reads A4 90 and AccLinInc
// 2400 back from here, and 2400 differs from the 2000 a gantry holds without Init, so the test can
// tell a value that was read from a preset.
constexpr char const* VELOCITY_LINES = R"(
  <JointVelocities A1="200" A2="200" A3="200" A4="90"/>
  <JointAccelerations A1="800" A2="800" A3="800" A4="360"/>
  <JointAccelerationIncs A1="3000"/>
  <CartVelocities VelTrans="300" VelOri="90"/>
  <CartAccelerations AccLin="1200" AccLinInc="2400" AccOri="900" AccOriInc="1800"/>
)";

// Wide enough that the sample joints, many of them negative, pass the limit checks. The clone and
// write-back tests expect the 1000 again, so changing it here changes their results.
constexpr char const* WIDE_LIMITS =
    R"(<SoftwareMinMax A1Min="-1000" A1Max="1000" A2Min="-1000" A2Max="1000" A3Min="-1000" A3Max="1000" A4Min="-180" A4Max="180"/>)";

class CartesianKinematicTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Some tests call SetUp again between table rows. Without this the recorder and the log
        // would still hold the previous row's failure, and the comparisons with exactly one reason
        // would fail.
        failures.Clear();
        TakeLogLines();
    }

    // A robot configuration file with the given Kinematic attributes and
    // further lines.
    std::string WriteRobotFile(std::string const& kinematicAttributes, std::string const& lines = WIDE_LIMITS)
    {
        // There is one path per fixture, so a second call replaces the file that an earlier object
        // was read from. The Other element stands for content the kinematics do not use; the
        // write-back test checks that it survives.
        return WriteRobotConfiguration(path, "  <Kinematic Type=\"x\" " + kinematicAttributes + "/>\n  " + lines +
                                                 VELOCITY_LINES + "  <Other keep=\"yes\"/>\n");
    }

    // Builds a ready gantry. Init does not throw on a bad file, so a caller that depends on a good
    // one has to ask the recorder.
    template <typename T> std::unique_ptr<T> Make(std::string const& kinematicAttributes,
                                                  std::string const& lines = WIDE_LIMITS)
    {
        auto kin = std::make_unique<T>();
        // Watching has to start before Init, or the failures Init reports would be missed.
        failures.Watch(*kin);
        kin->Init("Robby", "TestType", WriteRobotFile(kinematicAttributes, lines), 0);
        kin->cycleTimeMs = 4.0;
        return kin;
    }

    // Puts the same tool into both stored forms. The solver uses the inverse as a field of its
    // own, so a test that changed tcp alone would leave forward and inverse working with different
    // tools.
    static void SetTool(RobotKinematic& kin, Vector3 const& offset, float turnAboutZ)
    {
        kin.tool.tcp = Matrix44();
        kin.tool.tcp.SetRotationABCDeg(turnAboutZ, 0.0, 0.0);
        kin.tool.tcp.SetTranslation(offset);
        // Comes last because the inverse must be taken of the finished matrix, rotation and offset
        // together.
        kin.tool.tcpInverse = kin.tool.tcp.Inverse();
    }

    // Reads through GetJoints, which gives joints in the convention SetJoints accepts, with the
    // direction signs and offsets of the brandTrafo fields accounted for. Comparing these with the
    // values passed in is therefore valid even when those fields are set.
    static JointArray UserJoints(RobotKinematic const& kin)
    {
        JointArray user{};
        kin.GetJoints(user);
        return user;
    }

    FailureRecorder failures;
    Corvane::Test::TempDir dir;
    // Must stay below dir: members are initialised in the order of declaration, and this one is
    // built from dir.
    std::filesystem::path const path = dir / "robot.xml";
};

// --- forward then inverse ---

struct RoundTrip {
    char const* name;
    // A factory and not an object, so that the pass with a tool starts from a new gantry and the
    // pass without one leaves nothing behind.
    std::function<std::unique_ptr<RobotKinematic>()> make;
    JointArray user;
    // The two-axis types report their free coordinate from the target.
    bool wholePose;
};

namespace {

// Forward on one object, inverse on another. The directions are neither of unit length nor at
// right angles (for the three-axis case dirA1 times dirA2 is -0.1 + 0.2 + 0.015 = 0.115), so
// moving one axis changes several coordinates and the joints come out right only if the axes are
// solved together.
TEST_F(CartesianKinematicTest, SetPositionOfTheOwnPoseGivesTheJointsBack)
{
    std::string const tilted3 =
        R"(FourthAxis="true" xOffset="-120" yOffset="40" zOffset="300" dirA1="1 0.2 0.05" dirA2="-0.1 1 0.3" dirA3="0.05 0.2 -1")";
    std::string const tiltedLine = R"(xOffset="15" yOffset="-60" zOffset="250" dirA1="1 0.2 0.1" dirA2="0.3 0.4 -1")";
    std::string const tiltedPlane = R"(xOffset="15" yOffset="-60" zOffset="250" dirA1="1 0.2 0.1" dirA2="-0.3 1 0.2")";
    RoundTrip const cases[] = {
        {"three-axis", [&] { return Make<RobotKinematicCartesian3Axis>(tilted3); },
         {120, -45, 80, 30, 0, 0, 0, 0, 0}, true},
        {"one-axis", [&] { return Make<RobotKinematicCartesian1Axis>(tilted3); },
         {-70, 300, 12, -135, 0, 0, 0, 0, 0}, true},
        {"line", [&] { return Make<RobotKinematicCartesian2AxisLine>(tiltedLine); },
         {220, -35, 0, 0, 0, 0, 0, 0, 0}, false},
        {"plane", [&] { return Make<RobotKinematicCartesian2AxisPlane>(tiltedPlane); },
         {-80, 410, 0, 0, 0, 0, 0, 0, 0}, false},
    };
    for (auto const& c : cases) {
        for (bool withTool : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (withTool ? " with tool" : ""));
            auto kin = c.make();
            // A file that Init rejected would leave presets in place, and the round trip could
            // then pass without testing the tilted axes.
            ASSERT_FALSE(failures.Failed()) << failures.Last();
            if (withTool) {
                SetTool(*kin, {10, -20, 150}, 0.0F);
                // Joint conventions apply to the gantries as well.
                kin->brandTrafoJointDirections[0] = -1.0F;
                kin->brandTrafoJointOffsets[1] = 25.0F;
            }
            // Cloned after the tool and joint conventions are set but before any motion. The clone
            // shares the setup yet does not hold the joints, so it can return them only by
            // solving.
            auto fresh = kin->clone();

            kin->SetJoints(c.user, true);
            // SetPosition takes its joint argument by non-const reference, so the constant table
            // entry is copied first.
            JointArray userIn = c.user;
            fresh->SetPosition(kin->position, userIn);

            JointArray const back = UserJoints(*fresh);
            for (int j = 0; j < kin->jointCount; ++j) {
                EXPECT_NEAR(back[static_cast<std::size_t>(j)], c.user[static_cast<std::size_t>(j)], 2e-3) << "joint " << j;
            }
            if (c.wholePose) {
                EXPECT_TRUE(SamePose(fresh->position, kin->position, 2e-3F, 2e-3F));
            }
        }
    }
}

// The flange points down (C is 180), so a positive A4 shows up as a negative A: 30 gives -30, and
// a target A of -45 needs 45.
TEST_F(CartesianKinematicTest, FourthAxisTurnsTheToolAboutTheVertical)
{
    auto kin = Make<RobotKinematicCartesian3Axis>(R"(FourthAxis="true")");
    ASSERT_EQ(kin->jointCount, 4);
    kin->SetJoints({100, 50, 20, 30, 0, 0, 0, 0, 0}, true);
    float a = 0, b = 0, c = 0;
    kin->position.GetABCDeg(&a, &b, &c);
    EXPECT_NEAR(a, -30.0F, 1e-3);
    EXPECT_NEAR(b, 0.0F, 1e-3);
    // 180 and -180 are the same turn, and rounding decides which one comes out.
    EXPECT_NEAR(std::fabs(c), 180.0F, 1e-3);

    // A target of any other orientation is taken with its A only.
    Matrix44 target;
    target.SetRotationABCDeg(-45.0, 10.0, 170.0);
    // With the preset offset (-195, -250, 130) and A3 pointing down, this point is reached by A1
    // 95, A2 50 and A3 30.
    target.SetTranslation(-100, -200, 100);
    JointArray user{};
    kin->SetPosition(target, user);
    EXPECT_NEAR(UserJoints(*kin)[3], 45.0F, 1e-3);
    kin->position.GetABCDeg(&a, &b, &c);
    EXPECT_NEAR(a, -45.0F, 1e-3);
    EXPECT_NEAR(b, 0.0F, 1e-3);
    EXPECT_FLOAT_EQ(kin->position(0, 3), -100.0F);
}

// The stored pose contains the tool's turn. The inverse has to take the tool out before it reads
// A4; otherwise a tool turned by 40 would shift the result away from 60.
TEST_F(CartesianKinematicTest, ToolTurnedAboutZDoesNotMoveTheFourthAxis)
{
    for (float turn : {0.0F, 40.0F, -90.0F}) {
        SCOPED_TRACE(turn);
        auto kin = Make<RobotKinematicCartesian3Axis>(R"(FourthAxis="true")");
        SetTool(*kin, {30, 0, 120}, turn);
        auto fresh = kin->clone();
        JointArray const user{100, 50, 20, 60, 0, 0, 0, 0, 0};
        kin->SetJoints(user, true);
        JointArray userIn = user;
        fresh->SetPosition(kin->position, userIn);
        EXPECT_NEAR(UserJoints(*fresh)[3], 60.0F, 1e-3);
        EXPECT_NEAR(UserJoints(*fresh)[0], 100.0F, 1e-3);
        EXPECT_TRUE(SamePose(fresh->position, kin->position, 1e-3F, 1e-3F));
    }
}

TEST_F(CartesianKinematicTest, TwoAxisTypesIgnoreTheirFreeCoordinate)
{
    // dirA2 has to be given here, since the line type's preset directions are dependent and cannot
    // be solved.
    auto line = Make<RobotKinematicCartesian2AxisLine>(R"(dirA2="0 0 -1" zOffset="200")");
    auto plane = Make<RobotKinematicCartesian2AxisPlane>(R"(zOffset="200")");
    Matrix44 target;
    target.SetTranslation(100, 50, 150);
    JointArray user{};
    line->SetPosition(target, user);
    plane->SetPosition(target, user);
    JointArray const lineJoints = UserJoints(*line);
    JointArray const planeJoints = UserJoints(*plane);
    EXPECT_NEAR(lineJoints[0], 100.0F, 1e-3);
    EXPECT_NEAR(lineJoints[1], 50.0F, 1e-3); // 200 - 150 along (0, 0, -1)
    EXPECT_NEAR(planeJoints[0], 100.0F, 1e-3);
    EXPECT_NEAR(planeJoints[1], 50.0F, 1e-3);
    EXPECT_EQ(lineJoints[2], 0.0F);
    EXPECT_EQ(planeJoints[2], 0.0F);

    Matrix44 otherY = target;
    otherY(1, 3) = -400.0F;
    line->SetPosition(otherY, user);
    // Compared exactly: the Y of the target must not enter the solution at all, not even as
    // rounding. The stored pose then shows Y 0, where the gantry really is, and not the requested
    // -400.
    EXPECT_EQ(UserJoints(*line), lineJoints);
    EXPECT_FLOAT_EQ(line->position(1, 3), 0.0F);

    Matrix44 otherZ = target;
    otherZ(2, 3) = 999.0F;
    plane->SetPosition(otherZ, user);
    EXPECT_EQ(UserJoints(*plane), planeJoints);
    EXPECT_FLOAT_EQ(plane->position(2, 3), 200.0F) << "the height the plane gantry stands at";
}

// The pose a gantry stores after SetPosition is the one its solved joints
// reach: offsets and directions along a two-axis gantry's free coordinate, a
// target tilted away from the orientation the gantry can take, a tool offset.
// The TCP reaches the target's point along every coordinate the gantry
// controls.
TEST_F(CartesianKinematicTest, SetPositionStoresThePoseTheJointsReach)
{
    struct Row {
        char const* name;
        std::function<std::unique_ptr<RobotKinematic>()> make;
        // Index of the translation row that the gantry cannot control: 1 is Y, 2 is Z. The loop at
        // the end skips it, because the target's value there need not be reached.
        int freeCoordinate; // -1: none
    };
    std::vector<Row> const rows{
        {"line, offset along Y", [&] { return Make<RobotKinematicCartesian2AxisLine>(R"(dirA2="0 0 -1" yOffset="120" zOffset="200")"); }, 1},
        {"line, directions along Y",
         [&] { return Make<RobotKinematicCartesian2AxisLine>(R"(dirA1="1 0.5 0" dirA2="0 0.3 -1" zOffset="200")"); }, 1},
        {"plane, offset along Z", [&] { return Make<RobotKinematicCartesian2AxisPlane>(R"(zOffset="200" xOffset="-40")"); }, 2},
        {"plane, directions along Z",
         [&] { return Make<RobotKinematicCartesian2AxisPlane>(R"(dirA1="1 0 0.4" dirA2="0 1 -0.2")"); }, 2},
        {"three axes", [&] { return Make<RobotKinematicCartesian3Axis>(R"(dirA1="1 0.1 0" xOffset="33")"); }, -1},
        {"three axes, fourth axis", [&] { return Make<RobotKinematicCartesian3Axis>(R"(FourthAxis="true")"); }, -1},
        {"one axis", [&] { return Make<RobotKinematicCartesian1Axis>(""); }, -1},
    };
    for (auto const& row : rows) {
        // At 0 the target is (-35, 0, 180), pointing straight down; at 25 it is (-35, 25, 155), a
        // tilt no gantry here can take. With the tool 120 long, a solver that kept the tilted
        // orientation when removing the tool would miss the target point.
        for (double const tilt : {0.0, 25.0}) {
            auto kin = row.make();
            SetTool(*kin, {30, -10, 120}, 0.0F);
            Matrix44 target;
            target.SetRotationABCDeg(-35.0, tilt, 180.0 - tilt);
            target.SetTranslation(100, 50, 150);
            JointArray user{};
            ASSERT_NO_THROW(kin->SetPosition(target, user)) << row.name;

            // The clone computes the pose again from the solved joints alone. If SetPosition
            // simply stored the target, the tilted rows and those with a free coordinate would
            // differ here.
            auto forward = kin->clone();
            forward->SetJoints(UserJoints(*kin), false);
            EXPECT_TRUE(SamePose(kin->position, forward->position, 1e-3F, 1e-5F)) << row.name << " tilt " << tilt;
            for (int c = 0; c < 3; ++c) {
                if (c != row.freeCoordinate) {
                    EXPECT_NEAR(kin->position(c, 3), target(c, 3), 1e-3) << row.name << " coordinate " << c;
                }
            }
        }
    }
}

// --- checks ---

TEST_F(CartesianKinematicTest, BoxCheckComparesTheToolPointWithTheToolPoint)
{
    auto kin = Make<RobotKinematicCartesian3Axis>("");
    // The flange at z 130 - A3 points down; the TCP is 100 below it.
    SetTool(*kin, {0, 0, 100}, 0.0F);
    Hardware::ExternalAxis track;
    track.Number = 0;
    track.lz0 = 20.0;
    kin->AddExternalAxis(track);
    // Start of the TCP: Y is -250 + 100 + 300 = 150 and Z is 130 - 0 - 100 + 20 = 50, with the
    // track adding 300 along Y and 20 in height.
    kin->SetJoints({100, 100, 0, 0, 0, 0, 300, 0, 0}, false);
    ASSERT_FLOAT_EQ(kin->position(2, 3), 50.0F);
    ASSERT_FLOAT_EQ(kin->position(1, 3), 150.0F);

    // Switched on after the first move, so that the start pose is set without a box check.
    kin->virtualBoxActive = true;
    kin->virtualBoxMin = {-500, 0, 0};
    kin->virtualBoxMax = {500, 500, 100};
    // Flange above the box, TCP and track inside: a step inside is fine.
    EXPECT_NO_THROW(kin->SetJoints({120, 100, 10, 0, 0, 0, 310, 0, 0}, true));
    // The TCP leaves the box at the top.
    try {
        // Z becomes 130 + 60 - 100 + 20 = 110, above the limit of 100. The explicit try block is
        // there to read the error code.
        kin->SetJoints({120, 100, -60, 0, 0, 0, 310, 0, 0}, true);
        FAIL() << "no exception";
    } catch (KinematicException const& e) {
        EXPECT_EQ(e.GetErrorCode(), KIN_VIRTUAL_BOX_Z_POS);
    }
    // The track carries the TCP out along Y.
    EXPECT_THROW(kin->SetJoints({120, 100, 10, 0, 0, 0, 700, 0, 0}, true), VirtualBoxExceptionYPos);
    // The refused call must leave the last accepted joints in place, so the track still reads 310.
    EXPECT_FLOAT_EQ(UserJoints(*kin)[6], 310.0F);
}

TEST_F(CartesianKinematicTest, SetPositionAlwaysChecksSetJointsOnlyOnRequest)
{
    auto kin = Make<RobotKinematicCartesian3Axis>(
        "", R"(<SoftwareMinMax A1Min="-5" A1Max="500" A2Min="-5" A2Max="500" A3Min="-5" A3Max="300"/>)");
    // A NaN is never stored, checked or not.
    JointArray nan{std::numeric_limits<float>::quiet_NaN(), 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_THROW(kin->SetJoints(nan, false), JointNANException);
    EXPECT_THROW(kin->SetJoints(nan, true), JointNANException);
    // Without checks a joint far beyond its limit is taken.
    EXPECT_NO_THROW(kin->SetJoints({900, 0, 0, 0, 0, 0, 0, 0, 0}, false));

    // Brings the gantry back inside its limits from the unchecked 900 and gives the state that the
    // refused target below must not alter.
    kin->SetJoints({100, 100, 100, 0, 0, 0, 0, 0, 0}, true);
    Matrix44 const before = kin->position;
    Matrix44 beyond = before;
    beyond(0, 3) += 1000.0F; // A1 far beyond 500
    JointArray user{};
    // SetPosition has no argument for switching checks off. The target needs A1 at 100 + 1000 =
    // 1100, and the throw has to come before the pose or the joints are stored.
    EXPECT_THROW(kin->SetPosition(beyond, user), JointMaxException);
    EXPECT_TRUE(kin->position.Equals(before, 1e-6F));
    EXPECT_FLOAT_EQ(UserJoints(*kin)[0], 100.0F);
}

// --- external axes ---

TEST_F(CartesianKinematicTest, LinearTrackMovesTheGantryExceptTheOneAxisType)
{
    Hardware::ExternalAxis track;
    track.Number = 0;
    // Turns the track's direction from Y to X, so its travel adds to the same coordinate as A1.
    track.DirectionAngleToY = -90;
    track.lz0 = 0.0;
    JointArray const user{100, 50, 20, 0, 0, 0, 400, 0, 0};

    auto three = Make<RobotKinematicCartesian3Axis>("");
    three->AddExternalAxis(track);
    auto fresh = three->clone();
    three->SetJoints(user, true);
    EXPECT_FLOAT_EQ(three->position(0, 3), -195.0F + 100.0F + 400.0F);
    JointArray userIn = user;
    // X 305 could be split between A1 and the track in endless ways. The track position is taken
    // from the passed joints, here 400, and A1 gets the remaining 100.
    fresh->SetPosition(three->position, userIn);
    EXPECT_NEAR(UserJoints(*fresh)[0], 100.0F, 1e-3);
    EXPECT_FLOAT_EQ(UserJoints(*fresh)[6], 400.0F);

    auto one = Make<RobotKinematicCartesian1Axis>("");
    one->AddExternalAxis(track);
    one->SetJoints(user, true);
    EXPECT_FLOAT_EQ(one->position(0, 3), -195.0F + 100.0F);
    userIn = user;
    one->SetPosition(one->position, userIn);
    EXPECT_NEAR(UserJoints(*one)[0], 100.0F, 1e-3);
    // The one-axis type leaves the track out of its pose, and after SetPosition it reports 0 for
    // it even though 400 was passed in.
    EXPECT_EQ(UserJoints(*one)[6], 0.0F);
}

// --- configuration ---

TEST_F(CartesianKinematicTest, InitReadsGeometryLimitsAndVelocities)
{
    struct Case {
        char const* fourthAxis;
        int joints;
        float a4Min;
    };
    // The file always gives A4Min -90, but it counts only with a fourth axis; the other two rows
    // keep the preset -179.5.
    Case const cases[] = {{"", 3, -179.5F}, {R"(FourthAxis="false")", 3, -179.5F}, {R"(FourthAxis="true")", 4, -90.0F}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.fourthAxis);
        // The attributes are incomplete on purpose. Each missing value keeps its preset: lx alone
        // leaves the second length at 500, and two numbers in a direction leave its third
        // component as it was.
        auto kin = Make<RobotKinematicCartesian3Axis>(
            std::string(c.fourthAxis) + R"( lx="800" xOffset="12.5" dirA1="0.5 0.7" dirA3="0.1 0.2")",
            R"(<SoftwareMinMax A1Min="-10" A1Max="700" A4Min="-90" A4Max="90"/>)");
        EXPECT_EQ(kin->jointCount, c.joints);
        EXPECT_FLOAT_EQ(kin->softwareMinMax[3][0], c.a4Min);
        EXPECT_FLOAT_EQ(kin->softwareMinMax[0][1], 700.0F);
        EXPECT_FLOAT_EQ(kin->softwareMinMax[1][1], 500.0F); // preset kept
        EXPECT_FLOAT_EQ(kin->m_AxisLength[0], 800.0F);
        EXPECT_FLOAT_EQ(kin->m_AxisLength[1], 500.0F);
        EXPECT_FLOAT_EQ(kin->m_GantryOffset.x, 12.5F);
        EXPECT_FLOAT_EQ(kin->m_GantryOffset.y, -250.0F);
        EXPECT_FLOAT_EQ(kin->m_AxisDirection[0].y, 0.7F);
        EXPECT_FLOAT_EQ(kin->m_AxisDirection[0].z, 0.0F);
        EXPECT_FLOAT_EQ(kin->m_AxisDirection[2].z, -1.0F); // not given: kept
        EXPECT_FLOAT_EQ(kin->maxJointVelocities[3], 90.0F);
        EXPECT_DOUBLE_EQ(kin->accLinInc, 2400.0);
        EXPECT_EQ(kin->robotName, "Robby");
        EXPECT_FALSE(failures.Failed());
    }
}

TEST_F(CartesianKinematicTest, BrokenConfigurationBecomesASeriousFailure)
{
    struct Case {
        char const* content; // nullptr: no file
        char const* reason;
        char const* logged;
    };
    // Each file gets one stage further than the one before: absent, not parseable, wrong root, no
    // Kinematic line, no limits line. The last row must stay last, because the check after the
    // loop reads its file again.
    Case const cases[] = {
        {nullptr, "51 Robot Ini not found", "RobotKinematicCartesian3Axis: could not find robot ini file: "},
        {"<Robot><Kinematic", "52 Robot Ini not correct", "could not read robot ini file correctly"},
        {"<Robots/>", "53 Robot Ini not complete", "line Robot not found in robot ini file!"},
        {"<Robot/>", "54 Robot Ini not complete", "line Kinematic not found in robot ini file!"},
        {R"(<Robot><Kinematic lx="777"/></Robot>)", "55 Robot Ini not complete",
         "line SoftwareMinMax not found in robot ini file!"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.reason);
        SetUp();
        // Clears the previous row's file, so that a row without content really meets a missing
        // one.
        std::filesystem::remove(path);
        if (c.content != nullptr) {
            // The stream is a temporary that closes at the end of this statement, so the text is
            // on disk before Init opens it.
            std::ofstream(path) << c.content;
        }
        RobotKinematicCartesian3Axis kin;
        failures.Watch(kin);
        EXPECT_NO_THROW(kin.Init("r", "t", path.string(), 0));
        EXPECT_EQ(failures.Reasons(), std::vector<std::string>{c.reason});
        EXPECT_TRUE(Logged(TakeLogLines(), c.logged));
        EXPECT_FLOAT_EQ(kin.softwareMinMax[2][1], 300.0F); // presets stay
    }
    // Values read before the failure are kept.
    RobotKinematicCartesian3Axis kin;
    // The file has lx 777 but no limits line. Reading goes in order and does not roll back, so the
    // length stays although Init reported a failure.
    kin.Init("r", "t", path.string(), 0);
    EXPECT_FLOAT_EQ(kin.m_AxisLength[0], 777.0F);
}

TEST_F(CartesianKinematicTest, NonFiniteValuesAreSeriousFailuresAndNotTaken)
{
    struct Row {
        std::string kinematic;
        std::string lines;
        std::string fatal;
        // True when the field named in the row still has its preset, or for A1Min a finite value.
        std::function<bool(RobotKinematicCartesian3Axis const&)> kept;
    };
    std::vector<Row> const rows{
        {R"(dirA1="nan 0 0")", WIDE_LIMITS, "\"nan 0 0\" of dirA1 in line Kinematic",
         [](auto const& k) { return k.m_AxisDirection[0].x == 1.0F; }},
        {R"(dirA3="0 inf")", WIDE_LIMITS, "of dirA3", [](auto const& k) { return k.m_AxisDirection[2].y == 0.0F; }},
        {R"(xOffset="inf")", WIDE_LIMITS, "of xOffset", [](auto const& k) { return k.m_GantryOffset.x == -195.0F; }},
        {R"(lx="nan")", WIDE_LIMITS, "of lx", [](auto const& k) { return k.m_AxisLength[0] == 500.0F; }},
        {"", R"(<SoftwareMinMax A1Min="nan"/>)", "of A1Min",
         [](auto const& k) { return std::isfinite(k.softwareMinMax[0][0]); }},
    };
    for (auto const& row : rows) {
        SetUp();
        RobotKinematicCartesian3Axis kin;
        failures.Watch(kin);
        kin.Init("r", "t", WriteRobotFile(row.kinematic, row.lines), 0);
        EXPECT_EQ(failures.Reasons(), std::vector<std::string>{"52 Robot Ini value not valid"}) << row.fatal;
        auto const lines = TakeLogLines();
        EXPECT_TRUE(Logged(lines, "RobotKinematicCartesian3Axis: value ")) << row.fatal;
        EXPECT_TRUE(Logged(lines, row.fatal)) << row.fatal;
        EXPECT_TRUE(row.kept(kin)) << row.fatal;
        // The presets still span the workspace: the object solves.
        Matrix44 target;
        // Needs A1 205, A2 270 and A3 100. The last row has no usable limits in its file, so these
        // have to fit the presets too.
        target.SetTranslation(10, 20, 30);
        JointArray user{};
        EXPECT_NO_THROW(kin.SetPosition(target, user)) << row.fatal;
    }
}

TEST_F(CartesianKinematicTest, DependentAxisDirectionsRefuseEverySetPositionUntilAValidFile)
{
    // The line type's preset dirA2 is its fixed third column.
    RobotKinematicCartesian2AxisLine kin;
    failures.Watch(kin);
    Matrix44 target;
    target.SetTranslation(10, 20, 30);
    JointArray user{};
    // The check guards the object from construction on, not just after a file was read.
    EXPECT_THROW(kin.SetPosition(target, user), OutOfReachException) << "presets, before Init";
    EXPECT_NO_THROW(kin.Init("r", "t", WriteRobotFile(""), 0));
    EXPECT_EQ(failures.Reasons(), std::vector<std::string>{"52 Robot Ini axis directions not valid"});
    EXPECT_TRUE(Logged(TakeLogLines(), "RobotKinematicCartesian2AxisLine: axis directions"));
    // A singular matrix would solve wrongly (a target at z 150 reached at z 250).
    EXPECT_THROW(kin.SetPosition(target, user), OutOfReachException);
    // Reads the stored joints directly, to show that the refused solve left no partial result.
    EXPECT_TRUE(kin.joints == JointArray{}) << "nothing stored";
    // Forward motion multiplies by the directions and needs no inverse, so dependent axes do not
    // stop it.
    EXPECT_NO_THROW(kin.SetJoints({10, 20, 0, 0, 0, 0, 0, 0, 0}, true)) << "joint motion still works";

    // The next valid file makes the object solve again.
    kin.Init("r", "t", WriteRobotFile(R"(dirA2="0 0 -1")"), 0);
    EXPECT_NO_THROW(kin.SetPosition(target, user));
    // The height offset is 0 and A2 points down, so Z 30 means A2 = -30.
    EXPECT_NEAR(UserJoints(kin)[1], -30.0F, 1e-3);

    // A file that is missing keeps its own reason.
    SetUp();
    RobotKinematicCartesian2AxisLine missing;
    failures.Watch(missing);
    EXPECT_NO_THROW(missing.Init("r", "t", (dir / "absent.xml").string(), 0));
    // The presets of this type are dependent as well, but that must not be reported after the
    // missing file and hide the real cause.
    EXPECT_EQ(failures.Last(), "51 Robot Ini not found");
    EXPECT_TRUE(Logged(TakeLogLines(), "RobotKinematicCartesian: could not find robot ini file: "));
}

TEST_F(CartesianKinematicTest, PlaceholderWorksWithoutInit)
{
    // No Init and no file: the values set at construction must be enough for both directions of
    // the calculation.
    RobotKinematicCartesian1Axis placeholder;
    EXPECT_EQ(placeholder.kinematicType, "RobotKinematicCartesian1Axis");
    EXPECT_EQ(placeholder.jointCount, 3);
    EXPECT_FLOAT_EQ(placeholder.softwareMinMax[2][0], -5.0F);
    EXPECT_FLOAT_EQ(placeholder.softwareMinMax[2][1], 300.0F);
    EXPECT_FLOAT_EQ(placeholder.softwareMinMax[8][1], 179.5F);
    EXPECT_DOUBLE_EQ(placeholder.accLinInc, 2000.0);
    EXPECT_FLOAT_EQ(placeholder.maxJointAccelerationIncs[5], 100.0F);

    auto fresh = placeholder.clone();
    JointArray const user{10, 20, 30, 0, 0, 0, 0, 0, 0};
    placeholder.SetJoints(user, true);
    JointArray userIn = user;
    fresh->SetPosition(placeholder.position, userIn);
    EXPECT_NEAR(UserJoints(*fresh)[2], 30.0F, 1e-4);
}

TEST_F(CartesianKinematicTest, ClonesAreIndependent)
{
    auto kin = Make<RobotKinematicCartesian3Axis>(R"(dirA1="1 0.5 0" xOffset="33")");
    SetTool(*kin, {0, 0, 50}, 0.0F);
    auto copy = kin->clone();
    // clone returns a pointer to the base class. The cast shows that the copy kept its type and
    // gives access to the gantry fields; copy still owns the object.
    auto* gantry = dynamic_cast<RobotKinematicCartesian3Axis*>(copy.get());
    ASSERT_NE(gantry, nullptr);
    EXPECT_FLOAT_EQ(gantry->m_GantryOffset.x, 33.0F);
    // Tolerance 0 because the matrix should be carried over as it is, not worked out again with
    // other rounding.
    EXPECT_TRUE(gantry->m_DirectionMatrixInverse.Equals(kin->m_DirectionMatrixInverse, 0.0F));
    EXPECT_FLOAT_EQ(gantry->tool.tcp(2, 3), 50.0F);

    // Changes joints and limits of the copy, then looks at the original, which would show the
    // changes if the two shared data.
    copy->SetJoints({1, 2, 3, 0, 0, 0, 0, 0, 0}, true);
    copy->softwareMinMax[0] = {0.0F, 1.0F};
    EXPECT_EQ(UserJoints(*kin)[0], 0.0F);
    EXPECT_FLOAT_EQ(kin->softwareMinMax[0][1], 1000.0F);
}

// --- writing back ---

TEST_F(CartesianKinematicTest, LimitsAreWrittenBackIntoTheFile)
{
    auto kin = Make<RobotKinematicCartesian3Axis>(R"(FourthAxis="true")");
    kin->softwareMinMax[0] = {-20.0F, 480.5F};
    kin->softwareMinMax[3] = {-45.0F, 45.0F};
    ASSERT_TRUE(kin->WriteConfigurationFile(path.string()));

    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS);
    auto const* robot = document.FirstChildElement("Robot");
    auto const* limits = robot->FirstChildElement("SoftwareMinMax");
    EXPECT_FLOAT_EQ(limits->FloatAttribute("A1Min"), -20.0F);
    EXPECT_FLOAT_EQ(limits->FloatAttribute("A1Max"), 480.5F);
    // A2 was not touched, so its old limit must be written unchanged.
    EXPECT_FLOAT_EQ(limits->FloatAttribute("A2Max"), 1000.0F);
    EXPECT_FLOAT_EQ(limits->FloatAttribute("A4Max"), 45.0F);
    ASSERT_NE(robot->FirstChildElement("Other"), nullptr);
    EXPECT_STREQ(robot->FirstChildElement("Other")->Attribute("keep"), "yes");
    EXPECT_NE(robot->FirstChildElement("CartAccelerations"), nullptr);
    // No temporary file may remain beside the robot file after a successful write.
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));

    // The plane type writes three pairs; the line type two.
    auto plane = Make<RobotKinematicCartesian2AxisPlane>("");
    plane->softwareMinMax[2] = {-7.0F, 7.0F};
    ASSERT_TRUE(plane->WriteConfigurationFile(path.string()));
    // Loading again discards the old document tree, so the earlier limits pointer is no longer
    // valid and has to be fetched anew.
    ASSERT_EQ(document.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS);
    limits = document.FirstChildElement("Robot")->FirstChildElement("SoftwareMinMax");
    EXPECT_FLOAT_EQ(limits->FloatAttribute("A3Min"), -7.0F);
}

// A robot file that projects keep elsewhere and link to stays linked and
// keeps its mode when the limits are written back.
TEST_F(CartesianKinematicTest, WriteBackOfALinkedFileReplacesItsTargetAndKeepsTheMode)
{
    auto kin = Make<RobotKinematicCartesian3Axis>("");
    std::filesystem::create_directory(dir / "shared");
    auto const target = dir / "shared" / "robot.xml";
    // Done after Make, so the content is a full robot file. Moving it away frees the path for the
    // link.
    std::filesystem::rename(path, target);
    ::chmod(target.c_str(), 0640);
    std::filesystem::create_symlink(target, path);

    kin->softwareMinMax[0] = {-20.0F, 480.5F};
    ASSERT_TRUE(kin->WriteConfigurationFile(path.string()));
    // Renaming a new file onto the path itself would replace the link with a plain file and leave
    // the shared target with the old limits.
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions. A newly created replacement
    // would get default ones unless the old mode is carried over.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.LoadFile(target.c_str()), tinyxml2::XML_SUCCESS);
    EXPECT_FLOAT_EQ(document.FirstChildElement("Robot")->FirstChildElement("SoftwareMinMax")->FloatAttribute("A1Max"),
                    480.5F);
    // One entry means that the target was replaced and no temporary file was left next to it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "shared"), std::filesystem::directory_iterator()),
              1);
}

TEST_F(CartesianKinematicTest, WriteBackNeedsTheLimitsLineAndAReadableFile)
{
    RobotKinematicCartesian3Axis kin;
    tinyxml2::XMLDocument document;
    document.Parse("<Robot><Kinematic/></Robot>");
    // Without a limits line nothing is added to the document; the problem is logged instead.
    kin.UpdateConfigurationFile(&document, document.FirstChildElement("Robot"));
    EXPECT_EQ(document.FirstChildElement("Robot")->FirstChildElement("SoftwareMinMax"), nullptr);
    EXPECT_TRUE(Logged(TakeLogLines(),
                       "RobotKinematicCartesian3Axis: line SoftwareMinMax not found in robot configuration file!"));

    std::ofstream(path) << "<Robot><Kinematic";
    EXPECT_FALSE(kin.WriteConfigurationFile(path.string()));
    // A file that cannot be parsed is left as it was, so a failed write does not destroy what
    // someone could still repair by hand.
    EXPECT_EQ(Filesystem::ReadFile(path.string()), "<Robot><Kinematic");
    EXPECT_FALSE(kin.WriteConfigurationFile((dir / "absent.xml").string()));
    // Write-back updates an existing file and must not create one where there was none.
    EXPECT_FALSE(std::filesystem::exists(dir / "absent.xml"));
}

} // namespace

} // namespace
