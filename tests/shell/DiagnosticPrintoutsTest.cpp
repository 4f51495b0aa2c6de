/*
 * Pins the exact text of the controller's printouts: start-up information, cycle timing, hardware
 * status and the one-line robot status. The plain tests fill records by hand, pass them to a
 * formatting function and compare whole strings, so a changed blank, width or rounding fails here.
 * The last test starts a step earlier: it sets members on the modules of a CANopen protocol, lets
 * ReadHardwareStatus turn them into the record, and then formats that. HardwareStatusLines gives
 * error codes, temperatures and reference states in this order, followed by two more lines for
 * CANopen hardware; the tests index the lines by these positions.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/DiagnosticPrintouts.h"
#include "hardware/canopen/AxisModuleCanOpen.h"
#include "hardware/canopen/support/CanOpenProtocolFixture.h"

using namespace Corvane;
using namespace Corvane::Shell::Diagnostics;
using Lines = std::vector<std::string>;

namespace {

// Mind the order of the three flags at the end, which the compiler cannot check: referenced,
// ready, checkReady. The control word, status word and profiles keep their defaults, so the
// CANopen test sets them itself.
ModuleStatus Module(std::uint32_t error, double board, double motor, bool referenced, bool ready, bool checkReady)
{
    ModuleStatus m;
    m.errorCode = error;
    m.boardTemperature = board;
    m.motorTemperature = motor;
    m.referenced = referenced;
    m.ready = ready;
    m.checkReady = checkReady;
    return m;
}

} // namespace

namespace {

TEST(DiagnosticPrintoutsTest, StartUpTexts)
{
    EXPECT_EQ(PlatformInfoLines("Raspberry"), (Lines{"Platform: Linux", "Host system type: Raspberry"}));
    // The expected list is tied to what BUILD_FEATURES holds in this build, and each name is
    // followed by a blank, the last one included.
    EXPECT_EQ(AvailableFeaturesLine(BUILD_FEATURES),
              "Available features: APPS CAMERA_USB CLOUD GZ_COMPRESSION JPEG_COMPRESSION MODBUS ");
    char const* argv[] = {"/opt/corvane", "--simulate", "-p"};
    EXPECT_EQ(CommandLineArgumentsLine(3, argv), "Executed as:  \"/opt/corvane\" \"--simulate\" \"-p\"");
    // Each name stands for one bit, so a printed code is read by splitting it: 0x0108, used
    // further down, is BusDead (0x0100) plus ComWatchdog (0x0008). The empty first and last
    // entries are part of the result.
    EXPECT_EQ(ErrorCodeLines(),
              (Lines{"", "Error codes are a bitwise combination of:", "  Overtemp         0x0001",
                     "  EStop            0x0002", "  MotorNotEnabled  0x0004", "  ComWatchdog      0x0008",
                     "  PositionLag      0x0010", "  Encoder          0x0020", "  Overcurrent      0x0040",
                     "  DriverError      0x0080", "  BusDead          0x0100", "  ModuleDead       0x0200", ""}));
}

TEST(DiagnosticPrintoutsTest, FrequencyLineInMilliseconds)
{
    CycleStatistics s;
    s.frequencyHz = 199.987;
    s.minCycleNs = 4'912'345; // 4912 us: the sub-microsecond part is dropped
    s.maxCycleNs = 5'101'999;
    // The workload is a fraction and is printed as a percentage: 0.1234 becomes 12.3%.
    s.workload = 0.1234;
    EXPECT_EQ(FrequencyStatusLine(s),
              "RobotThread Frequency: 199.99 Hz,  min CycleTime: 4.91 ms,  max CycleTime: "
              "5.10 ms,  Workload 12.3%");
}

TEST(DiagnosticPrintoutsTest, HardwareStatusOfASimulatedArm)
{
    HardwareStatus hw;
    // 31.25 is exact in binary, so it is a tie at one decimal and goes to the even digit, 31.2;
    // the CPU's 47.25 gives 47.2 likewise. The double nearest to 123.45 lies just above it and
    // gives 123.5.
    hw.robotAxes = {Module(0x0004, 31.25, 40.0, true, true, false), Module(0x0200, -5.0, 123.45, false, false, false)};
    DataTypes::RobotState state;
    // Supply and current are divided by 1000 for the printout: 24000 becomes 24.0 and 1500 becomes
    // 1.50.
    state.supplyVoltage = 24000;
    state.currentTotal = 1500;
    // Printed in binary with three digits, 5 as 101. The next test sets 8, whose only bit lies
    // above these three, and gets 000.
    state.eStop = 5;
    state.cpuTemperature = 47.25F;
    state.allReferenced = false;
    EXPECT_EQ(HardwareStatusLines(hw, state),
              (Lines{"Error Codes Robot: 0x0004 0x0200 - Supply: 24.0 - Current: 1.50 - EStop bits: 101",
                     "Temps Board Robot:   31.2   -5.0 Temps Motor Robot:   40.0  123.5 Temp CPU: 47.2",
                     "Ref State: Overall 0 Detailed:  Robot: 1 0"}))
        << "no DIO, no ready part, no CANopen lines";
}

TEST(DiagnosticPrintoutsTest, HardwareStatusGroupsDigitalIOReadinessAndOpMode)
{
    HardwareStatus hw;
    // The four modules cover the combinations of ready and checkReady. A module with checkReady
    // set shows its ready flag bare (Robot 1, Ext 0), one without it shows the flag in parentheses
    // (Grp (0), Pltf (1)). In the test above no module has checkReady set and the whole ready part
    // is missing.
    hw.robotAxes = {Module(0, 20, 21, true, true, true)};
    hw.toolAxes = {Module(0x10, 22, 23, true, false, false)};
    hw.externalAxes = {Module(0x1000, 24, 25, false, false, true)};
    hw.platformAxes = {Module(0, 26, 27, true, true, false)};
    hw.digitalIO.resize(2);
    hw.digitalIO[0].present = false; // an empty slot reads as 0
    hw.digitalIO[1].errorCode = 0x0108;
    hw.opModesActive = true;
    hw.opMode = 1;
    DataTypes::RobotState state;
    state.eStop = 8;
    state.allReferenced = true;
    Lines const lines = HardwareStatusLines(hw, state);
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[0],
              "Error Codes Robot: 0x0000 Grp: 0x0010 Ext: 0x1000 Pltf: 0x0000 DIO: 0x0000 0x0108 - Supply: "
              "0.0 - Current: 0.00 - EStop bits: 000 - OpMode: VelocityLimited");
    EXPECT_EQ(lines[2],
              "Ref State: Overall 1 Detailed:  Robot: 1 Grp: 1 Ext: 0 Pltf: 1 Ready State:  Robot: 1 Grp: (0)"
              " Ext: 0 Pltf: (1)");

    hw.opMode = 7;
    EXPECT_EQ(HardwareStatusLines(hw, state)[0].find("OpMode"), std::string::npos) << "an unknown mode adds nothing";
}

TEST(DiagnosticPrintoutsTest, CanOpenLinesMarkAProfileMismatch)
{
    using Drive = Hardware::AxisModuleCanOpen;
    HardwareStatus hw;
    hw.canOpen = true;
    ModuleStatus a = Module(0, 30, 30, true, true, false);
    a.controlWord = 0x000F;
    a.statusWord = 0x1237;
    a.profile = a.expectedProfile = Drive::CSP;
    // Only the running profile differs from a, so the mark must come from comparing it with the
    // expected one. It appears twice: in the heading and behind the axis concerned.
    ModuleStatus b = a;
    b.profile = Drive::Position;
    hw.robotAxes = {a, b};
    Lines lines = HardwareStatusLines(hw, DataTypes::RobotState{});
    ASSERT_EQ(lines.size(), 5U);
    EXPECT_EQ(lines[3], "CANopen controlword (hex): Robot: f f statusword (hex): Robot: 1237 1237");
    EXPECT_EQ(lines[4], "CANopen profiles (MISMATCH!):  Robot: CSP Position (!)");

    hw.robotAxes = {a};
    lines = HardwareStatusLines(hw, DataTypes::RobotState{});
    EXPECT_EQ(lines[4], "CANopen profiles:  Robot: CSP");
}

TEST(DiagnosticPrintoutsTest, StatusLineByAxisGroups)
{
    DataTypes::RobotState state;
    state.tcp.SetTranslation(412.34F, -5.0F, 1000.06F);
    state.A = 180.0F;
    state.B = -0.04F;
    state.C = 90.0F;
    // Set points of 0.5, 10.5 up to 80.5 make each printed number show which index it came from.
    for (int i = 0; i < 9; ++i) {
        state.jointSetPoints[i] = 10.0F * static_cast<float>(i) + 0.5F;
    }
    state.errorText = "OK";
    StatusLineInfo info;
    info.robotAxes = 6;
    info.mainProgram = ProgramStateText(true, 2);
    EXPECT_EQ(StatusLine(state, info),
              "Pos:   412.3    -5.0  1000.1  180.0   -0.0   90.0    Joints:     0.5    10.5    "
              "20.5    30.5    40.5    50.5   Status: OK, KinOK   Prog: Run, None");

    // The state is kept from the first case. With two robot axes only 0.5 and 10.5 remain under
    // Joints; the external part takes indices 6 to 8 for positions and velocities, three values
    // even though four axes are given. The last two platform numbers, 40.5 and 50.5, are joint set
    // points 4 and 5.
    state.jointSetPointVelocities[6] = 12.5F;
    state.platformSetPoints[0] = 1.0F;
    state.gripperValues[0] = 55.0F;
    info.robotAxes = 2;
    info.externalAxes = 4;
    info.platformAxes = 1;
    info.toolAxes = 1;
    info.logicProgram = ProgramStateText(true, 0);
    info.cameras = "   Cam: CONNECTED Pos (0,0,0), Ori (0,0,1)";
    EXPECT_EQ(StatusLine(state, info),
              "Pos:   412.3    -5.0  1000.1  180.0   -0.0   90.0    Joints:     0.5    10.5"
              "   ExtJ:    60.5    70.5    80.5   Vel:   12.5    0.0    0.0"
              "   Pltf: 1.0 0.0 0.0 0.0 40.5 50.5   Grp: 55.0   Status: OK, KinOK"
              "   Prog: Run, Pau   Cam: CONNECTED Pos (0,0,0), Ori (0,0,1)");
}

TEST(DiagnosticPrintoutsTest, ProgramStateTexts)
{
    // The flag comes first: state 2 reads as Run only when it is true.
    EXPECT_EQ(ProgramStateText(false, 2), "None");
    EXPECT_EQ(ProgramStateText(true, 1), "Stp");
    EXPECT_EQ(ProgramStateText(true, 2), "Run");
    EXPECT_EQ(ProgramStateText(true, 0), "Pau");
    EXPECT_EQ(ProgramStateText(true, 9), "n/a");
}

namespace {

// GoogleTest wants one fixture class per suite name, so a test with this fixture cannot join the
// plain DiagnosticPrintoutsTest suite.
class HardwareStatusOfAProtocolTest : public Corvane::Test::CanOpenProtocolFixture {};

} // namespace

// The record is read from the protocol's modules: each field from its own
// member, the running profile against the expected one.
TEST_F(HardwareStatusOfAProtocolTest, CanOpenDrivesAndDigitalIO)
{
    ReadRobot(RobotXml(GOOD_BUS, Joints(2)));
    ASSERT_EQ(m_Protocol->GetRobotAxisCount(), 2);
    auto const& first = m_Protocol->m_RobotAxes[0];
    first->m_ErrorCode = 0x0044;
    first->m_TemperatureBoard = 35.5;
    first->m_TemperatureMotor = 41.0;
    first->m_Referenced = true;
    first->m_Ready = true;
    first->m_CheckReady = true;
    first->m_ControlWord = 0x0f;
    first->m_StatusWord = 0x637;
    // m_Profile is the expected profile and m_ActualProfile the running one; they differ here so
    // that a swap in the record would show.
    first->m_Profile = Hardware::AxisModuleCanOpen::IPO;
    first->m_ActualProfile = Hardware::AxisModuleCanOpen::Homing;

    HardwareStatus const hw = Corvane::ReadHardwareStatus(*m_Protocol, true, 2);
    EXPECT_TRUE(hw.canOpen);
    EXPECT_TRUE(hw.opModesActive);
    EXPECT_EQ(hw.opMode, 2);
    ASSERT_EQ(hw.robotAxes.size(), 2U);
    EXPECT_TRUE(hw.toolAxes.empty());
    EXPECT_TRUE(hw.platformAxes.empty());
    ModuleStatus const& m = hw.robotAxes[0];
    EXPECT_EQ(m.errorCode, 0x0044U);
    EXPECT_EQ(m.boardTemperature, 35.5);
    EXPECT_EQ(m.motorTemperature, 41.0);
    EXPECT_TRUE(m.referenced);
    EXPECT_TRUE(m.ready);
    EXPECT_TRUE(m.checkReady);
    EXPECT_EQ(m.controlWord, 0x0f);
    EXPECT_EQ(m.statusWord, 0x637);
    EXPECT_EQ(m.profile, Hardware::AxisModuleCanOpen::Homing);
    EXPECT_EQ(m.expectedProfile, Hardware::AxisModuleCanOpen::IPO);

    Lines const lines = HardwareStatusLines(hw, DataTypes::RobotState{});
    ASSERT_EQ(lines.size(), 5U);
    // rfind from position 0 matches only at the start of the line, which leaves the text of the
    // second, unset axis open.
    EXPECT_EQ(lines[4].rfind("CANopen profiles (MISMATCH!):  Robot: Homing (!)", 0), 0U) << lines[4];
}

} // namespace
