// The operations other threads call on the robot master.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hardware/CANInterfaceSimulation.h"
#include "hardware/CanMessage.h"
#include "hardware/DigitalIOModuleCanV2.h"
#include "hardware/JointErrorCode.h"
#include "robotmaster/DOutTargetState.h"
#include "robotmaster/HardwareStatus.h"
#include "robotmaster/RobotMasterFixture.h"
#include "support/RobotMasterProbe.h"

using namespace Corvane;
using namespace Corvane::Test;
using Programs::IPO;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

namespace {

class RobotMasterOperationsTest : public RobotMasterTest {
protected:
    RobotMaster& Ready(std::string const& extraLines = "", bool simulation = true)
    {
        RobotMaster& master = StartArm(extraLines, simulation);
        Tick();
        CaptureMessages();
        TakeLogLines();
        return master;
    }
};

namespace {

TEST_F(RobotMasterOperationsTest, StartProgramRefusesInOrder)
{
    struct Case {
        char const* name;
        bool brakeApplied;
        bool referencing;
        char const* errorText;
        bool referenced;
        bool connected;
        char const* message; // nullptr: started
        char const* reason;  // what the client is answered
    };
    Case const cases[] = {
        {"brake before all", true, true, "_MNE", false, true, "Cannot start, brake not released!",
         "brake not released"},
        {"referencing", false, true, "_MNE", false, true, "Cannot start, referencing!", "referencing"},
        {"not enabled", false, false, "_MNE", false, true, "Cannot start, not enabled!", "not enabled"},
        {"not referenced", false, false, "NoError", false, true, "Cannot start, not referenced!", "not referenced"},
        {"drive enabled", false, false, "operation_enabled", true, true, nullptr, nullptr},
        {"no connection grants", false, false, "_MNE", false, false, nullptr, nullptr},
        {"no connection, brake", true, false, "NoError", true, false, "Cannot start, brake not released!",
         "brake not released"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        RobotMaster& master = Ready(R"(  <Brake Active="true" DOutChannel="1"/>
)");
        LoadMain(JointMove(1, {10, 0, 0, 0, 0, 0, 0, 0, 0}));
        RobotMasterProbe(master).State().digitalOutputs[1] = !c.brakeApplied;
        m_Protocol->m_Axes[0]->m_Referencing = c.referencing;
        m_Protocol->m_Axes[1]->m_Referenced = c.referenced;
        m_Protocol->m_ReferencingMandatory = true;
        m_Protocol->m_Connected = c.connected;
        RobotMasterProbe(master).State().errorText = c.errorText;
        m_Messages.clear();

        // Through the door every client uses.
        CommandResult const result = master.Submit(Commands::StartProgram{});
        if (c.message == nullptr) {
            EXPECT_EQ(result, CommandResult::Done());
            EXPECT_EQ(m_Messages.front(), "Starting Program");
            EXPECT_TRUE(RobotMasterProbe(master).MainIPO().IsRunning());
        } else {
            EXPECT_EQ(result, CommandResult::Refused(c.reason));
            EXPECT_THAT(m_Messages, ElementsAre(c.message));
            EXPECT_FALSE(RobotMasterProbe(master).MainIPO().IsRunning());
            EXPECT_THAT(TakeLogTexts(Logging::ERROR), Contains(HasSubstr("Can not start program")));
        }
        TearDown();
    }
}

TEST_F(RobotMasterOperationsTest, EnableMotorsIsGatedByTheEmergencyStopInput)
{
    RobotMaster& master = Ready(R"(  <EStopMonitoring DInChannel="5"/>
)",
                                false);
    m_Protocol->m_Calls.clear();
    EXPECT_EQ(master.Submit(Commands::EnableMotors{}), CommandResult::Refused("e-stop is detected"));
    RobotMasterProbe(master).Motors().EnableMotors(true); // input 5 low: emergency stop (the PLC's way in)
    ASSERT_TRUE(TickUntilCommandsDone());
    EXPECT_THAT(TakeLogTexts(Logging::WARN), Contains("RobotMaster: Can not enable motors, e-stop is detected!"));
    EXPECT_THAT(m_Protocol->m_Calls, IsEmpty());
    EXPECT_EQ(Published().errorText, "ESTOP"); // marked while the input is low

    m_Protocol->m_Inputs[5] = true;
    Tick(2);
    EXPECT_EQ(Published().errorText, "NoError");
    master.Submit(Commands::EnableMotors{});
    ASSERT_TRUE(TickUntilCommandsDone());
    EXPECT_THAT(m_Protocol->m_Calls, ElementsAre("EnableMotors(true)"));

    // The input falling again resets the outputs to their error state.
    master.Submit(Commands::SetDOutTargets::Channel(7, std::nullopt, DOutTargetState::True));
    m_Protocol->m_Inputs[5] = false;
    Tick();
    EXPECT_THAT(TakeLogTexts(Logging::INFO), Contains(HasSubstr("ESTOP DETECTED")));
    EXPECT_TRUE(Published().digitalOutputs[7]);
}

// Commands run one after the other on the command worker: one arriving
// while another talks to the modules waits for it, and the cycle goes on
// exchanging meanwhile. Behind a full queue a command is refused.
TEST_F(RobotMasterOperationsTest, CommandsArrivingWhileOneRunsWaitInTurnOrAreRefused)
{
    RobotMaster& master = Ready();
    std::mutex gate;
    std::condition_variable released;
    bool release = false;
    std::atomic<bool> enabling{false};
    m_Protocol->m_OnCall = [&](std::string const& call) {
        if (call == "EnableMotors(true)") {
            enabling = true;
            std::unique_lock<std::mutex> lock(gate);
            released.wait(lock, [&] { return release; });
        }
    };
    m_Protocol->m_Calls.clear();
    master.Submit(Commands::EnableMotors{});
    ASSERT_TRUE(TickUntil([&] { return enabling.load(); }));

    master.Submit(Commands::Reset{}); // another client's command meanwhile
    for (std::size_t i = 0; i < HardwareCommandQueue::MAX_WAITING; ++i) {
        master.Submit(Commands::AlignMotors{});
    }
    EXPECT_THAT(TakeLogTexts(Logging::WARN),
                ElementsAre("RobotMaster: Command AlignMotors refused, 16 commands are waiting"));
    // A client's reset the full queue cannot take is told so, and changes
    // nothing: no velocity is reset (nor the main program stopped).
    int const velocityResets = m_ModbusResets;
    EXPECT_EQ(master.Submit(Commands::Reset{}), CommandResult::Busy("too many hardware commands wait"));
    EXPECT_THAT(TakeLogTexts(Logging::WARN),
                ElementsAre("RobotMaster: Command Reset refused, 16 commands are waiting"));
    EXPECT_EQ(m_ModbusResets, velocityResets);
    int const exchanges = m_Protocol->m_SetJointsCount;
    int const syncs = m_Protocol->m_SyncCount;
    Tick(50);
    EXPECT_EQ(m_Protocol->m_SetJointsCount, exchanges + 50);
    EXPECT_EQ(m_Protocol->m_SyncCount, syncs + 50);
    EXPECT_THAT(m_Protocol->m_Calls, ElementsAre("EnableMotors(true)"));
    EXPECT_TRUE(master.Status().commandRunning);
    // No program starts from set-points a command may still change.
    LoadMain(JointMove(1, {10, 0, 0, 0, 0, 0, 0, 0, 0}));
    m_Messages.clear();
    EXPECT_EQ(master.Submit(Commands::StartProgram{}), CommandResult::Refused("hardware command running"));
    EXPECT_THAT(m_Messages, ElementsAre("Cannot start, hardware command running!"));
    EXPECT_THAT(TakeLogTexts(Logging::ERROR), ElementsAre("Can not start program while a hardware command runs"));

    {
        std::lock_guard<std::mutex> const lock(gate);
        release = true;
    }
    released.notify_all();
    ASSERT_TRUE(TickUntilCommandsDone());
    std::vector<std::string> expected = {"EnableMotors(true)", "ResetError"};
    expected.insert(expected.end(), HardwareCommandQueue::MAX_WAITING - 1, "AlignMotors");
    EXPECT_EQ(m_Protocol->m_Calls, expected);
    EXPECT_TRUE(master.Submit(Commands::StartProgram{}).Succeeded());
}

// A command whose bus part fails is reported as the cycle reports its
// exceptions; a reference-all waiting for it stops, the next command runs.
TEST_F(RobotMasterOperationsTest, AFailingCommandIsReportedAndTheNextOneRuns)
{
    RobotMaster& master = Ready();
    m_Protocol->m_Enabled = true;
    m_Protocol->m_OnCall = [](std::string const& call) {
        if (call == "ReferenceReset") {
            throw std::runtime_error("drive 3 does not answer");
        }
    };
    m_Protocol->m_Calls.clear();
    master.Submit(Commands::ReferenceAll{.withProgram = false}); // reset before: ReferenceReset, then enable
    EXPECT_TRUE(RobotMasterProbe(master).ReferenceAll().IsActive());
    ASSERT_TRUE(TickUntilCommandsDone());
    std::vector<std::string> const errors = TakeLogTexts(Logging::ERROR);
    EXPECT_THAT(errors, Contains("ROBOTMASTER LOOP EXCEPTION: drive 3 does not answer"));
    EXPECT_THAT(errors, Contains("RobotMaster: Command ReferenceJointsReset failed"));
    EXPECT_FALSE(RobotMasterProbe(master).ReferenceAll().IsActive());
    EXPECT_THAT(m_Protocol->m_Calls, ElementsAre("ReferenceReset", "EnableMotors(true)"));
}

TEST_F(RobotMasterOperationsTest, ResetTakesTheActualJointsAndAppliesTheBrake)
{
    RobotMaster& master = Ready(R"(  <Brake Active="true" DOutChannel="1"/>
)");
    RobotMasterProbe(master).State().digitalOutputs[1] = true;
    master.Submit(Commands::SetDOutTargets::Channel(4, DOutTargetState::True, std::nullopt));
    std::array<float, 9> actual{};
    actual[2] = 12.5F; // where the joint really is
    m_Protocol->m_Actual = actual;
    m_Protocol->m_Calls.clear();

    master.Submit(Commands::Reset{});
    ASSERT_TRUE(TickUntilCommandsDone());
    EXPECT_THAT(m_Protocol->m_Calls, ElementsAre("ResetError"));
    EXPECT_FLOAT_EQ(RobotMasterProbe(master).State().jointSetPoints[2], 12.5F);
    Kinematic::JointArray joints{};
    RobotMasterProbe(master).KinematicModel()->GetJoints(joints);
    EXPECT_FLOAT_EQ(joints[2], 12.5F);
    EXPECT_TRUE(RobotMasterProbe(master).State().digitalOutputs[4]);
    EXPECT_FALSE(RobotMasterProbe(master).State().digitalOutputs[1]); // brake applied
    EXPECT_THAT(
        TakeLogTexts(Logging::INFO),
        ElementsAre("RobotMaster: Resetting Joints", "Enabling brake", "RobotMaster: Resetting DOuts on reset"));
}

TEST_F(RobotMasterOperationsTest, PauseOfAStoppedProgramStillStopsTheDirectMove)
{
    RobotMaster& master = Ready();
    WriteProgram("move.xml", JointMove(1, {5, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(RobotMasterProbe(master).MoveToIPO().LoadProgramSynchronous("move.xml", true), Motion::IpoResult::Ok);
    RobotMasterProbe(master).MoveToIPO().Start();
    int const resets = m_ModbusResets;
    master.Submit(Commands::PauseProgram{IPO::USER});
    EXPECT_FALSE(RobotMasterProbe(master).MoveToIPO().IsRunning());
    EXPECT_EQ(m_ModbusResets, resets + 1);
    EXPECT_EQ(RobotMasterProbe(master).LastMainRunState().load(), IPO::STOPPED);
}

TEST_F(RobotMasterOperationsTest, ExternalAxesAreCheckedAndAddedOnce)
{
    RobotMaster& master = Ready();
    for (int const number : {-1, 3}) {
        EXPECT_EQ(master.Submit(Commands::RemoveExternalAxis{number}).kind(), CommandResult::Kind::InvalidParams);
    }
    EXPECT_TRUE(master.View()->externalAxes.empty());

    Hardware::ExternalAxis axis;
    axis.Number = 3;
    master.Submit(Commands::SetExternalAxis{axis});
    EXPECT_THAT(TakeLogTexts(Logging::ERROR), ElementsAre("RobotMaster: External axis number out of range"));

    axis.Number = 0;
    axis.VelMax = 50.0;
    master.Submit(Commands::SetExternalAxis{axis});
    master.Submit(Commands::SetExternalAxis{axis});
    std::vector<std::string> const info = TakeLogTexts(Logging::INFO);
    EXPECT_EQ(std::count_if(info.begin(), info.end(),
                            [](std::string const& line) { return line.find("external axis") != std::string::npos; }),
              1);
    EXPECT_EQ(static_cast<int>(master.View()->externalAxes.size()), 1);
    EXPECT_EQ(RobotMasterProbe(master).KinematicModel()->externalAxisCount, 1);
    axis.Number = 2;
    master.Submit(Commands::SetExternalAxis{axis});
    EXPECT_EQ(static_cast<int>(master.View()->externalAxes.size()), 1); // E2 missing
    master.Submit(Commands::RemoveExternalAxis{0});
    EXPECT_EQ(static_cast<int>(master.View()->externalAxes.size()), 0);
}

TEST_F(RobotMasterOperationsTest, MotionModeAndOutputsWithinTheirRanges)
{
    RobotMaster& master = Ready();
    RobotMasterProbe(master).JogRampJoint().velocity[0] = 5.0;
    master.Submit(Commands::SetMotionMode{RobotMaster::PLATFORM});
    EXPECT_DOUBLE_EQ(RobotMasterProbe(master).JogRampJoint().velocity[0], 5.0); // no ramp reset
    master.Submit(Commands::ToggleMotionMode{});
    EXPECT_EQ(RobotMasterProbe::MotionMode(master), RobotMaster::ROBOT_JOINT);
    EXPECT_THAT(TakeLogTexts(Logging::INFO),
                ElementsAre("RobotMaster:  Changing motion mode to PLATFORM",
                            "RobotMaster:  Changing motion mode to ROBOT-JOINT"));

    // The I/O commands: a channel or number there is not is said, and
    // changes nothing.
    struct Case {
        RobotCommand command;
        CommandResult result;
    };
    Case const cases[] = {
        {Commands::SetGlobalSignal{100, true}, CommandResult::InvalidParams("invalid GSig number")},
        {Commands::SetGlobalSignal{-1, true}, CommandResult::InvalidParams("invalid GSig number")},
        {Commands::SetGlobalSignal{99, true}, CommandResult::Done()},
        {Commands::SetSimulatedDIn{64, true}, CommandResult::InvalidParams("invalid DIn number")},
        {Commands::SetSimulatedDIn{-1, true}, CommandResult::InvalidParams("invalid DIn number")},
        {Commands::SetSimulatedDIn{63, true}, CommandResult::Done()},
        {Commands::SetManualDOut{64, true}, CommandResult::InvalidParams("invalid DOut number")},
        {Commands::SetManualDOut{-1, true}, CommandResult::InvalidParams("invalid DOut number")},
        {Commands::SetManualDOut{0, true}, CommandResult::Done()},
        {Commands::SetGripperPosition{std::numeric_limits<float>::quiet_NaN()},
         CommandResult::InvalidParams("invalid gripper position")},
    };
    for (Case const& c : cases) {
        CommandResult const result = master.Submit(c.command);
        EXPECT_EQ(result, c.result) << CommandText(c.command) << ": " << KindName(result.kind()) << " "
                                    << result.reason();
    }
    Tick();
    DataTypes::RobotState const state = Published();
    EXPECT_TRUE(state.globalSignals[99]);
    EXPECT_EQ(std::count(std::begin(state.globalSignals), std::end(state.globalSignals), true), 1);
    EXPECT_TRUE(state.digitalInputs[63]);
    EXPECT_EQ(std::count(std::begin(state.digitalInputs), std::end(state.digitalInputs), true), 1);
    EXPECT_TRUE(state.digitalOutputs[0]);
    EXPECT_EQ(std::count(std::begin(state.digitalOutputs), std::end(state.digitalOutputs), true), 1);
}

// The motion group's commands (and the replay mode and teach-in) say what became of them: a number out of
// range or no number is invalid, a value the robot already has is done
// without a change, a state that forbids the command refuses it.
TEST_F(RobotMasterOperationsTest, MotionCommandsAnswerWhatBecameOfThem)
{
    RobotMaster& master = Ready();
    for (auto& axis : m_Protocol->m_Axes) {
        axis->m_Referenced = true;
    }
    struct Case {
        RobotCommand command;
        CommandResult result;
    };
    Case const cases[] = {
        {Commands::SetMotionMode{4}, CommandResult::InvalidParams("no such motion type")},
        {Commands::SetMotionMode{-1}, CommandResult::InvalidParams("no such motion type")},
        {Commands::SetMotionMode{RobotMaster::ROBOT_CART_TOOL}, CommandResult::Done()},
        {Commands::SetOverride{std::numeric_limits<float>::quiet_NaN(), 0.0F, "Test"},
         CommandResult::InvalidParams("the override is no number")},
        {Commands::SetOverride{40.0F, 0.0F, "Test"}, CommandResult::Done()},
        {Commands::SetOverride{40.0F, 0.0F, "Test"}, CommandResult::Unchanged()},
        {Commands::SetOverride{40.05F, 0.1F, "Test"}, CommandResult::Unchanged()},
        {Commands::SetOverride{140.0F, 0.0F, "Test"}, CommandResult::Done()},
        {Commands::SetVelocities{{1.0F, 0.0F, 0.0F}}, CommandResult::Refused("the motors are not enabled")},
        {Commands::RunReferencingProgram{}, CommandResult::Refused("no referencing program set")},
        {Commands::PauseProgram{IPO::USER}, CommandResult::Done()},
        {Commands::StopProgram{IPO::USER}, CommandResult::Done()},
        {Commands::StopDirectMove{}, CommandResult::Done()},
        {Commands::SetReplayMode{static_cast<IPO::ReplayMode>(7)}, CommandResult::InvalidParams("invalid replay mode")},
        {Commands::SetReplayMode{IPO::STEP}, CommandResult::Done()},
        {Commands::SetReplayMode{IPO::STEP}, CommandResult::Unchanged()},
        // Teach-in: what the interpreter would refuse is said.
        {Commands::AddJointMove{1, {0, std::numeric_limits<float>::infinity()}, 10.0F},
         CommandResult::InvalidParams("velocity not above 0 or a value not finite")},
        {Commands::AddToolMove{2, {1, 2, 3}, 0.0F},
         CommandResult::InvalidParams("velocity not above 0 or a value not finite")},
        {Commands::AddOutputCommand{3, 64, true}, CommandResult::InvalidParams("invalid DOut number")},
        {Commands::AddWaitCommand{4, 100}, CommandResult::Done()},
    };
    for (Case const& c : cases) {
        CommandResult const result = master.Submit(c.command);
        EXPECT_EQ(result, c.result) << CommandText(c.command) << ": " << KindName(result.kind()) << " "
                                    << result.reason() << (result.ChangedNothing() ? " (unchanged)" : "");
    }
    EXPECT_EQ(RobotMasterProbe::MotionMode(master), RobotMaster::ROBOT_CART_TOOL);
    EXPECT_FLOAT_EQ(master.Override(), 100.0F);
    EXPECT_EQ(master.MainReplayMode(), IPO::STEP);
    m_Protocol->m_Enabled = true;
    EXPECT_EQ(master.Submit(Commands::SetVelocities{{1.0F, 0.0F, 0.0F}}), CommandResult::Done());
}

// Zero torque is refused where no joint allows it, and stays off; where
// one does, it is switched. Asking for the mode in force is done. The
// status of the next cycle shows the mode.
TEST_F(RobotMasterOperationsTest, ZeroTorqueIsRefusedWhereNoJointAllowsIt)
{
    RobotMaster& master = Ready();
    EXPECT_EQ(master.Submit(Commands::SetZeroTorqueMode{true}),
              CommandResult::Refused("zero torque mode is not allowed for any joint"));
    Tick();
    EXPECT_FALSE(master.Status().zeroTorque);
    EXPECT_EQ(master.Submit(Commands::SetZeroTorqueMode{false}), CommandResult::Done());
    RobotMasterProbe(master).ZeroTorqueJoints()[0] = true;
    EXPECT_EQ(master.Submit(Commands::SetZeroTorqueMode{true}), CommandResult::Done());
    Tick();
    EXPECT_TRUE(master.Status().zeroTorque);
}

// One joint is referenced only when it is there and the brake is released;
// a refusal queues nothing: no joint is referenced once the commands ran.
TEST_F(RobotMasterOperationsTest, ReferencingOneJointNeedsTheJointAndTheBrakeReleased)
{
    RobotMaster& master = Ready();
    CaptureMessages();
    ASSERT_EQ(master.Submit(Commands::SetBrakeConfig{5, {}, -1}), CommandResult::Done());
    m_Protocol->m_Calls.clear();
    struct Case {
        Commands::ReferenceJoint command;
        CommandResult result;
    };
    for (Case const& c : {Case{{0, 99}, CommandResult::InvalidParams("no such axis")},
                          Case{{7, 0}, CommandResult::InvalidParams("no such axis")},
                          Case{{0, 0}, CommandResult::Refused("can not reference, brake active")}}) {
        EXPECT_EQ(master.Submit(c.command), c.result) << CommandText(c.command);
    }
    // The display and the clients are told of the brake too.
    EXPECT_EQ(m_Messages, (std::vector<std::string>{"Ref Joint A1", "Can not reference, brake active!"}));
    ASSERT_TRUE(TickUntilCommandsDone());
    EXPECT_THAT(m_Protocol->m_Calls, Not(Contains("ReferenceSingleJoint")));
    ASSERT_EQ(master.Submit(Commands::SetManualDOut{5, true}), CommandResult::Done());
    EXPECT_EQ(master.Submit(Commands::ReferenceJoint{0, 0}), CommandResult::Accepted());
    ASSERT_TRUE(TickUntilCommandsDone());
    EXPECT_THAT(m_Protocol->m_Calls, Contains("ReferenceSingleJoint"));
}

// What the bus and the modules report reaches clients through what the
// robot master publishes: counts, reference flags and error words in the
// live view, CAN ids in the view, error words and supply voltage in the
// state, each read from the module that holds it.
TEST_F(RobotMasterOperationsTest, ModulesAreReadThroughThePublications)
{
    RobotMaster& master = Ready();
    m_Protocol->m_ToolAxes = {std::make_shared<Hardware::AxisModule>(), std::make_shared<Hardware::AxisModule>()};
    m_Protocol->m_ToolAxes[1]->m_Referenced = true;
    m_Protocol->m_DIOModules = {std::make_shared<Hardware::DigitalIOModuleCanV2>(Hardware::CanId(0x21)),
                                std::make_shared<Hardware::DigitalIOModule>()};
    m_Protocol->m_Axes[2]->m_Referenced = false;
    m_Protocol->m_Axes[0]->m_ErrorCode = 0x0044;
    m_Protocol->m_Axes[0]->SetErrorText("Overcurrent");
    m_Protocol->m_Axes[3]->m_ErrorCode = 0x0100;
    m_Protocol->m_DIOModules[1]->m_ErrorCode = 0x0008;
    m_Protocol->m_ErrorShort = "Overcurrent A1";
    m_Protocol->m_SupplyVoltage = 48;
    // As a set-up change of the modules, a cycle and the main loop's pass do.
    RobotMasterProbe(master).PublishView();
    Tick();
    master.PublishLive();

    LiveView::Snapshot const live = master.Live();
    EXPECT_EQ(live->modules.robot, 6);
    EXPECT_EQ(live->modules.external, 0);
    EXPECT_EQ(live->modules.tool, 2);
    EXPECT_EQ(live->modules.platform, 0);
    EXPECT_EQ(live->modules.digitalIO, 2);
    EXPECT_THAT(master.View()->digitalIOModuleIds, ElementsAre(0x21, 0)); // the second is no CAN module
    EXPECT_TRUE(master.View()->hardwareProtocol);
    DataTypes::RobotState const state = master.Snapshot();
    EXPECT_EQ(state.supplyVoltage, 48);

    ASSERT_TRUE(live->hardware.has_value());
    HardwareStatus const& hardware = *live->hardware;
    struct Row {
        std::vector<ModuleStatus> const& group;
        std::vector<bool> referenced;
    };
    for (Row const& row : {Row{hardware.robotAxes, {true, true, false, true, true, true}},
                           Row{hardware.externalAxes, {}}, Row{hardware.toolAxes, {false, true}},
                           Row{hardware.platformAxes, {}}}) {
        std::vector<bool> referenced;
        for (ModuleStatus const& module : row.group) {
            referenced.push_back(module.referenced);
        }
        EXPECT_EQ(referenced, row.referenced);
    }
    EXPECT_FALSE(hardware.referenced);
    m_Protocol->m_Axes[2]->m_Referenced = true;
    master.PublishLive();
    EXPECT_TRUE(master.Live()->hardware->referenced); // the robot's joints; tool axes do not count

    // Status order: robot, tool, then digital I/O; an entry without a module reads as dead.
    EXPECT_EQ(state.errorCodes[0].Bits(), 0x0044U);
    EXPECT_EQ(state.errorCodes[1].Bits(), 0U);
    EXPECT_EQ(state.errorCodes[3].Bits(), 0x0100U);
    EXPECT_EQ(state.errorCodes[9].Bits(), 0x0008U);
    EXPECT_EQ(state.errorCodes[10].Bits(), Hardware::JointErrorCode::ModuleDead);
    // The live record has each module's word (Modbus combines them).
    EXPECT_EQ(hardware.robotAxes[0].errorCode, 0x0044U);
    EXPECT_EQ(hardware.robotAxes[3].errorCode, 0x0100U);
    ASSERT_EQ(hardware.digitalIO.size(), 2U);
    EXPECT_EQ(hardware.digitalIO[1].errorCode, 0x0008U);

    ASSERT_TRUE(live->errors.has_value());
    EXPECT_EQ(live->errors->shortCode, "Overcurrent A1");
    EXPECT_EQ(live->errors->modules[0], "Overcurrent");

    // The modules' record as the latest publication has it.
    LiveView::Snapshot const latest = master.Live();
    ASSERT_TRUE(latest->hardware.has_value());
    HardwareStatus const& status = *latest->hardware;
    ASSERT_EQ(status.robotAxes.size(), 6U);
    ASSERT_EQ(status.toolAxes.size(), 2U);
    EXPECT_EQ(status.robotAxes[3].errorCode, 0x0100U);
    EXPECT_TRUE(status.toolAxes[1].referenced);
    EXPECT_FALSE(status.toolAxes[0].referenced);
    EXPECT_EQ(status.toolAxes[1].referenceState, 1);
    EXPECT_EQ(status.toolAxes[0].referenceState, 0);
    ASSERT_EQ(status.digitalIO.size(), 2U);
    EXPECT_EQ(status.digitalIO[0].errorCode, 0U);
    EXPECT_EQ(status.digitalIO[1].errorCode, 0x0008U);
    EXPECT_FALSE(status.canOpen);
    EXPECT_EQ(status.opModesActive, master.View()->operationModesActive);
}

// The reference-all and workspace set-up: each command answers, changes
// the robot master (the model the cycle checks moves against takes the box)
// and publishes the view once; a refused one changes and publishes nothing.
TEST_F(RobotMasterOperationsTest, ReferenceAllAndWorkspaceSetUpIsPublishedInTheView)
{
    RobotMaster& master = Ready();
    VirtualBox const box{true, {-800, -700, -50}, {900, 600, 1200}};
    float const nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        RobotCommand command;
        CommandResult result;
        bool resetBeforeRefAll;
        bool boxActive;
        float boxMaxY;
    };
    Row const rows[] = {
        {Commands::SetResetBeforeRefAll{true}, CommandResult::Done(), true, false, 0.0F},
        {Commands::SetVirtualBox{box}, CommandResult::Done(), true, true, 600.0F},
        {Commands::SetVirtualBox{{false, {0, nan, 0}, {1, 1, 1}}},
         CommandResult::InvalidParams("a corner of the virtual box is no number"), true, true, 600.0F},
        {Commands::SetVirtualBox{{false, {0, 0, 0}, {1, 1, std::numeric_limits<float>::infinity()}}},
         CommandResult::InvalidParams("a corner of the virtual box is no number"), true, true, 600.0F},
        {Commands::SetResetBeforeRefAll{false}, CommandResult::Done(), false, true, 600.0F},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(CommandText(row.command));
        std::uint64_t const views = master.ViewCount();
        EXPECT_EQ(master.Submit(row.command), row.result);
        EXPECT_EQ(master.ViewCount(), views + (row.result.Succeeded() ? 1U : 0U));
        RobotView::Snapshot const view = master.View();
        EXPECT_EQ(view->resetBeforeRefAll, row.resetBeforeRefAll);
        EXPECT_EQ(view->virtualBox.active, row.boxActive);
        EXPECT_EQ(view->virtualBox.max.y, row.boxMaxY);
        EXPECT_EQ(RobotMasterProbe(master).KinematicModel()->virtualBoxActive, row.boxActive);
        EXPECT_EQ(RobotMasterProbe(master).KinematicModel()->virtualBoxMax.y, row.boxMaxY);
    }
}

// The bus operations act on the protocol: connect, restart, the motors'
// state after an enable, referencing one tool axis by its index, and the
// frame dump of the protocol's bus (none without one).
TEST_F(RobotMasterOperationsTest, BusOperationsActOnTheProtocol)
{
    RobotMaster& master = Ready();
    // The bus and the motors as the status of the next cycle has them.
    m_Protocol->m_Connected = false;
    Tick();
    EXPECT_FALSE(master.Status().busConnected);
    int const connects = m_Protocol->m_ConnectCount;
    EXPECT_EQ(master.Submit(Commands::ConnectBus{}), CommandResult::Accepted());
    EXPECT_EQ(m_Protocol->m_ConnectCount, connects + 1);
    Tick();
    EXPECT_TRUE(master.Status().busConnected);

    m_Protocol->m_Calls.clear();
    EXPECT_TRUE(master.Status().hasProtocol);
    EXPECT_FALSE(master.Status().motorsEnabled);
    master.Submit(Commands::EnableMotors{});
    ASSERT_TRUE(TickUntilCommandsDone());
    Tick();
    EXPECT_TRUE(master.Status().motorsEnabled);
    EXPECT_EQ(master.Submit(Commands::RestartModules{}), CommandResult::Done());
    EXPECT_THAT(m_Protocol->m_Calls, ElementsAre("EnableMotors(true)", "RestartModules"));

    m_Protocol->m_ToolAxes = {std::make_shared<Hardware::AxisModule>()};
    m_Protocol->m_Calls.clear();
    master.Submit(Commands::ReferenceJoint{2, 1}); // no second tool axis
    master.Submit(Commands::ReferenceJoint{2, 0});
    ASSERT_TRUE(TickUntilCommandsDone());
    EXPECT_THAT(m_Protocol->m_Calls, ElementsAre("ReferenceSingleJoint"));
    EXPECT_THAT(m_Messages, Contains("Ref Joint T1"));

    // No bus: nothing to keep or write.
    EXPECT_EQ(master.Submit(Commands::CanDump{4}), CommandResult::Refused("no bus"));

    auto const bus = std::make_shared<Hardware::CANInterfaceSimulation>();
    m_Protocol->m_Can = bus;
    EXPECT_EQ(master.Submit(Commands::CanDump{4}), CommandResult::Accepted()) << "the first keeps frames";
    EXPECT_EQ(bus->GetCanDumpSize(), 4U);
    std::uint8_t const bytes[2] = {0x12, 0x34};
    bus->AddCanDumpEntry(Hardware::CanMessage(Hardware::CanId(0x123), 2, bytes, bus->Now()), true, 0);
    TakeLogLines();
    EXPECT_EQ(master.Submit(Commands::CanDump{4}), CommandResult::Done()) << "the next writes them";
    EXPECT_THAT(TakeLogTexts(Logging::INFO), ElementsAre("CAN dump requested:", HasSubstr("DLC: 2")));
    master.Submit(Commands::CanDump{4}); // the dump empties the ring
    EXPECT_THAT(TakeLogTexts(Logging::INFO), ElementsAre("CAN dump requested:"));
}

// The operator's commands: each one's result, and what it did to the
// main program, the protocol and the files.
TEST_F(RobotMasterOperationsTest, OperatorCommandsAnswerWhatBecameOfThem)
{
    RobotMaster& master = Ready();
    WriteProgram("second.xml", JointMove(1, {20, 0, 0, 0, 0, 0, 0, 0, 0}));
    WriteProgram("broken.xml", "<Nonsense/>");
    LoadMain(JointMove(1, {10, 0, 0, 0, 0, 0, 0, 0, 0}));
    m_Protocol->m_Calls.clear();
    using Kind = CommandResult::Kind;
    struct Case {
        char const* what;
        RobotCommand command;
        Kind result;
        std::string mainProgram; // the main program's file afterwards
    };
    Case const cases[] = {
        {"a name leaving the programs directory", Commands::OpenProgram{"../main.xml", true}, Kind::InvalidParams,
         "main.xml"},
        {"a name with a blank", Commands::OpenProgram{"a b.xml", true}, Kind::InvalidParams, ""},
        {"opened, answered after the parse", Commands::OpenProgram{"second.xml", true}, Kind::Done, "second.xml"},
        {"a file that does not parse", Commands::OpenProgram{"broken.xml", true}, Kind::Refused, ""},
        {"restart", Commands::RestartModules{}, Kind::Done, ""},
        {"program written", Commands::WriteProgramFile{0, "out.xml"}, Kind::Refused, ""},
    };
    for (Case const& c : cases) {
        CommandResult const result = master.Submit(c.command);
        EXPECT_EQ(result.kind(), c.result) << c.what << ": " << result.reason();
        EXPECT_EQ(result.reason().empty(), result.Succeeded()) << c.what;
        EXPECT_EQ(master.ProgramFiles(RobotStatus::Which::Main)->Name(0), c.mainProgram) << c.what;
    }
    EXPECT_THAT(m_Protocol->m_Calls, ElementsAre("RestartModules"));
    EXPECT_FALSE(std::filesystem::exists(m_Dir / "Data/Programs/out.xml"));
}

// The program commands of the start-up: the offsets cleared (the main
// interpreter announces it), the main and the logic program loaded apart,
// the replay mode set, and the logic program started by the cycle, running
// on repeating, as the status the cycle publishes shows.
TEST_F(RobotMasterOperationsTest, StartUpProgramCommandsLoadAndStartTheLogicProgram)
{
    RobotMaster& master = Ready();
    WriteProgram("main.xml", JointMove(1, {10, 0, 0, 0, 0, 0, 0, 0, 0}));
    WriteProgram("logic.xml", R"(<Wait Nr="0" Type="Time" Seconds="100"/>)");
    ASSERT_EQ(master.Submit(Commands::SetMainProgramOffset{{1, 0, 0, 0, 0, 0, 0, 0, 0}, {}}), CommandResult::Done());
    TakeLogLines();
    EXPECT_EQ(master.Submit(Commands::ResetProgramOffsets{}), CommandResult::Done());
    EXPECT_THAT(TakeLogTexts(Logging::INFO), Contains(HasSubstr("Offset reset")));

    EXPECT_EQ(master.Submit(Commands::LoadProgram{.file = "main.xml"}), CommandResult::Done());
    EXPECT_EQ(master.Submit(Commands::LoadProgram{.file = "logic.xml", .logic = true}), CommandResult::Done());
    EXPECT_EQ(master.Submit(Commands::SetReplayMode{.mode = IPO::SINGLE}), CommandResult::Done());
    ASSERT_TRUE(
        TickUntil([&] { return master.Status().main.programCount == 1 && master.Status().logic.programCount == 1; }));
    EXPECT_EQ(master.ProgramFiles(RobotStatus::Which::Main)->Name(0), "main.xml");
    EXPECT_EQ(master.ProgramFiles(RobotStatus::Which::Logic)->Name(0), "logic.xml");
    EXPECT_EQ(master.Status().main.replayMode, IPO::SINGLE);
    EXPECT_EQ(master.Status().logic.runState, IPO::STOPPED);

    EXPECT_EQ(master.Submit(Commands::StartLogicProgram{}), CommandResult::Done());
    Tick();
    EXPECT_EQ(master.Status().logic.runState, IPO::RUNNING);
    EXPECT_EQ(master.Status().logic.replayMode, IPO::REPEAT);
    EXPECT_EQ(master.Status().main.runState, IPO::STOPPED) << "the main program is only loaded";
}

// The cloud's view of the programs and the model: the loaded main program's
// file and the robot type of the kinematic model the robot file built. The
// file names are a new snapshot after each load and unload, counted.
TEST_F(RobotMasterOperationsTest, ProgramFilesAndRobotType)
{
    RobotMaster& master = Ready();
    EXPECT_EQ(master.View()->robotType, "Arm6");
    EXPECT_TRUE(master.View()->hardwareProtocol);
    EXPECT_FALSE(master.View()->zeroTorqueAllowed);
    auto const files = [&master] { return master.ProgramFiles(RobotStatus::Which::Main); };
    ProgramFileList::Snapshot const none = files();
    EXPECT_THAT(none->names, IsEmpty());
    LoadMain(JointMove(1, {10, 0, 0, 0, 0, 0, 0, 0, 0}));
    ProgramFileList::Snapshot const loaded = files();
    EXPECT_THAT(loaded->names, ElementsAre("main.xml"));
    EXPECT_GT(loaded->changes, none->changes);
    ASSERT_EQ(master.Submit(Commands::DeleteProgram{}), CommandResult::Done());
    EXPECT_THAT(files()->names, IsEmpty());
    EXPECT_GT(files()->changes, loaded->changes);
    EXPECT_THAT(master.ProgramFiles(RobotStatus::Which::Logic)->names, IsEmpty());
}

// The process state every client reads: the counters by number (a number
// between the two blocks names none) in the live view, the operation state
// live and in the view, and the reason of a serious failure in the view.
TEST_F(RobotMasterOperationsTest, ProcessStateIsReadThroughTheOperations)
{
    RobotMaster& master = Ready();
    SystemCounters& state = *m_Counters;
    master.PublishLive();
    int const starts = master.Live()->Counter(SystemCounters::ProgramStarts);
    int const changes = master.Live()->Counter(SystemCounters::JointDirChangesJ9);
    state.IncreaseSystemVariables(SystemCounters::ProgramStarts, 2);
    state.IncreaseSystemVariables(SystemCounters::JointDirChangesJ9, 5);
    master.PublishLive();
    LiveView::Snapshot live = master.Live();
    EXPECT_EQ(live->Counter(SystemCounters::ProgramStarts), starts + 2);
    EXPECT_EQ(live->Counter(SystemCounters::JointDirChangesJ9), changes + 1);
    for (int const none : {-1, 6, 9, 19}) {
        EXPECT_EQ(live->Counter(none), -1) << none;
    }

    EXPECT_EQ(master.ProcessOperationMode(), OperationMode::Normal);
    EXPECT_EQ(live->operationMode, OperationMode::Normal);
    EXPECT_EQ(live->seriousFailure, std::nullopt);
    m_Process->SetOpModeSeriousFail("41 Tool Ini file not found");
    EXPECT_EQ(master.ProcessOperationMode(), OperationMode::SeriousFailure);
    master.PublishLive();
    live = master.Live();
    EXPECT_EQ(live->operationMode, OperationMode::SeriousFailure);
    EXPECT_EQ(live->seriousFailure, "41 Tool Ini file not found");
}

// Two robot masters in one process keep their own operation state, reason,
// counters, operator messages and project settings: each is handed its own
// owners (or makes them), nothing is shared through the process.
TEST_F(RobotMasterOperationsTest, TwoRobotMastersKeepTheirOwnStateCountersAndSettings)
{
    RobotMaster& first = Ready();
    CaptureMessages();
    RobotMasterServices services;
    services.rootPath = m_Dir / "second";
    services.clock = [this] { return m_Now.Now(); };
    services.createBus = [] { return std::shared_ptr<Hardware::CANInterface>(); };
    services.createProtocol = [](ProtocolKind, std::shared_ptr<Hardware::CANInterface>) {
        return std::unique_ptr<Hardware::HardwareProtocol>(std::make_unique<FakeHardwareProtocol>());
    };
    services.createTimer = [](std::function<void()> callback) {
        return std::make_shared<FakeTimer>(std::move(callback));
    };
    std::vector<std::string> secondMessages;
    services.messages = std::make_shared<OperatorMessageRoute>();
    services.messages->SetClientSink([&secondMessages](std::string const& text) { secondMessages.push_back(text); });
    RobotMaster second(true, services);
    ProjectSettings settings;
    settings.robotGripper = "Gripper2";
    settings.plc.FaultNumber = 7;
    second.SetProjectSettings(settings);

    first.PublishLive();
    int const starts = first.Live()->Counter(SystemCounters::ProgramStarts);
    m_Counters->IncreaseSystemVariables(SystemCounters::ProgramStarts, 3);
    // Publishes the first one's live view.
    first.EnterSeriousFailure("41 Tool Ini file not found");
    services.messages->ToClients("second only");
    second.PublishLive();

    EXPECT_EQ(first.ProcessOperationMode(), OperationMode::SeriousFailure);
    EXPECT_EQ(first.Live()->seriousFailure, "41 Tool Ini file not found");
    EXPECT_EQ(second.ProcessOperationMode(), OperationMode::Normal);
    EXPECT_EQ(second.Live()->operationMode, OperationMode::Normal);
    EXPECT_EQ(second.Live()->seriousFailure, std::nullopt);
    EXPECT_EQ(first.Live()->Counter(SystemCounters::ProgramStarts), starts + 3);
    EXPECT_EQ(second.Live()->Counter(SystemCounters::ProgramStarts), 0);
    EXPECT_EQ(m_Messages, std::vector<std::string>{"Serious Failure 41 Tool Ini file not found"});
    EXPECT_EQ(secondMessages, std::vector<std::string>{"second only"});
    EXPECT_EQ(second.View()->plc.FaultNumber, 7);
    EXPECT_EQ(first.View()->plc.FaultNumber, -1);
    EXPECT_EQ(second.View()->identity.gripperFile, "Gripper2");
    EXPECT_EQ(first.View()->identity.gripperFile, "");
    EXPECT_EQ(second.View()->dataDirectory, m_Dir / "second" / "Data");
    EXPECT_EQ(first.View()->dataDirectory, m_Dir / "Data");
}

TEST(DOutTargetStateTest, ConvertsBothWays)
{
    EXPECT_EQ(DOutTargetStateToUInt(DOutTargetState::True), 1U);
    EXPECT_EQ(DOutTargetStateToUInt(DOutTargetState::False), 0U);
    EXPECT_EQ(DOutTargetStateToUInt(DOutTargetState::NoChange), 2U);
    EXPECT_EQ(DOutTargetStateFromUInt(4), DOutTargetState::False);
    EXPECT_EQ(DOutTargetStateFromUInt(5), DOutTargetState::True);
    EXPECT_EQ(DOutTargetStateFromUInt(3), DOutTargetState::NoChange);
    EXPECT_EQ(DOutTargetStateToString(DOutTargetState::NoChange), "NoChange");
    EXPECT_EQ(DOutTargetStateFromString("TRUE"), DOutTargetState::True);
    EXPECT_EQ(DOutTargetStateFromString("False"), DOutTargetState::False);
    EXPECT_EQ(DOutTargetStateFromString("1"), DOutTargetState::NoChange);
}

} // namespace

} // namespace
