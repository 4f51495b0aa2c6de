/*
 * Checks how Init of the six-axis arm reads a robot configuration file, what it takes from it,
 * what it logs and how it reports a bad one. The tests build XML from one complete set of lines,
 * write it into a temporary directory with one line dropped or replaced where needed, and pass the
 * path to Init. They then compare the arm's public fields, the reasons held by the failure
 * recorder and the captured log lines. The recorder and the log are shared by the rows of a table
 * test, so SetUp has to run before each row. The last test moves the initialised arm to prove that
 * the values work together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "foundation/Log.h"
#include "kinematics/KinematicTestSupport.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"
#include "support/TempDir.h"

using namespace Corvane;
using namespace Corvane::Kinematic;
using namespace Corvane::Test;
using Arm6 = RobotKinematicArticulatedArm6Axis;

namespace {

// The lines of a robot configuration file of a six-axis arm, in file order.
struct IniLine {
    // The key that WriteWithout and WriteReplacing match on; only text reaches the file, so name
    // has to agree with the element in text.
    std::string name;
    std::string text;
};

// Values here differ from the presets wherever a test tells the two apart, for instance lx2 300
// against 350 or the A1 velocity 45 against 20. Making one equal to its preset would let a value
// that was never read pass unnoticed.
std::vector<IniLine> CompleteLines()
{
    return {
        {"Kinematic", R"(<Kinematic Type="ArticulatedArm6Axis" lz0="100" lx1="25" lz1="80" lx2="300" lx3="350" )"
                      R"(lz3="35" lx4="20" lx6="70" Wrist="Differential"/>)"},
        {"SoftwareMinMax", R"(<SoftwareMinMax A1Min="-150" A1Max="140" A2Min="-60" A2Max="90" A3Min="-100" )"
                           R"(A3Max="120" A4Min="-170" A4Max="170" A5Min="-110" A5Max="115" A6Min="-175" A6Max="175"/>)"},
        {"JointVelocities", R"(<JointVelocities A1="45" A2="40" A3="50" A4="60" A5="70" A6="80"/>)"},
        {"JointAccelerations", R"(<JointAccelerations A1="300" A2="300" A3="300" A4="400" A5="400" A6="400"/>)"},
        {"JointAccelerationIncs", R"(<JointAccelerationIncs A1="1000" A2="1000" A3="1000" A4="1000" A5="1000" A6="1000"/>)"},
        {"CartVelocities", R"(<CartVelocities VelTrans="250" VelOri="90"/>)"},
        {"CartAccelerations", R"(<CartAccelerations AccLin="800" AccLinInc="2400" AccOri="700" AccOriInc="2100"/>)"},
        {"ManufacturerJointConfig", R"(<ManufacturerJointConfig zOffset="12.5" A1Offset="0" A2Offset="-90" )"
                                    R"(A3Offset="90" A4Offset="0" A5Offset="0" A6Offset="180" A1Dir="-1" A2Dir="1" )"
                                    R"(A3Dir="-1" A4Dir="1" A5Dir="1" A6Dir="-1"/>)"},
        {"SINGULARITIES", R"(<SINGULARITIES Wrist="3" Center="60" Ellbow="15"/>)"},
    };
}

class Arm6InitTest : public ::testing::Test {
protected:
    // Also called by hand at the top of each table row, because gtest runs it only once per test.
    // Clearing the recorder and draining the log there keeps one row's failure out of the next
    // row's exact comparison.
    void SetUp() override
    {
        failures.Clear();
        TakeLogLines();
        failures.Watch(arm);
    }

    // Writes the content as it stands, so a test can produce a malformed document. The temporary
    // stream is destroyed at the end of its statement, which flushes and closes the file before
    // the path is handed to Init.
    std::string Write(std::string const& content) const
    {
        // The name is the same for each call within a test, so a later write replaces the file
        // behind a path returned earlier.
        std::string const path = (m_Dir / "Arm6.xml").string();
        std::ofstream(path) << content;
        return path;
    }

    // Drops the line with the given name and keeps the rest in order. A name that matches no line
    // drops nothing and yields the complete file, which is how the tests for a good file use it.
    std::string WriteWithout(std::string const& missing) const
    {
        std::string body;
        for (auto const& line : CompleteLines()) {
            if (line.name != missing) {
                body += "  " + line.text + "\n";
            }
        }
        return WriteRobotConfiguration(m_Dir / "Arm6.xml", body);
    }

    // The complete file with one line's text replaced.
    std::string WriteReplacing(std::string const& name, std::string const& text) const
    {
        // The replacement stays at the position of the original line, and a name that matches
        // nothing leaves the file complete and valid.
        std::string body;
        for (auto const& line : CompleteLines()) {
            body += "  " + (line.name == name ? text : line.text) + "\n";
        }
        return WriteRobotConfiguration(m_Dir / "Arm6.xml", body);
    }

    Corvane::Test::TempDir m_Dir;
    // Declared before arm and therefore destroyed after it, so the recorder is still there while
    // the arm it watches goes away.
    FailureRecorder failures;
    Arm6 arm;
};

namespace {

TEST_F(Arm6InitTest, ReadsTheRobotConfigurationFile)
{
    arm.Init("Arm", "Robots/Arm6", WriteWithout(""), 0);

    EXPECT_FALSE(failures.Failed()) << failures.Last();
    EXPECT_TRUE(TextsOf(TakeLogLines(), Logging::FATAL).empty());
    EXPECT_EQ(arm.robotName, "Arm");
    EXPECT_FLOAT_EQ(arm.lz0, 100.0F);
    EXPECT_FLOAT_EQ(arm.lx1, 25.0F);
    EXPECT_FLOAT_EQ(arm.lz1, 80.0F);
    EXPECT_FLOAT_EQ(arm.lx2, 300.0F);
    EXPECT_FLOAT_EQ(arm.lx3, 350.0F);
    EXPECT_FLOAT_EQ(arm.lz3, 35.0F);
    EXPECT_FLOAT_EQ(arm.lx4, 20.0F);
    EXPECT_FLOAT_EQ(arm.lx6, 70.0F);
    // The single attribute Wrist="Differential" decides both flags, so the one that was not chosen
    // is checked as well.
    EXPECT_TRUE(arm.wristDifferential);
    EXPECT_FALSE(arm.wristAngular);
    EXPECT_FLOAT_EQ(arm.zOffset, 12.5F);
    EXPECT_FLOAT_EQ(arm.singularityWrist, 3.0F);
    EXPECT_FLOAT_EQ(arm.singularityCenter, 60.0F);
    EXPECT_FLOAT_EQ(arm.singularityEllbow, 15.0F);
    // The elevation lz3 over the forearm's length lx3 + lx4: atan(35 / (350 + 20)) is about 0.0943
    // rad, or 5.4 degrees. It is derived during Init, so it also shows that the lengths were read
    // before it was computed.
    EXPECT_NEAR(arm.forearmAngle, std::atan(35.0 / 370.0), 1e-6);
    EXPECT_FLOAT_EQ(arm.maxJointVelocities[5], 80.0F);
    EXPECT_DOUBLE_EQ(arm.velTrans, 250.0);

    // The limits are converted to the model convention with the offsets and
    // directions read after them; read back in the user convention they are
    // the ones of the file.
    EXPECT_FLOAT_EQ(arm.softwareMinMax[2][0], -30.0F); // 120 * -1 + 90
    EXPECT_FLOAT_EQ(arm.softwareMinMax[2][1], 190.0F); // -100 * -1 + 90
    // The way back undoes offset and direction. For A6, with offset 180 and direction -1, the
    // file's -175..175 is 5..355 in the model, and (355 - 180) * -1 gives -175 again.
    LimitArray user{};
    arm.GetMinMaxValues(user);
    EXPECT_FLOAT_EQ(user[0][0], -150.0F);
    EXPECT_FLOAT_EQ(user[0][1], 140.0F);
    EXPECT_FLOAT_EQ(user[5][0], -175.0F);
    EXPECT_FLOAT_EQ(user[5][1], 175.0F);
}

TEST_F(Arm6InitTest, LogsItsConfigurationAsABlock)
{
    arm.Init("Arm", "Robots/Arm6", WriteWithout(""), 0);
    std::vector<std::string> const info = TextsOf(TakeLogLines(), Logging::INFO);
    // An ASSERT, since the indexing below would run past the end of a shorter log. The block is
    // one heading, six joint lines, the lengths and the singularities.
    ASSERT_GE(info.size(), 9u);
    EXPECT_EQ(info[0], "ArticulatedArm6Axis Arm / Robots/Arm6  - Kinematic Data: ");
    // The limits are printed in the user convention: with direction -1 the model holds -140..150
    // for this joint, yet the line shows -150 and 140.
    EXPECT_EQ(info[1],
              "   Joint 1: Min -150.0 Max 140.0 MaxVel 45.0 MaxAcc 300.0 JointOffset 0.0 JointDirection -1.0");
    EXPECT_EQ(info[7], "   Joint length: lz0 100.0, lx1 25.0, lz1 80.0, lx2 300.0, lx3 350.0, lz3 35.0, lx4 20.0, lx6 70.0");
    EXPECT_EQ(info[8], "   Singularities: Center 60.0, Ellbow 15.0 Wrist 3.0");
    EXPECT_EQ(info.back(), info[8]) << "no blank line around the block";
}

TEST_F(Arm6InitTest, MissingAttributesKeepThePresets)
{
    // Text that is no number, as for lx3, counts like an absent attribute and keeps the preset 400
    // without a failure. That differs from "nan", which is refused as an invalid value in a later
    // test.
    std::string content = "<Robot>\n  <Kinematic lx2=\"320\" lx3=\"not a number\" Wrist=\"ANGULAR\"/>\n";
    for (auto const& line : CompleteLines()) {
        // The other lines stay in, because a missing line, unlike a missing attribute, is a
        // serious failure.
        if (line.name != "Kinematic") {
            content += "  " + line.text + "\n";
        }
    }
    arm.Init("Arm", "Robots/Arm6", Write(content + "</Robot>\n"), 0);
    EXPECT_FALSE(failures.Failed()) << failures.Last();
    EXPECT_FLOAT_EQ(arm.lx2, 320.0F);
    EXPECT_FLOAT_EQ(arm.lx3, 400.0F);
    EXPECT_FLOAT_EQ(arm.lz0, 122.15F);
    EXPECT_TRUE(arm.wristAngular);
    EXPECT_FALSE(arm.wristDifferential);
}

// Each reason for a missing file or line: a FATAL line, a serious failure, and
// the reading stops there while Init carries on with what it has.
TEST_F(Arm6InitTest, MissingFileOrLinesAreSeriousFailures)
{
    struct Row {
        std::string missing;
        std::string reason;
        std::string fatal;
    };
    std::vector<Row> const rows{
        {"Kinematic", "54 Robot Ini not complete", "ArticulatedArm6Axis: line Kinematic not found in robot ini file!"},
        {"SoftwareMinMax", "54 Robot Ini not complete",
         "ArticulatedArm6Axis: line SoftwareMinMax not found in robot ini file!"},
        {"ManufacturerJointConfig", "54 Robot Ini not complete",
         "ArticulatedArm6Axis: line ManufacturerJointConfig not found in robot ini file!"},
        {"SINGULARITIES", "55 Robot Ini not complete",
         "ArticulatedArm6Axis: line SINGULARITIES not found in robot ini file!"},
    };
    for (auto const& row : rows) {
        SetUp();
        // A new arm per row starts from the presets, so values read in an earlier row cannot be
        // mistaken for ones kept in this one.
        Arm6 fresh;
        failures.Watch(fresh);
        fresh.Init("Arm", "Robots/Arm6", WriteWithout(row.missing), 0);
        // Comparing the whole list also proves that reading stopped: going on after the first
        // missing line must not add a second reason.
        EXPECT_EQ(failures.Reasons(), std::vector<std::string>{row.reason}) << row.missing;
        std::vector<std::string> const fatal = TextsOf(TakeLogLines(), Logging::FATAL);
        ASSERT_FALSE(fatal.empty()) << row.missing;
        EXPECT_EQ(fatal.front(), row.fatal);
        if (row.missing == "Kinematic") {
            // Nothing after the missing line was read; the preset limits are converted.
            EXPECT_FLOAT_EQ(fresh.lx2, 350.0F);
            // JointVelocities is present in this file with 45 for A1, so the preset 20 shows that
            // the line was not read.
            EXPECT_FLOAT_EQ(fresh.maxJointVelocities[0], 20.0F);
            EXPECT_FLOAT_EQ(fresh.softwareMinMax[2][0], -90.0F); // -180 + 90
            EXPECT_FLOAT_EQ(fresh.softwareMinMax[2][1], 270.0F);
        }
        if (row.missing == "SINGULARITIES") {
            // Here the earlier lines were read, so zOffset has the file's value, while the centre
            // threshold stays at its preset 100 instead of 60.
            EXPECT_FLOAT_EQ(fresh.zOffset, 12.5F);
            EXPECT_FLOAT_EQ(fresh.singularityCenter, 100.0F);
        }
    }
}

TEST_F(Arm6InitTest, UnreadableOrBrokenFilesAreSeriousFailures)
{
    struct Row {
        std::string content; // empty: no file at all
        std::string reason;
        std::string fatalStart;
    };
    // The rows go one stage further each time: no file, a file whose Kinematic element is never
    // closed, and well-formed XML whose root is Robots instead of Robot.
    std::vector<Row> const rows{
        {"", "51 Robot Ini not found", "ArticulatedArm6Axis: could not find robot ini file: "},
        {"<Robot><Kinematic lx2=\"300\"></Robot>", "52 Robot Ini not valid",
         "ArticulatedArm6Axis: could not read robot ini file correctly: "},
        {"<Robots><Kinematic/></Robots>", "53 Robot Ini not complete",
         "ArticulatedArm6Axis: line Robot not found in robot ini file!"},
    };
    for (auto const& row : rows) {
        SetUp();
        // A name of its own, never written by the helpers, so the file is absent whatever the
        // order of the rows.
        std::string const path = row.content.empty() ? (m_Dir / "missing.xml").string() : Write(row.content);
        Arm6 fresh;
        failures.Watch(fresh);
        fresh.Init("Arm", "Robots/Arm6", path, 0);
        EXPECT_EQ(failures.Reasons(), std::vector<std::string>{row.reason});
        std::vector<std::string> const fatal = TextsOf(TakeLogLines(), Logging::FATAL);
        ASSERT_FALSE(fatal.empty()) << row.reason;
        // rfind with position 0 can only match at the start, which makes this a prefix test; the
        // texts for the first two rows end where a variable part follows.
        EXPECT_EQ(fatal.front().rfind(row.fatalStart, 0), 0u) << fatal.front();
        // Init carries on with the presets.
        EXPECT_FLOAT_EQ(fresh.position.GetTranslation().x, 400.0F);
        EXPECT_FLOAT_EQ(fresh.softwareMinMax[0][1], 120.0F);
    }
}

// Values the model cannot work with: a serious failure naming the value, the
// value is not taken, reading stops, Init carries on.
TEST_F(Arm6InitTest, InvalidValuesAreSeriousFailuresAndNotTaken)
{
    struct Row {
        std::string line;
        std::string text;
        std::string fatal; // part of the FATAL line
        // Tells whether the arm still holds the preset in place of the refused value.
        std::function<bool(Arm6 const&)> kept;
    };
    // An unfinished element with valid leading attributes; each row appends the value under test
    // and the closing bracket.
    std::string const kinematic = R"(<Kinematic Type="ArticulatedArm6Axis" lz0="100" lx1="25" lz1="80" )";
    std::string const joints = R"(<ManufacturerJointConfig zOffset="12.5" A2Offset="-90" A3Offset="90" )";
    // Besides nan and inf, values that are finite but unusable are refused. A direction of 0 would
    // erase the joint angle in angle * direction + offset, and lx3 and lx4 both 0 leave no
    // forearm, so neither is taken. With Wrist="0" the valid Center="60" is not taken either, as
    // its preset 100 remains.
    std::vector<Row> const rows{
        {"Kinematic", kinematic + R"(lx2="0" lx3="350" lx6="70"/>)", "\"0\" of lx2 in line Kinematic",
         [](Arm6 const& a) { return a.lx2 == 350.0F; }},
        {"Kinematic", kinematic + R"(lx2="-300" lx3="350" lx6="70"/>)", "of lx2", [](Arm6 const& a) { return a.lx2 == 350.0F; }},
        {"Kinematic", kinematic + R"(lx2="300" lx3="0" lx4="0" lx6="70"/>)", "forearm length",
         [](Arm6 const& a) { return a.lx3 == 400.0F && a.lx4 == 0.0F; }},
        {"Kinematic", R"(<Kinematic lz0="nan"/>)", "\"nan\" of lz0", [](Arm6 const& a) { return a.lz0 == 122.15F; }},
        {"SoftwareMinMax", R"(<SoftwareMinMax A1Min="nan" A1Max="140"/>)", "of A1Min in line SoftwareMinMax",
         [](Arm6 const& a) { return std::isfinite(a.softwareMinMax[0][0]); }},
        {"JointVelocities", R"(<JointVelocities A1="inf"/>)", "of A1 in line JointVelocities",
         [](Arm6 const& a) { return a.maxJointVelocities[0] == 20.0F; }},
        {"CartVelocities", R"(<CartVelocities VelTrans="-inf"/>)", "of VelTrans",
         [](Arm6 const& a) { return a.velTrans == 100.0; }},
        {"ManufacturerJointConfig", joints + R"(A2Dir="0"/>)", "\"0\" of A2Dir",
         [](Arm6 const& a) { return a.brandTrafoJointDirections[1] == 1.0F; }},
        {"ManufacturerJointConfig", joints + R"(A2Dir="2"/>)", "\"2\" of A2Dir",
         [](Arm6 const& a) { return a.brandTrafoJointDirections[1] == 1.0F; }},
        {"ManufacturerJointConfig", joints + R"(A1Offset="nan"/>)", "of A1Offset",
         [](Arm6 const& a) { return a.brandTrafoJointOffsets[0] == 0.0F; }},
        {"SINGULARITIES", R"(<SINGULARITIES Wrist="0" Center="60"/>)", "\"0\" of Wrist in line SINGULARITIES",
         [](Arm6 const& a) { return a.singularityWrist == 5.0F && a.singularityCenter == 100.0F; }},
        {"SINGULARITIES", R"(<SINGULARITIES Wrist="-2"/>)", "of Wrist", [](Arm6 const& a) { return a.singularityWrist == 5.0F; }},
        {"SINGULARITIES", R"(<SINGULARITIES Ellbow="nan"/>)", "of Ellbow",
         [](Arm6 const& a) { return a.singularityEllbow == 20.0F; }},
    };
    for (auto const& row : rows) {
        SetUp();
        Arm6 fresh;
        failures.Watch(fresh);
        fresh.Init("Arm", "Robots/Arm6", WriteReplacing(row.line, row.text), 0);
        EXPECT_EQ(failures.Reasons(), std::vector<std::string>{"52 Robot Ini value not valid"}) << row.text;
        std::vector<std::string> const fatal = TextsOf(TakeLogLines(), Logging::FATAL);
        ASSERT_FALSE(fatal.empty()) << row.text;
        EXPECT_NE(fatal.front().find(row.fatal), std::string::npos) << fatal.front();
        EXPECT_TRUE(row.kept(fresh)) << row.text;
        // Init went on: the limits are converted and finite.
        for (std::size_t j = 0; j < 6; ++j) {
            // A NaN limit would make each comparison with it false, so a joint could pass its
            // limit unnoticed.
            EXPECT_TRUE(std::isfinite(fresh.softwareMinMax[j][0]) && std::isfinite(fresh.softwareMinMax[j][1]));
        }
    }
}

// The robot master's sequence: Init, cycle time, joints zeroed; then Cartesian
// set-points at the arm's own poses give its joints back with the file's
// offsets, directions and zOffset.
TEST_F(Arm6InitTest, AnInitialisedArmRoundTrips)
{
    arm.Init("Arm", "Robots/Arm6", WriteWithout(""), 2);
    arm.cycleTimeMs = 4.0;
    arm.joints.fill(0.0F);
    // The samples lie within the file's limits, which the checked SetJoints enforces, and keep A5
    // well away from 0, where the wrist would be refused as singular. A5 occurs with both signs,
    // so both wrist flips are solved.
    for (JointArray const& user : {JointArray{10, 20, 30, 40, 50, 60}, JointArray{-100, -50, 40, -160, -80, 170},
                                   JointArray{130, 80, -60, 90, 30, -30}}) {
        // Sets the configuration flags as well as the pose; SetPosition solves in that
        // configuration, which is why the same joints are expected and not another solution for
        // the pose.
        arm.SetJoints(user, true);
        DataTypes::Matrix44 const pose = arm.position;
        JointArray request = user;
        arm.SetPosition(pose, request);
        JointArray back{};
        arm.GetJoints(back);
        for (std::size_t j = 0; j < 6; ++j) {
            // GetJoints answers in the user convention, so an offset or direction applied in only
            // one of the two ways would show here. For the first sample A3 = 30 is 60 in the model
            // and has to come back as 30.
            EXPECT_NEAR(back[j], user[j], 0.01F) << "joint " << j;
        }
    }
}

} // namespace

} // namespace
