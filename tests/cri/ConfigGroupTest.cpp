#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include "cri/CriServer.h"
#include "cri/ConfigRobot.h"
#include "cri/CriClientFixture.h"
#include "cri/RequestRows.h"
#include "support/RobotMasterProbe.h"
#include "support/TempDir.h"

// The "CONFIG" group over a socket pair with a robot master on fake
// hardware: role gate, encodings, refused input and the greeting. The cloud
// settings through the controller's shell are tested in
// tests/shell/CriControllerShellCloudTest.cpp. The round trips through the project file run against the
// controller in simulation (ConfigProcessTest).

namespace Corvane::Test {
namespace {

// A shell that keeps the project's own settings in memory.
class ConfigShell : public RecordingShell {
public:
    std::vector<std::string> Names(NameKind) const override { return names; }
    void SetNames(NameKind, std::vector<std::string> const& given) override { names = given; }
    bool ProgramStopOnError() const override { return stopOnError; }
    void SetProgramStopOnError(bool stop) override { stopOnError = stop; }
    bool ShowGripperButtons() const override { return buttons; }
    void SetShowGripperButtons(bool show) override { buttons = show; }
    // A cloud client (when hasCloud) that only counts the changes asked of it.
    std::optional<CloudInfo> GetCloudInfo() const override
    {
        if (!hasCloud) {
            return std::nullopt;
        }
        CloudInfo info;
        info.robotName = "Arm";
        return info;
    }
    std::optional<CloudBroker> GetCloudBroker() const override
    {
        return hasCloud ? std::optional<CloudBroker>(CloudBroker{"ssl://a:8883", "ca.pem"}) : std::nullopt;
    }
    bool SetCloudInfo(std::string const&, std::string const&, std::string const&, std::string const&) override
    {
        ++cloudChanges;
        return true;
    }
    CloudBrokerResult SetCloudBroker(std::string const&, std::string const&) override
    {
        ++cloudChanges;
        return CloudBrokerResult::Set;
    }

    std::vector<std::string> names;
    bool stopOnError = false;
    bool buttons = false;
    std::atomic<bool> hasCloud{false};
    std::atomic<int> cloudChanges{0};
};

class ConfigGroupTest : public CriClientTest {
protected:
    void SetUp() override
    {
        CriClientTest::SetUp();
        m_Shell = m_ConfigShell;
        Connect();
        m_Server->manager = &m_Manager;
        m_Server->StartServer();
    }

    std::string Reply(std::string const& body)
    {
        auto const frame = Ask(1, body);
        return frame ? frame->text : "<nothing>";
    }

    std::shared_ptr<ConfigShell> m_ConfigShell = std::make_shared<ConfigShell>();
    // The connection's manager (never started): its port is the CRI port.
    Cri::CriServer m_Manager;
};

namespace {

// The CONFIG requests that hand the robot a command, on the recording
// double: the request line, the replies and the commands submitted (in
// order, with their values); `robot` sets the double up first.
struct ConfigRow {
    std::string request;
    std::vector<std::string> replies;
    std::vector<std::string> calls;
    std::function<void(RobotOperationsDouble&)> robot = {};
};

// Six robot axes and one external axis, one digital I/O module with CAN id
// 32.
HardwareStatus ArmWithOneDioModule()
{
    HardwareStatus hardware;
    for (int const state : {0, 1, 3, 1, 1, 1}) {
        hardware.robotAxes.push_back({1, state});
    }
    hardware.externalAxes.push_back({7, 2});
    hardware.digitalIO.push_back({32, 8, 4, 16, 24});
    return hardware;
}

TEST(ConfigRequestRowsTest, RequestsHandTheRobotTheirCommandAndARefusalReachesTheClient)
{
    auto const hardware = [](RobotOperationsDouble& r) { r.hardware = ArmWithOneDioModule(); };
    auto const model = [](RobotOperationsDouble& r) { r.jointLimits = RequestRows::TwoJoints(); };
    // The tool files below the view's data directory.
    TempDir root;
    std::filesystem::create_directories(root / "Data/Tools");
    std::ofstream(root / "Data/Tools/Gripper.xml") << "<Tool/>";
    std::filesystem::path const data = root / "Data";
    auto const tools = [data](RobotOperationsDouble& r) {
        r.jointLimits = RequestRows::TwoJoints();
        r.dataDirectory = data;
    };
    auto const refuse = [data](char const* command, CommandResult result) {
        return [data, command, result](RobotOperationsDouble& r) {
            r.jointLimits = RequestRows::TwoJoints();
            r.dataDirectory = data;
            r.answers.insert_or_assign(command, result);
        };
    };
    std::string const limits = "Submit SetJointLimits -10 10 -20 20 0 0 0 0 0 0 0 0 0 0 0 0 0 0";
    ConfigRow const rows[] = {
        // The DIO modules up to the first id that is no CAN id; the reply
        // reads the modules back from the robot.
        {"CONFIG SetDIOModules 32 0 48",
         {"CONFIG DIOModules 1 MODULE 32 8 4 16 24"},
         {"Submit SetDigitalIOModules 32"},
         hardware},
        // Without a protocol: the refusal, then the modules as they stay.
        {"CONFIG SetDIOModules 32",
         {"CONFIGERROR SetDIOModules the robot has no hardware protocol", "CONFIG DIOModules 0"},
         {"Submit SetDigitalIOModules 32"}},
        // New limits, then the robot file written with them.
        {"CONFIG SetKinematicLimits -10 10 -20 20",
         {"CONFIG KinematicLimits -10 10 -20 20"},
         {limits, "Submit SaveRobotFile"},
         model},
        // Limits the robot refuses: said, no file written, no limits sent.
        {"CONFIG SetKinematicLimits -10 10 -20 20",
         {"CONFIGERROR SetKinematicLimits the robot has no kinematic model"},
         {limits},
         refuse("SetJointLimits", CommandResult::Refused("the robot has no kinematic model"))},
        // A robot file that could not be written: said, the limits still sent.
        {"CONFIG SetKinematicLimits -10 10 -20 20",
         {"CONFIGERROR SetKinematicLimits the robot file could not be written", "CONFIG KinematicLimits -10 10 -20 20"},
         {limits, "Submit SaveRobotFile"},
         refuse("SaveRobotFile", CommandResult::Refused("the robot file could not be written"))},
        // More limit pairs than the model has axes plus E1..E3: refused whole.
        {"CONFIG SetKinematicLimits -1 1 -1 1 -1 1 -1 1 -1 1 -1 1", {}, {}, model},
        {"CONFIG SetKinematicLimits -10 10 -20 20", {}, {}},
        {"CONFIG GetKinematicLimits", {"CONFIG KinematicLimits -1 1 -2 2"}, {}, model},
        {"CONFIG GetKinematicLimits", {}, {}},
        // A tool change the robot carries out, or refuses with its reason
        // (the tool it keeps then sent as before); a file that is not there
        // never reaches the robot.
        {"CONFIG SetTool Gripper.xml false", {"CONFIG Tool none false"}, {"Submit InitGripper Gripper.xml"}, tools},
        {"CONFIG SetTool Gripper.xml false",
         {"CONFIGERROR Tool the robot moves, stop the program first", "CONFIG Tool none false"},
         {"Submit InitGripper Gripper.xml"},
         refuse("InitGripper", CommandResult::Refused("the robot moves, stop the program first"))},
        {"CONFIG SetTool none false", {"CONFIG Tool none false"}, {}, tools},
        {"CONFIG SetTool Gone.xml false", {"CONFIGERROR Tool invalid_file", "CONFIG Tool none false"}, {}, model},
        // Brake and gantry lengths, each followed by the robot file.
        {"CONFIG SetBrake 5 300 4",
         {"CONFIG Brake -1 500 -1"},
         {"Submit SetBrakeConfig 5 300 4", "Submit SaveRobotFile"}},
        {"CONFIG SetBrake 5 300 4",
         {"CONFIGERROR SetBrake the robot file could not be written", "CONFIG Brake -1 500 -1"},
         {"Submit SetBrakeConfig 5 300 4", "Submit SaveRobotFile"},
         refuse("SaveRobotFile", CommandResult::Refused("the robot file could not be written"))},
        {"CONFIG SetGantryLength 1000 800 300",
         {"CONFIG GantryLength 0.000000 0.000000 0.000000"},
         {"Submit SetVariableJoints 1000.000000 800.000000 300.000000", "Submit SaveRobotFile"}},
        // The PLC interface's settings, set whole (active, auto connect, then
        // the reference, enable and play channels first).
        {"CONFIG SetPLCInterface 1 2 63",
         {},
         {"Submit SetPLCSettings 0 0 2 1 63 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1"}},
        {"CONFIG SetPLCInterfaceEnabled True False",
         {},
         {"Submit SetPLCSettings 1 0 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1"}},
    };
    for (ConfigRow const& row : rows) {
        SCOPED_TRACE(row.request);
        RobotOperationsDouble robot;
        if (row.robot) {
            row.robot(robot);
        }
        RequestRows::Outcome const outcome = RequestRows::Carry(row.request, true, robot, {});
        EXPECT_EQ(outcome.replies, row.replies);
        EXPECT_EQ(outcome.calls, row.calls);
    }
}

// Checked input on the recording double: what a request hands the robot (a
// missing brake channel means none, a missing delay keeps it: "-"), and
// input that is refused: logged at the level with the text, not answered
// (unless a row says what is sent), nothing handed to the robot.
TEST(ConfigRequestRowsTest, CheckedInputHandsTheRobotItsValuesAndRefusedInputNothing)
{
    struct Row {
        std::string request;
        std::vector<std::string> replies;
        std::vector<std::string> calls;
        // A line of the level holding this text; empty: no ERROR line.
        std::string log = {};
        Logging::LogLevel level = Logging::ERROR;
    };
    std::string const brakeRange = "a channel is outside -1 to 63 or the delay outside 0 to 10000 ms";
    std::string const noPlc = " -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1";
    std::string const axis = "CRI-Server: Invalid SetExternalAxis message";
    Row const rows[] = {
        {"CONFIG SetBrake 5", {"CONFIG Brake -1 500 -1"}, {"Submit SetBrakeConfig 5 - -1", "Submit SaveRobotFile"}},
        {"CONFIG SetBrake 63 10000 0",
         {"CONFIG Brake -1 500 -1"},
         {"Submit SetBrakeConfig 63 10000 0", "Submit SaveRobotFile"}},
        {"CONFIG SetBrake -1 0 -1",
         {"CONFIG Brake -1 500 -1"},
         {"Submit SetBrakeConfig -1 0 -1", "Submit SaveRobotFile"}},
        // A channel outside the outputs and inputs, or a delay that would
        // keep the brake closed for ever.
        {"CONFIG SetBrake 64 100 3", {}, {}, brakeRange},
        {"CONFIG SetBrake -2 100 4", {}, {}, brakeRange},
        {"CONFIG SetBrake 5 100 64", {}, {}, brakeRange},
        {"CONFIG SetBrake 5 2147483647 -1", {}, {}, brakeRange},
        {"CONFIG SetBrake 5 -1 3", {}, {}, brakeRange},
        {"CONFIG SetBrake 5 10001 3", {}, {}, brakeRange},
        {"CONFIG SetBrake 5 99999999999 3", {}, {}, "Invalid SetBrake message"},
        {"CONFIG SetBrake 1 two 3", {}, {}, "Invalid SetBrake message"},
        // PLC channels: the signals' whole range, nothing beyond.
        {"CONFIG SetPLCInterface 1 2 63", {}, {"Submit SetPLCSettings 0 0 2 1 63" + noPlc}},
        {"CONFIG SetPLCInterface 1 2 64", {}, {}, "PLC interface not changed"},
        {"CONFIG SetPLCInterface -2", {}, {}, "PLC interface not changed"},
        {"CONFIG SetPLCInterface 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 2147483647", {}, {}, "PLC interface not changed"},
        {"CONFIG AddPLCTrigger true DIn 64 Program a.xml", {}, {}, "Invalid AddPLCTrigger message"},
        {"CONFIG AddPLCTrigger true GSig 100 Program a.xml", {}, {}, "Invalid AddPLCTrigger message"},
        {"CONFIG AddPLCTrigger true DIn -1 Mission a.xml", {}, {}, "Invalid AddPLCTrigger message"},
        {"CONFIG AddPLCTrigger true GSig 99 Program a.xml",
         {},
         {"Submit AddPLCTrigger Active=True, SignalType=GSig, Channel=99, TargetType=Program, FileName=a.xml"}},
        {"CONFIG GetPLCTriggers", {"CONFIG PLCTrigger 0 0"}, {}},
        // External axes: 0 to 3 axes, a whole record.
        {"CONFIG SetExternalAxis -1", {}, {}, axis},
        {"CONFIG SetExternalAxis -1 0 na Independent Position 48 1 -100 900 200 500 2000 0 12 1 5", {}, {}, axis},
        {"CONFIG SetExternalAxis 4 0 na Independent Position 48 1 -100 900 200 500 2000 0 12 1 5", {}, {}, axis},
        {"CONFIG SetExternalAxis 1 1 na Independent Position 48 1 -100 900 200 500 2000 0 12 1 5", {}, {}, axis},
        {"CONFIG SetExternalAxis 1 0 na Independent Position 48 1 -100 900 200 500 2000 0 12 1", {}, {}, axis},
        {"CONFIG SetExternalAxis x", {}, {}, axis},
        // No axis wanted while there is none: only logged.
        {"CONFIG SetExternalAxis 0 0", {}, {}, "CRI-Server: Clearing external axes", Logging::INFO},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.request);
        RobotOperationsDouble robot;
        auto const shell = std::make_shared<RecordingShell>();
        RequestRows::Outcome const outcome = RequestRows::Carry(row.request, true, robot, shell);
        EXPECT_EQ(outcome.replies, row.replies);
        EXPECT_EQ(outcome.calls, row.calls);
        EXPECT_TRUE(RequestRows::Logged(outcome, row.level, row.log)) << row.log;
        if (row.calls.empty()) {
            EXPECT_EQ(shell->queuedSaves.load(), 0) << "nothing to save";
        }
    }
}

TEST_F(ConfigGroupTest, PassiveConnectionsOnlyRead)
{
    // An unknown word is answered to the active client, with the request id.
    auto const unknown = Ask(5, "CONFIG GetAxis");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->text, "CONFIGERROR unknown_command");
    EXPECT_EQ(unknown->number, 5);

    m_ConfigShell->hasCloud = true;
    m_Robot->Submit(Commands::SetBrakeConfig{3, 300, 4});
    m_Robot->Submit(Commands::SetVariableJoints{1000, 800, 300});
    TakeLogLines();
    m_Server->SetPassive(true);
    // Every word that changes the robot or the project, the former open
    // setters among them; and unknown words.
    for (char const* change : {
             "CONFIG GetAxis",
             "CONFIG SetDOutDefaults 0 0 0 0",
             "CONFIG SetBrake 5 2147483647 -1",
             "CONFIG SetGantryLength 1 1 1",
             "CONFIG SetExternalAxis 1 0 na Independent Position 48 1 -100 900 200 500 2000 0 12 1 5",
             "CONFIG SetExternalAxis 0 0",
             "CONFIG SetCloudInfo \"Other\" \"Owner\"",
             "CONFIG SetCloudBroker \"ssl://10.0.0.1:8883\" \"ca.pem\"",
         }) {
        SCOPED_TRACE(change);
        EXPECT_TRUE(Unanswered(1, change));
    }
    EXPECT_EQ(m_Robot->View()->DOutReset(0), DOutTargetState::NoChange);
    EXPECT_EQ(Reply("CONFIG GetBrake"), "CONFIG Brake 3 300 4");
    EXPECT_EQ(Reply("CONFIG GetGantryLength"), "CONFIG GantryLength 1000.000000 800.000000 300.000000");
    EXPECT_EQ(static_cast<int>(m_Robot->View()->externalAxes.size()), 0);
    EXPECT_EQ(m_ConfigShell->cloudChanges.load(), 0);
    EXPECT_EQ(m_Shell->queuedSaves.load(), 0);
    EXPECT_EQ(Reply("CONFIG GetDOutDefaults").rfind("CONFIG DOutDefaults ", 0), 0U);
}

// An external axis the hardware protocol refuses (its bus has no room for
// it): the client gets the refusal with the protocol's reason and the axes
// as they stay; the model is unchanged and nothing is saved.
TEST_F(ConfigGroupTest, AnExternalAxisTheProtocolRefusesReachesTheClient)
{
    auto* fake = dynamic_cast<FakeHardwareProtocol*>(RobotMasterProbe(*m_Robot).Protocol().get());
    ASSERT_NE(fake, nullptr);
    fake->m_ExternalAxisRefusal = "the cycle needs 4100 us of 4000 us";
    int const saves = m_Shell->queuedSaves.load();
    auto const refusal =
        Ask(7, "CONFIG SetExternalAxis 1 0 na Independent Position 48 1 -100 900 200 500 2000 0 12 1 5");
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->text, "CONFIGERROR SetExternalAxis the cycle needs 4100 us of 4000 us");
    EXPECT_EQ(refusal->number, 7);
    EXPECT_EQ(static_cast<int>(m_Robot->View()->externalAxes.size()), 0);
    EXPECT_EQ(RobotMasterProbe(*m_Robot).ExternalAxes()[0].Id.Id(), Hardware::ExternalAxis{}.Id.Id())
        << "the record stays as it was";
    EXPECT_EQ(m_Shell->queuedSaves.load(), saves);

    EXPECT_TRUE(AnyLineContains(TakeLogTexts(Logging::ERROR),
                                "RobotMaster: External axis 1 refused: the cycle needs 4100 us of 4000 us"));
}

// The same for a DIO module the protocol refuses: the refusal, then the
// modules as they stay.
TEST_F(ConfigGroupTest, ADioModuleTheProtocolRefusesReachesTheClient)
{
    auto* fake = dynamic_cast<FakeHardwareProtocol*>(RobotMasterProbe(*m_Robot).Protocol().get());
    ASSERT_NE(fake, nullptr);
    fake->m_DIOModuleRefusal = "the cycle needs 4620 us of 4000 us";
    auto const refusal = Ask(8, "CONFIG SetDIOModules 32");
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->text, "CONFIGERROR SetDIOModules the cycle needs 4620 us of 4000 us");
    EXPECT_EQ(refusal->number, 8);
    EXPECT_EQ(fake->GetDigitalIOModuleCount(), 0);
    EXPECT_TRUE(AnyLineContains(TakeLogTexts(Logging::ERROR),
                                "RobotMaster: DIO module refused: the cycle needs 4620 us of 4000 us"));
}

TEST_F(ConfigGroupTest, OutputDefaultsTakeTwoBitsPerOutput)
{
    for (int channel = 0; channel < 64; ++channel) {
        m_Robot->Submit(Commands::SetDOutTargets::Channel(channel, DOutTargetState::False, DOutTargetState::False));
    }
    m_Robot->Submit(Commands::SetDOutTargets::Channel(0, DOutTargetState::True, std::nullopt));
    m_Robot->Submit(Commands::SetDOutTargets::Channel(31, DOutTargetState::NoChange, std::nullopt));
    m_Robot->Submit(Commands::SetDOutTargets::Channel(32, std::nullopt, DOutTargetState::True));
    m_Robot->Submit(Commands::SetDOutTargets::Channel(63, std::nullopt, DOutTargetState::NoChange));
    std::string const line = Reply("CONFIG GetDOutDefaults");
    EXPECT_EQ(line, "CONFIG DOutDefaults 8000000000000001 0 0 8000000000000001");

    // Words sent back unchanged (with or without "0x") change nothing; 3
    // reads as NoChange.
    EXPECT_EQ(Reply("CONFIG SetDOutDefaults 0x8000000000000001 0 1 c000000000000000"),
              "CONFIG DOutDefaults 8000000000000001 0 1 8000000000000000");
    EXPECT_EQ(m_Robot->View()->DOutReset(31), DOutTargetState::NoChange);
    EXPECT_EQ(m_Robot->View()->DOutError(0), DOutTargetState::True);
    EXPECT_EQ(m_Robot->View()->DOutError(63), DOutTargetState::NoChange);

    for (char const* bad : {"CONFIG SetDOutDefaults 1 2", "CONFIG SetDOutDefaults 1 2 3 zz",
                            "CONFIG SetDOutDefaults 1 2 3 -4", "CONFIG SetDOutDefaults 1 2 3 10000000000000000"}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(Unanswered(1, bad));
        EXPECT_EQ(m_Robot->View()->DOutError(0), DOutTargetState::True);
    }
}

TEST_F(ConfigGroupTest, BrakeChannelsAndDelayAreRangeChecked)
{
    m_Robot->Submit(Commands::SetBrakeConfig{-1, 300, -1});
    // A missing channel is none, a missing delay keeps the delay.
    EXPECT_EQ(Reply("CONFIG SetBrake 5"), "CONFIG Brake 5 300 -1");
    EXPECT_EQ(Reply("CONFIG SetBrake 63 10000 0"), "CONFIG Brake 63 10000 0");
    EXPECT_EQ(Reply("CONFIG SetBrake -1 0 -1"), "CONFIG Brake -1 0 -1");
    EXPECT_EQ(Reply("CONFIG SetBrake 63 150 0"), "CONFIG Brake 63 150 0");
    TakeLogLines();
    // A channel outside the outputs and inputs, or a delay that would keep
    // the brake closed for ever, changes nothing.
    for (char const* bad : {"CONFIG SetBrake 64 100 3", "CONFIG SetBrake -2 100 4", "CONFIG SetBrake 5 100 64",
                            "CONFIG SetBrake 5 2147483647 -1", "CONFIG SetBrake 5 -1 3", "CONFIG SetBrake 5 10001 3",
                            "CONFIG SetBrake 5 99999999999 3"}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(Unanswered(1, bad));
        EXPECT_FALSE(TakeLogTexts(Logging::ERROR).empty());
    }
    EXPECT_TRUE(Unanswered(1, "CONFIG SetBrake 1 two 3"));
    EXPECT_EQ(Reply("CONFIG GetBrake"), "CONFIG Brake 63 150 0");
}

// A controller on hardware: the emergency-stop input counts.
class BrakeOnHardwareTest : public CriClientTest {
protected:
    void SetUp() override
    {
        CriClientTest::SetUp();
        m_Robot = FakeRobotMaster(false, Owners());
        Start();
    }
};

// While the monitored emergency-stop input is low, enabling (a reset and
// enable) is refused to the client with nothing reset or enabled;
// disabling is taken. Without the input, enabling is taken again.
TEST_F(BrakeOnHardwareTest, EnableIsRefusedWhileTheEmergencyStopHoldsTheMotors)
{
    // What the modules were told once the commands queued ran.
    std::vector<std::string>& calls =
        static_cast<FakeHardwareProtocol&>(*RobotMasterProbe(*m_Robot).Protocol()).m_Calls;
    struct Case {
        char const* request;
        char const* reply;
        std::vector<std::string> calls;
    };
    ASSERT_EQ(Ask(1, "CONFIG SetBrake 5 100 4")->text, "CONFIG Brake 5 100 4");
    for (Case const& c : {Case{"CMD Enable", "CMDERROR 2 e-stop is detected", {}},
                          Case{"CMD Disable", "CMDACK 2", {"EnableMotors(false)"}}}) {
        SCOPED_TRACE(c.request);
        calls.clear();
        auto const reply = Ask(2, c.request);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->text, c.reply);
        ASSERT_TRUE(RunHardwareCommands());
        EXPECT_EQ(calls, c.calls);
    }
    ASSERT_EQ(Ask(3, "CONFIG SetBrake 5 100 -1")->text, "CONFIG Brake 5 100 -1");
    calls.clear();
    auto const reply = Ask(4, "CMD Enable");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "CMDACK 4");
    ASSERT_TRUE(RunHardwareCommands());
    EXPECT_EQ(calls, (std::vector<std::string>{"ResetError", "EnableMotors(true)"}));
}

// The input SetBrake names is monitored from the reply on: a new input that
// was never seen high refuses enabling, a removed one no longer does.
TEST_F(BrakeOnHardwareTest, SetBrakeMovesTheMonitoredEmergencyStopInput)
{
    struct Case {
        char const* request;
        char const* reply;
        bool refused;
    };
    for (Case const c : {Case{"CONFIG SetBrake 5 100 4", "CONFIG Brake 5 100 4", true},
                         Case{"CONFIG SetBrake 5 100 -1", "CONFIG Brake 5 100 -1", false},
                         Case{"CONFIG SetBrake -1 100 9", "CONFIG Brake -1 100 9", true}}) {
        SCOPED_TRACE(c.request);
        auto const reply = Ask(1, c.request);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->text, c.reply);
        EXPECT_EQ(m_Robot->Submit(Commands::EnableMotors{}) == CommandResult::Refused("e-stop is detected"),
                  c.refused);
    }
}

TEST_F(ConfigGroupTest, ValuesTheFieldsCannotHoldAreRefusedAndChangeNothing)
{
    Kinematic::RobotKinematic& kinematic = *RobotMasterProbe(*m_Robot).KinematicModel();
    ASSERT_EQ(Reply("CONFIG SetVBox true -500 500 -400 400 -100 900"), "CONFIG VBox True -500 500 -400 400 -100 900");
    std::string const limits = Reply("CONFIG SetKinematicLimits -10 10 -20 20");
    ASSERT_EQ(limits.rfind("CONFIG KinematicLimits -10 10 -20 20", 0), 0U) << limits;
    ASSERT_EQ(Reply("CONFIG SetGantryLength 1000 800 300"), "CONFIG GantryLength 1000.000000 800.000000 300.000000");
    int const saves = m_Shell->queuedSaves.load();
    TakeLogLines();

    struct Case {
        char const* request;
        char const* logged; // part of the ERROR line
    };
    Case const cases[] = {
        // Beyond a float: infinite once narrowed.
        {"CONFIG SetKinematicLimits -1e300 1e300", "limits of axis 1 out of range"},
        {"CONFIG SetKinematicLimits -10 10 -3.5e38 20", "limits of axis 2 out of range"},
        {"CONFIG SetKinematicLimits 10 -10", "minimum above maximum"},
        {"CONFIG SetVBox true -1e300 1e300 -400 400 -100 900", "Invalid SetVBox message"},
        {"CONFIG SetVBox true 500 -500 -400 400 -100 900", "minimum is above its maximum"},
        {"CONFIG SetVBox false -500 500 -400 400 900 -100", "minimum is above its maximum"},
        {"CONFIG SetExternalAxis 1 0 na Independent Position 48 0 -100 900 200 500 2000 0 12 1 5", "axis not changed"},
        {"CONFIG SetExternalAxis 1 0 na Independent Position 48 1e300 -100 900 200 500 2000 0 12 1 5",
         "axis not changed"},
        {"CONFIG SetExternalAxis 1 0 na Independent Position 48 1 900 -100 200 500 2000 0 12 1 5", "axis not changed"},
        {"CONFIG SetExternalAxis 1 0 na Independent Position 48 1 -100 900 0 500 2000 0 12 1 5", "axis not changed"},
        {"CONFIG SetExternalAxis 1 0 na Independent Position 48 1 -100 900 200 -5 2000 0 12 1 5", "axis not changed"},
        {"CONFIG SetExternalAxis 1 0 na Independent Position 48 1 -100 900 200 500 0 0 12 1 5", "axis not changed"},
        {"CONFIG SetExternalAxis 1 0 na Independent Position 48 1 -100 900 200 500 2000 0 12 0 5", "axis not changed"},
        {"CONFIG SetExternalAxis 1 0 na Independent Position 48 1 -100 900 200 500 2000 0 1e300 1 5",
         "axis not changed"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_TRUE(Unanswered(1, c.request));
        EXPECT_TRUE(AnyLineContains(TakeLogTexts(Logging::ERROR), c.logged));
    }
    // Refused lengths are answered with the lengths kept.
    for (char const* bad : {"CONFIG SetGantryLength -1 800 300", "CONFIG SetGantryLength 1000 1e9 300"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Reply(bad), "CONFIG GantryLength 1000.000000 800.000000 300.000000");
        EXPECT_TRUE(AnyLineContains(TakeLogTexts(Logging::ERROR), "Invalid SetGantryLength message"));
    }

    EXPECT_EQ(Reply("CONFIG GetVBox"), "CONFIG VBox True -500 500 -400 400 -100 900");
    EXPECT_EQ(Reply("CONFIG GetKinematicLimits"), limits);
    Kinematic::LimitArray now{};
    kinematic.GetMinMaxValues(now);
    EXPECT_FLOAT_EQ(now[0][1], 10.0F);
    EXPECT_EQ(static_cast<int>(m_Robot->View()->externalAxes.size()), 0);
    EXPECT_EQ(m_Shell->queuedSaves.load(), saves);
    // Nothing reached the robot file's writer.
    for (std::string const& line : TakeLogTexts()) {
        EXPECT_EQ(line.find("Updating robot configuration"), std::string::npos) << line;
    }
}

TEST_F(ConfigGroupTest, PlcChannelsOutsideTheSignalsAreRefused)
{
    EXPECT_TRUE(Unanswered(1, "CONFIG SetPLCInterface 1 2 63"));
    std::string const plc = Reply("CONFIG GetPLCInterface");
    ASSERT_EQ(plc.rfind("CONFIG PLCInterface 1 2 63 -1 ", 0), 0U) << plc;
    // The cycle's channels follow, all of them.
    auto const cycleChannels = [this] {
        PLCInterface::Channels const c = m_Robot->View()->config.plc;
        return std::vector<int>{c.enable, c.reference, c.play, c.noFault, c.fault, c.robotIsReferenced};
    };
    EXPECT_EQ(cycleChannels(), (std::vector<int>{1, 2, 63, -1, -1, -1}));
    int const saves = m_Shell->queuedSaves.load();
    for (char const* bad : {"CONFIG SetPLCInterface 1 2 64", "CONFIG SetPLCInterface -2",
                            "CONFIG SetPLCInterface 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 2147483647",
                            "CONFIG AddPLCTrigger true DIn 64 Program a.xml",
                            "CONFIG AddPLCTrigger true GSig 100 Program a.xml",
                            "CONFIG AddPLCTrigger true DIn -1 Mission a.xml"}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(Unanswered(1, bad));
        EXPECT_FALSE(TakeLogTexts(Logging::ERROR).empty());
    }
    EXPECT_EQ(Reply("CONFIG GetPLCInterface"), plc);
    EXPECT_EQ(cycleChannels(), (std::vector<int>{1, 2, 63, -1, -1, -1}));
    EXPECT_EQ(Reply("CONFIG GetPLCTriggers"), "CONFIG PLCTrigger 0 0");
    EXPECT_EQ(m_Shell->queuedSaves.load(), saves);
    // The last signal is one.
    EXPECT_TRUE(Unanswered(1, "CONFIG AddPLCTrigger true GSig 99 Program a.xml"));
    EXPECT_EQ(Reply("CONFIG GetPLCTriggers"), "CONFIG PLCTrigger 0 1 True GSig 99 Program a.xml");
}

TEST_F(ConfigGroupTest, ModbusOnTheCriServersPortIsRefused)
{
    int const criPort = m_Manager.Port();
    ASSERT_GT(criPort, 0);
    auto const reply = Ask(9, "CONFIG SetModbus true " + std::to_string(criPort) + " 3");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "CONFIGERROR Modbus port_in_use");
    EXPECT_EQ(reply->number, 9);
    EXPECT_TRUE(AnyLineContains(TakeLogTexts(Logging::ERROR), "port " + std::to_string(criPort) + " is the CRI server's port"));
    EXPECT_EQ(m_Shell->queuedSaves.load(), 0);
}

TEST_F(ConfigGroupTest, LimitPairsAfterTheRobotsAxesGoToTheExternalSlots)
{
    Kinematic::RobotKinematic& kinematic = *RobotMasterProbe(*m_Robot).KinematicModel();
    int const axes = kinematic.jointCount;
    ASSERT_GE(axes, 1);
    ASSERT_LE(axes, 6);
    std::string request = "CONFIG SetKinematicLimits";
    std::string reply = "CONFIG KinematicLimits";
    for (int j = 0; j < axes; ++j) {
        request += " -" + std::to_string(10 + j) + " " + std::to_string(10 + j);
        reply += " -" + std::to_string(10 + j) + " " + std::to_string(10 + j);
    }
    // One pair for E1 and an odd value that is ignored.
    EXPECT_EQ(Reply(request + " -500 500 7"), reply);
    Kinematic::LimitArray limits{};
    kinematic.GetMinMaxValues(limits);
    EXPECT_FLOAT_EQ(limits[0][0], -10.0F);
    EXPECT_FLOAT_EQ(limits[6][0], -500.0F);
    EXPECT_FLOAT_EQ(limits[6][1], 500.0F);
    EXPECT_FLOAT_EQ(limits[7][1], 0.0F);

    // More pairs than the robot's axes and three external ones, or a value
    // that is no number: nothing changes.
    std::string tooMany = "CONFIG SetKinematicLimits";
    for (int j = 0; j < axes + 4; ++j) {
        tooMany += " -1 1";
    }
    for (std::string const& bad : {tooMany, std::string("CONFIG SetKinematicLimits -1 1 x 2")}) {
        EXPECT_TRUE(Unanswered(1, bad));
        kinematic.GetMinMaxValues(limits);
        EXPECT_FLOAT_EQ(limits[0][0], -10.0F);
        EXPECT_FLOAT_EQ(limits[6][0], -500.0F);
    }
}

TEST_F(ConfigGroupTest, DirectionAnglesFallIntoQuarters)
{
    struct Case {
        float angle;
        int stored;
    };
    Case const cases[] = {{-90.0F, 270}, {88.9F, 0},    {89.0F, 90}, {178.9F, 90},  {179.0F, 180},
                          {268.9F, 180}, {269.0F, 270}, {0.0F, 0},   {-400.0F, 90}, {720.0F, 270}};
    for (Case const& c : cases) {
        EXPECT_EQ(Cri::ConfigRobot::DirectionQuadrant(c.angle), c.stored) << c.angle;
    }
}

TEST_F(ConfigGroupTest, ExternalAxisRequestsOutsideZeroToThreeAxesChangeNothing)
{
    int const before = static_cast<int>(m_Robot->View()->externalAxes.size());
    for (char const* bad : {
             "CONFIG SetExternalAxis -1",
             "CONFIG SetExternalAxis -1 0 na Independent Position 48 1 -100 900 200 500 2000 0 12 1 5",
             "CONFIG SetExternalAxis 4 0 na Independent Position 48 1 -100 900 200 500 2000 0 12 1 5",
             "CONFIG SetExternalAxis 1 1 na Independent Position 48 1 -100 900 200 500 2000 0 12 1 5",
             "CONFIG SetExternalAxis 1 0 na Independent Position 48 1 -100 900 200 500 2000 0 12 1",
             "CONFIG SetExternalAxis x",
         }) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(Unanswered(1, bad));
        EXPECT_TRUE(AnyLineContains(TakeLogTexts(Logging::ERROR), "CRI-Server: Invalid SetExternalAxis message"));
        EXPECT_EQ(static_cast<int>(m_Robot->View()->externalAxes.size()), before);
    }
    // N = 0 without an external axis only logs.
    ASSERT_EQ(before, 0);
    EXPECT_TRUE(Unanswered(1, "CONFIG SetExternalAxis 0 0"));
    EXPECT_TRUE(AnyLineContains(TakeLogTexts(Logging::INFO), "CRI-Server: Clearing external axes"));
    EXPECT_EQ(m_Shell->queuedSaves.load(), 0);
}

TEST_F(ConfigGroupTest, VirtualBoxWithOneNumberMissingReadsTheClosingWordAsZero)
{
    EXPECT_EQ(Reply("CONFIG SetVBox true -500 500 -400 400 -100 900"), "CONFIG VBox True -500 500 -400 400 -100 900");
    EXPECT_TRUE(Unanswered(1, "CONFIG SetVBox false -5 5 -4 4"));
    EXPECT_TRUE(Unanswered(1, "CONFIG SetVBox false -5 5 -4 4 1e999 3"));
    EXPECT_EQ(Reply("CONFIG GetVBox"), "CONFIG VBox True -500 500 -400 400 -100 900");
    EXPECT_EQ(Reply("CONFIG SetVBox FALSE -5 5 -4 4 -3"), "CONFIG VBox False -5 5 -4 4 -3 0");
}

TEST_F(ConfigGroupTest, ProgramDefaultStateAnswersOnlyAChange)
{
    EXPECT_EQ(Reply("CONFIG SetProgramDefaultState 1"), "CONFIG ProgramDefaultState 1");
    EXPECT_TRUE(Unanswered(1, "CONFIG SetProgramDefaultState 7"));
    EXPECT_TRUE(AnyLineContains(TakeLogTexts(), "CRI-Server: Program default state set to STOP"));
    EXPECT_EQ(Reply("CONFIG SetProgramDefaultState"), "CONFIG ProgramDefaultState 0");
    EXPECT_EQ(m_Shell->queuedSaves.load(), 2);
}

TEST_F(ConfigGroupTest, TriggersWithABlankInTheirFileAreLeftOutButCounted)
{
    EXPECT_EQ(Reply("CONFIG GetPLCTriggers"), "CONFIG PLCTrigger 0 0");
    m_Robot->Submit(Commands::AddPLCTrigger{PLCTrigger::PLCInterfaceTrigger(true, PLCTrigger::PLCInterfaceTrigger::GSig, 12,
                                                           PLCTrigger::PLCInterfaceTrigger::Program, "my pick.xml")});
    EXPECT_TRUE(Unanswered(1, "CONFIG AddPLCTrigger false DIn 3 Mission"));
    EXPECT_TRUE(AnyLineContains(TakeLogTexts(Logging::ERROR), "CRI-Server: Received incomplete AddPLCTrigger message"));
    m_Client->Request(1, "CONFIG AddPLCTrigger FALSE din 3 mission none");
    EXPECT_EQ(Reply("CONFIG GetPLCTriggers"), "CONFIG PLCTrigger 1 2 False DIn 3 Mission none");
}

TEST_F(ConfigGroupTest, ATriggerBeyondTheLastTheRobotKeepsIsRefusedToTheClient)
{
    for (int n = 0; n < RobotMaster::MAX_PLC_TRIGGERS; ++n) {
        EXPECT_TRUE(Unanswered(1, "CONFIG AddPLCTrigger true DIn 3 Program pick.xml"));
    }
    auto const refused = Ask(7, "CONFIG AddPLCTrigger true DIn 4 Program place.xml");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->text, "CONFIGERROR AddPLCTrigger no more than 10 PLC triggers");
    EXPECT_EQ(refused->number, 7);
    // The triggers stay as they were.
    EXPECT_EQ(Reply("CONFIG GetPLCTriggers"), "CONFIG PLCTrigger 0 10 True DIn 3 Program pick.xml");
}

TEST_F(ConfigGroupTest, OutputDefaultsAnswersAreWholeWhileAnotherClientSetsThem)
{
    // Another client, on a connection of its own, sets every output's
    // defaults to one table or the other all the while.
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    auto otherServer = std::make_shared<Cri::CriClient>(m_Robot, m_Shell, fds[0], Cri::CriClient::Settings{});
    CriTestClient otherClient(fds[1]);
    otherServer->StartServer();
    std::string const tables[] = {"5555555555555555 5555555555555555 0 0", "0 0 5555555555555555 5555555555555555"};
    auto const set = [&otherClient, &tables](int n) {
        otherClient.Request(2, "CONFIG SetDOutDefaults " + tables[n % 2]);
        return otherClient.NextReply();
    };
    std::optional<CriTestClient::Frame> const first = set(0);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->text, "CONFIG DOutDefaults " + tables[0]);
    std::atomic<bool> done{false};
    std::thread other([&set, &done] {
        for (int n = 1; !done.load(); ++n) {
            if (!set(n)) {
                return;
            }
        }
    });
    // Every answer shows one table whole, never some outputs of each.
    std::set<std::string> seen;
    for (int round = 0; round < 1000 && !HasFailure(); ++round) {
        std::string const line = Reply("CONFIG GetDOutDefaults");
        seen.insert(line);
        EXPECT_TRUE(line == "CONFIG DOutDefaults " + tables[0] || line == "CONFIG DOutDefaults " + tables[1])
            << "round " << round << ": " << line;
    }
    done = true;
    other.join();
    otherServer.reset();
    EXPECT_EQ(seen.size(), 2U) << "the answers never saw both tables";
}

TEST_F(ConfigGroupTest, TheGreetingComesOnceInItsOrderWithTheSeriousFailure)
{
    ProjectSettings settings = m_Robot->GetProjectSettings();
    settings.robotName = "Arm";
    m_Robot->SetProjectSettings(settings);
    m_Process->SetSeriousFailReason("41 Tool Ini file not found");
    m_Process->SetMode(static_cast<OperationMode>(1));
    // As the main loop's pass: the failure reaches the live view.
    m_Robot->ServeCycleHandOvers();
    m_Server->PublishData();
    m_Server->PublishData();
    m_Server->SendToClient("END");
    std::vector<std::string> greeting;
    while (auto frame = m_Client->Next()) {
        if (frame->text == "END") {
            break;
        }
        if (CriTestClient::IsGreeting(frame->text)) {
            greeting.push_back(frame->text);
        }
    }
    m_Process->SetSeriousFailReason("");
    ASSERT_EQ(greeting.size(), 5U) << testing::PrintToString(greeting);
    EXPECT_EQ(greeting[0].rfind("MESSAGE Corvane Version V", 0), 0U);
    EXPECT_EQ(greeting[1].rfind("MESSAGE Configuration: \"Arm\" Type: ", 0), 0U) << greeting[1];
    EXPECT_EQ(greeting[2], "MESSAGE VelocitySetting: \"0\"");
    EXPECT_EQ(greeting[3], "MESSAGE Serious Failure 41 Tool Ini file not found");
    EXPECT_EQ(greeting[4], "CMD Active true");
}

} // namespace
} // namespace Corvane::Test

} // namespace
