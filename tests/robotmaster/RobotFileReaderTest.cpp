// Reading the robot file into its settings: the required lines with their
// codes, the optional ones with their defaults and the settings in force.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "robotmaster/RobotFileReader.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace Corvane;
using namespace Corvane::Test;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Writes small robot files into a temporary directory and checks what `RobotFileReader::Read`
// makes of them. A read starts from a `base` value, so a test can tell a value taken from the
// file, one reset to its default and one kept from `base`. `ReadLines` wraps optional lines in
// valid required ones and goes through `Read`, which replaces the file and drops earlier log
// lines, so the log checks after it concern that read alone.
class RobotFileReaderTest : public testing::Test {
protected:
    // Reads `content` (nullptr: no file at all) over `base`.
    RobotFileRead Read(char const* content, RobotFileSettings const& base = {})
    {
        // The tests that loop over cases use the same path again, so a file left by the case
        // before would otherwise be found when `content` is nullptr. Removing a file that does not
        // exist is no error here.
        std::filesystem::remove(Path());
        if (content != nullptr) {
            // The stream is a temporary: it is flushed and closed at the end of this statement,
            // before the reader opens the file.
            std::ofstream(Path()) << content;
        }
        TakeLogLines();
        return RobotFileReader::Read(Path(), base);
    }
    // A robot file of the required lines and `lines`.
    RobotFileRead ReadLines(std::string const& lines, RobotFileSettings const& base = {},
                            char const* bus = R"(Protocol="QRBCANV3" CycleTimeMS="8")",
                            char const* kinematic = "Cartesian")
    {
        // `bus` is pasted in as raw attribute text and `lines` as raw XML, so callers must quote
        // and escape them themselves. The optional lines follow both required ones inside Robot.
        std::string const text = std::string("<Robot><BusConfiguration ") + bus + "/><Kinematic Type=\"" + kinematic +
            "\"/>" + lines + "</Robot>";
        return Read(text.c_str(), base);
    }
    std::string Path() const { return (m_Dir / "Robot.xml").string(); }

    // Each test gets a fixture object of its own, and with it its own directory.
    TempDir m_Dir;
};

TEST_F(RobotFileReaderTest, EachMissingRequiredLineGivesItsCodeAndReasonAndKeepsWhatWasRead)
{
    struct Case {
        char const* name;
        char const* content;
        ConfigResult code;
        char const* reason;
        // A part of the one FATAL line expected, not the whole text.
        char const* fatal;
        char const* protocol; // after the read
        int cycleTimeMS;
    };
    // Each file gets one step further than the one before, which shows the order of the checks.
    // Without Protocol the type becomes "DEDEVAD2" rather than staying "P", and the cycle time
    // stays 99 although the file says 4, as it is read after the protocol. A cycle time of 0
    // counts as missing: "X" is already stored by then, 99 is kept.
    Case const cases[] = {
        {"no file", nullptr, CONFIG_NOT_FOUND, "31 Robot Ini file not found", "could not find robot ini file: ", "P",
         99},
        {"not XML", "<Robot><Bus", CONFIG_NOT_VALID, "32 Robot Ini file not valid",
         "could not read robot ini file XML code correctly", "P", 99},
        {"no Robot", "<Other/>", CONFIG_NO_ROBOT, "33 Robot Ini file not complete", "line Robot not found", "P", 99},
        {"no bus", "<Robot/>", CONFIG_NO_BUS, "34 Robot Ini file not complete", "line BusConfiguration not found", "P",
         99},
        {"no protocol", R"(<Robot><BusConfiguration CycleTimeMS="4"/></Robot>)", CONFIG_NO_PROTOCOL,
         "35 Robot Ini file not complete", "attribute Protocol not found", "DEDEVAD2", 99},
        {"cycle 0", R"(<Robot><BusConfiguration Protocol="X" CycleTimeMS="0"/></Robot>)", CONFIG_NO_CYCLE_TIME,
         "36 Robot Ini file not complete", "attribute CycleTimeMS not found", "X", 99},
        {"no kinematic", R"(<Robot><BusConfiguration Protocol="X" CycleTimeMS="4"/></Robot>)", CONFIG_NO_KINEMATIC,
         "37 Robot Ini file not complete", "line Kinematic not found", "X", 4},
        {"no type", R"(<Robot><BusConfiguration Protocol="X" CycleTimeMS="4"/><Kinematic/></Robot>)",
         CONFIG_NO_KINEMATIC_TYPE, "38 Robot Ini file not complete", "attribute \"Type\" not found", "X", 4},
    };
    RobotFileSettings base;
    // "P" and 99 stand in none of the files, so finding them after a read means the value was not
    // touched.
    base.protocolType = "P";
    base.cycleTimeMS = 99;
    // A file without the Corvane line turns this off when it is read to its end, so true
    // afterwards shows that the reader stopped early.
    base.debugMode = true;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        RobotFileRead const read = Read(c.content, base);
        EXPECT_FALSE(read.Ok());
        EXPECT_EQ(read.code, c.code);
        EXPECT_EQ(read.reason, c.reason);
        EXPECT_THAT(TakeLogTexts(Logging::FATAL), ElementsAre(HasSubstr(c.fatal)));
        // The path is set even when the file does not exist.
        EXPECT_EQ(read.settings.path, Path());
        EXPECT_EQ(read.settings.protocolType, c.protocol);
        EXPECT_EQ(read.settings.cycleTimeMS, c.cycleTimeMS);
        EXPECT_TRUE(read.settings.debugMode); // the lines after the failure are not read
    }
}

TEST_F(RobotFileReaderTest, OptionalLinesMissingGiveTheirDefaultsOrKeepTheSettingsInForce)
{
    // Values that differ from the defaults checked below, so that a reset and a kept value can't
    // be confused: the brake channel goes from 4 to -1, while its delay stays at 250.
    RobotFileSettings base;
    base.preciseTiming = true;
    base.debugMode = true;
    base.displayPort = "/dev/base";
    base.lookAhead = 7;
    base.smoothDistCart = 3.0F;
    base.brakeDOut = 4;
    base.brakeDelayMS = 250;
    base.eStopDIn = 6;
    base.jog.accelJoint = 11.0F;
    base.zeroTorqueJoints[1] = true;
    base.variableJointLengths = {1.0, 2.0, 3.0};

    RobotFileRead const read = ReadLines("", base);
    ASSERT_TRUE(read.Ok());
    RobotFileSettings const& s = read.settings;
    EXPECT_EQ(s.protocolType, "QRBCANV3");
    EXPECT_EQ(s.cycleTimeMS, 8);
    EXPECT_EQ(s.kinematicType, "Cartesian");
    // Their defaults.
    EXPECT_EQ(s.timingMode, 2);
    EXPECT_EQ(s.brakeDOut, -1);
    EXPECT_EQ(s.eStopDIn, -1);
    EXPECT_FALSE(s.debugMode);
    EXPECT_TRUE(s.pathOptimize);
    EXPECT_EQ(s.pathSlicingMS, 50);
    EXPECT_FLOAT_EQ(s.jog.cartVelocity[2], 200.0F);
    EXPECT_FLOAT_EQ(s.jog.oriVelocity[0], 45.0F);
    EXPECT_FLOAT_EQ(s.jog.jointVelocity, 1.0F);
    // Kept.
    EXPECT_TRUE(s.preciseTiming);
    EXPECT_EQ(s.brakeDelayMS, 250);
    EXPECT_EQ(s.displayPort, "/dev/base");
    EXPECT_EQ(s.lookAhead, 7);
    EXPECT_FLOAT_EQ(s.smoothDistCart, 3.0F);
    EXPECT_FLOAT_EQ(s.jog.accelJoint, 11.0F);
    EXPECT_TRUE(s.zeroTorqueJoints[1]);
    EXPECT_EQ(s.variableJointLengths, (std::array<double, 3>{1.0, 2.0, 3.0}));

    // `Contains` compares whole texts but allows other warnings and any order.
    std::vector<std::string> const warnings = TakeLogTexts(Logging::WARN);
    for (char const* line : {"RobotMaster: line \"Brake\" not found in robot ini file!",
                             "RobotMaster: line \"Corvane\" not found in robot ini file!",
                             "RobotMaster: line \"PathGeneration\" not found in robot ini file!",
                             "RobotMaster: line \"Velocities\" not found in robot file! Using default jog velocities.",
                             "RobotMaster: line \"AccelerationJog\" not found in robot file! Using default mechanism.",
                             "RobotMaster: line \"ZeroTorque\" not found in robot file! Disabling Zero Torque mode."}) {
        EXPECT_THAT(warnings, Contains(line));
    }
}

TEST_F(RobotFileReaderTest, ReadsEveryLine)
{
    RobotFileRead const read = ReadLines(R"(
        <Brake Active="true" DelayMS="300" DOutChannel="7"/>
        <EStopMonitoring DInChannel="12"/>
        <Corvane DebugMode="true" DisplayPort="/dev/ttyX" JogBias="12" FunctionButtonRefAll="alignmotors" IgnoreConsistencyCheck="true"/>
        <PathGeneration Optimize="false" SlicingMS="20" LookAhead="5" GeneratorType="02Linear" SmoothDistCart="20" SmoothDistJoint="4"/>
        <Velocities JogCart="150" JogOri="20" JogJoint="0.5"/>
        <AccelerationJog Active="true" AccelJogJointDegPerSec2="50" FastDecelJogJointDegPerSec2="250" AccelJogCartMMPerSec2="600" AJJA2="33" DJJE0="99"/>
        <ZeroTorque A3="True" A17="true"/>
        <VariableJoints LengthX0="1" LengthY0="2" LengthZ2="9" LengthZ3="3"/>)",
                                         {}, R"(Protocol="CANopen_CSP" CycleTimeMS="4" PreciseTiming="TRUE")");
    ASSERT_TRUE(read.Ok());
    RobotFileSettings const& s = read.settings;
    EXPECT_EQ(s.timingMode, 1); // absent, CANopen
    EXPECT_TRUE(s.preciseTiming);
    EXPECT_EQ(s.brakeDOut, 7);
    EXPECT_EQ(s.brakeDelayMS, 300);
    EXPECT_EQ(s.eStopDIn, 12);
    EXPECT_TRUE(s.debugMode);
    EXPECT_EQ(s.displayPort, "/dev/ttyX");
    EXPECT_EQ(s.jogBias, 12);
    EXPECT_EQ(s.functionButtonRefAll, "alignmotors");
    EXPECT_TRUE(s.ignoreConsistencyCheck);
    EXPECT_FALSE(s.pathOptimize);
    EXPECT_EQ(s.pathSlicingMS, 20);
    EXPECT_EQ(s.lookAhead, 5);
    EXPECT_EQ(s.pathGenType, Programs::PATHGEN_02LINEAR);
    EXPECT_FLOAT_EQ(s.smoothDistCart, 20.0F);
    EXPECT_FLOAT_EQ(s.smoothDistJoint, 4.0F);
    EXPECT_FLOAT_EQ(s.jog.cartVelocity[1], 150.0F);
    EXPECT_FLOAT_EQ(s.jog.oriVelocity[2], 20.0F);
    EXPECT_FLOAT_EQ(s.jog.jointVelocity, 0.5F);
    EXPECT_TRUE(s.jog.rampsActive);
    // The general joint value fills the array first, then an attribute for a single joint replaces
    // its entry: AJJA2 sets index 2 to 33, DJJE0 sets index 6 to 99, and index 5 keeps the general
    // 250.
    EXPECT_FLOAT_EQ(s.jog.jointAccel[0], 50.0F);
    EXPECT_FLOAT_EQ(s.jog.jointAccel[2], 33.0F);
    EXPECT_FLOAT_EQ(s.jog.jointDecel[5], 250.0F);
    EXPECT_FLOAT_EQ(s.jog.jointDecel[6], 99.0F);
    EXPECT_FLOAT_EQ(s.jog.accelCartMM, 600.0F);
    EXPECT_FLOAT_EQ(s.jog.fastDecelCartMM, 1500.0F); // missing: kept
    // The A numbers count from 1, so A3 is index 2. A17 lies past the end of the array and must
    // set no joint.
    for (std::size_t j = 0; j < s.zeroTorqueJoints.size(); ++j) {
        EXPECT_EQ(s.zeroTorqueJoints[j], j == 2) << j;
    }
    EXPECT_EQ(s.variableJointLengths, (std::array<double, 3>{1.0, 2.0, 3.0})); // LengthZ3 for "Cartesian"
    std::vector<std::string> const info = TakeLogTexts(Logging::INFO);
    // The log counts channels from 1, the settings from 0: channel 7 is reported as DOut 8.
    EXPECT_THAT(info, Contains("RobotMaster: Brake activated on DOut 8 with delay 300 ms"));
    EXPECT_THAT(info, Contains("RobotMaster: EStop monitoring enabled, using DIn 13"));
    EXPECT_THAT(info, Contains("RobotMaster: Zero Torque mode enabled for joints: 0 0 1 0 0 0 0 0 0"));
}

// The lines whose value depends on another: the timing mode on the
// protocol, the brake on its channel, the e-stop input on its range, the
// variable lengths on the kinematic type.
TEST_F(RobotFileReaderTest, DependentValues)
{
    struct Case {
        char const* name;
        char const* bus;
        char const* kinematic;
        char const* lines;
        // With QRBCANV3 the mode is 2 even though the file names 5. For the other protocols a
        // named 1 or 2 is taken, and a CANopen protocol without one gives 1.
        int timingMode;
        // A channel is used only with Active="true" and a DOutChannel, 0 included; otherwise it is
        // -1. The delay is read regardless: the first case has no channel but still gets 250.
        int brakeDOut;
        int brakeDelayMS;
        // Channel 64 is out of range and gives -1, as does a missing line, while 0 is valid. A
        // line without its attribute keeps the 5 from `base`.
        int eStopDIn;
        // The kinematic type picks the attributes, and the unused entries are 0. The third length
        // comes from LengthZ2 (9) for "Cartesian2AxisLine" but from LengthZ3 (3) for
        // "Cartesian3Axis"; the arm takes none.
        std::array<double, 3> lengths;
    };
    std::string const lengths = R"(<VariableJoints LengthX0="1" LengthY0="2" LengthZ2="9" LengthZ3="3"/>)";
    Case const cases[] = {
        {"mode of the modules", R"(Protocol="QRBCANV3" TimingMode="5")", "Cartesian2AxisLine",
         R"(<Brake Active="true" DelayMS="250"/><EStopMonitoring DInChannel="64"/>)", 2, -1, 250, -1, {1, 0, 9}},
        {"mode named", R"(Protocol="CANopen" TimingMode="2")", "Cartesian2AxisPlane",
         R"(<Brake Active="false" DOutChannel="3"/><EStopMonitoring/>)", 2, -1, 500, 5, {1, 2, 0}},
        {"mode of CANopen", R"(Protocol="CANopen_IPO")", "Cartesian3Axis",
         R"(<Brake DOutChannel="3"/><EStopMonitoring DInChannel="0"/>)", 1, -1, 500, 0, {1, 2, 3}},
        {"mode 1", R"(Protocol="DEDEVAD2" TimingMode="1")", "ArticulatedArm6Axis",
         R"(<Brake Active="true" DOutChannel="0"/>)", 1, 0, 500, -1, {0, 0, 0}},
    };
    RobotFileSettings base;
    base.eStopDIn = 5;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases name only the protocol and mode; without a cycle time the read would fail
        // before reaching the lines under test.
        std::string const bus = std::string(c.bus) + R"( CycleTimeMS="4")";
        RobotFileRead const read = ReadLines(c.lines + lengths, base, bus.c_str(), c.kinematic);
        ASSERT_TRUE(read.Ok());
        EXPECT_EQ(read.settings.timingMode, c.timingMode);
        EXPECT_EQ(read.settings.brakeDOut, c.brakeDOut);
        EXPECT_EQ(read.settings.brakeDelayMS, c.brakeDelayMS);
        EXPECT_EQ(read.settings.eStopDIn, c.eStopDIn);
        EXPECT_EQ(read.settings.variableJointLengths, c.lengths);
    }
}

} // namespace
