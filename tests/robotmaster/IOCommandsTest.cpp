// The I/O commands on their own, over interpreters, a working state and a
// mailbox of their own (no cycle runs: each command is applied by the
// calling thread): the gripper moves only while every interpreter stands,
// the error and reset targets set each channel they name, and the brake
// output drives a digital gripper on its channel and the delayed release.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "FakeHardwareProtocol.h"
#include "kinematics/RobotKinematicCartesian1Axis.h"
#include "motion/IPO.h"
#include "motion/IpoServices.h"
#include "programs/ProgramMemory.h"
#include "robotmaster/CycleMailbox.h"
#include "robotmaster/PlcIORig.h"
#include "robotmaster/IOCommands.h"
#include "robotmaster/MotorCommands.h"
#include "MotorCommandsRig.h"
#include "robotmaster/OperatorMessageRoute.h"
#include "robotmaster/PlcIO.h"
#include "robotmaster/UserFrameStore.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace Corvane;
using namespace Corvane::Test;
using testing::Contains;

namespace {

using Programs::IPO;
using namespace std::chrono_literals;

// The two channels differ, so a change on the brake output can't be mistaken for one that moves
// the gripper. The brake test puts both on one channel on purpose.
constexpr int GRIPPER = 4;
constexpr int BRAKE = 9;

// The command objects work on the fixture's own state, tool and configuration, so a test changes
// an input directly, such as m_Config.brakeDOut, and the next command uses it.
class IOCommandsTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::path const programs = m_Root.path() / "Data" / "Programs";
        std::filesystem::create_directories(programs);
        // The temporary stream closes at the end of the statement, so the program is complete on
        // disk before an interpreter loads it. It holds just a comment, so running it moves
        // nothing.
        std::ofstream(programs / "p.xml") << "<?xml version=\"1.0\"?>\n<Program>\n"
                                             "<Comment Nr=\"0\" Descr=\"c0\"/>\n</Program>\n";
        Motion::IpoServices services;
        services.directories.root = m_Root.path();
        for (IPO* ipo : {&m_Main, &m_Logic, &m_MoveTo}) {
            ipo->SetServices(services);
            ipo->SetMemory(&m_Memory);
        }
        m_Logic.SetOwner(&m_Main);
        Tool& tool = m_Kinematic->tool;
        tool.protocol = "digital";
        tool.channelOpenClose = GRIPPER;
        // 30 is neither closed (0) nor open (100), so a gripper that was left alone can be told
        // from one that was driven either way.
        tool.SetTargetValue(30.0F);
        m_Config.brakeDOut = BRAKE;
        // Short against the 1 s the brake test steps ahead, so a pending release is due by then.
        m_Config.brakeDelayMS = 100;
        m_State.errorText = "NoError";
        // With NoChange everywhere, the resets act just on the channels a test names afterwards.
        for (std::size_t j = 0; j < m_Reset.size(); ++j) {
            m_Reset[j].store(DOutTargetState::NoChange);
            m_Error[j].store(DOutTargetState::NoChange);
        }
        // Drops what the setup logged, so a test finds its own lines.
        TakeLogLines();
    }

    // The interpreter started (running), or started and paused at rest.
    void Run(IPO& ipo)
    {
        // A failed ASSERT leaves this helper but not the test that called it; the test goes on
        // with an interpreter that may not be running.
        ASSERT_EQ(ipo.LoadProgramSynchronous("p.xml", true), Motion::IpoResult::Ok);
        ASSERT_EQ(ipo.Start(), Motion::IpoResult::Ok);
        ASSERT_TRUE(ipo.IsRunning());
    }
    void Pause(IPO& ipo)
    {
        Run(ipo);
        ipo.Pause(IPO::USER);
        // The pause takes effect within the call, as no cycle runs here that could complete it
        // later.
        ASSERT_EQ(ipo.GetRunState(), IPO::PAUSED);
    }

    float GripperTarget() const { return m_Kinematic->tool.targetValue; }

    // The robot master's dispatch of the I/O records.
    static void Apply(void* owner, CycleCommand const& command)
    {
        // The cast holds because m_Mailbox is given the fixture itself as its owner.
        IOCommands& io = static_cast<IOCommandsTest*>(owner)->m_IO;
        using Op = CycleCommand::Op;
        // Stands for the records whose handlers return nothing; the gripper's handler alone
        // replaces it with its own result.
        CycleCommand::Outcome outcome = CycleCommand::Outcome::Applied;
        switch (command.op) {
        case Op::ManualDOut:
            io.ApplyManualDOut(command.channel, command.value);
            break;
        case Op::SimulatedDIn:
            io.ApplySimulatedDIn(command.channel, command.value);
            break;
        case Op::GlobalSignal:
            io.ApplyGlobalSignal(command.channel, command.value);
            break;
        case Op::GripperPosition:
            outcome = io.ApplyGripperPosition(command.values[0]);
            break;
        case Op::DOutResetOnError:
            io.ApplyDOutResetOnError(command.value);
            break;
        case Op::DOutResetOnReset:
            io.ApplyDOutResetOnReset();
            break;
        case Op::Brake:
            // The time comes with the record instead of being read from a clock here.
            io.ApplyBrake(command.value, command.now);
            break;
        case Op::Call:
            command.call(command.argument);
            break;
        default:
            // FAIL returns from the function, so no outcome is stored for an unknown record. A new
            // kind of I/O record needs its own case above.
            FAIL() << "not an I/O record";
        }
        // A sender that does not ask for the outcome leaves the pointer null.
        if (command.outcome != nullptr) {
            command.outcome->store(outcome);
        }
    }

    // Members are built from here down and destroyed in reverse, so the directory outlasts the
    // interpreters that load from it. Keep the order when adding members: the later ones take the
    // earlier ones in their initialisers.
    TempDir m_Root;
    Programs::ProgramMemory m_Memory;
    IPO m_Main{IPO::IPO_MAIN};
    IPO m_Logic{IPO::IPO_LOGIC};
    IPO m_MoveTo{IPO::IPO_MOVETO};
    DataTypes::RobotState m_State;
    // Held by the base type because the command objects are given the unique_ptr itself, not the
    // object behind it.
    std::unique_ptr<Kinematic::RobotKinematic> m_Kinematic = std::make_unique<Kinematic::RobotKinematicCartesian1Axis>();
    RobotConfig m_Config;
    IOCommands::DOutTargets m_Reset;
    IOCommands::DOutTargets m_Error;

    std::unique_ptr<Hardware::HardwareProtocol> m_Protocol = std::make_unique<FakeHardwareProtocol>();
    PlcIORig m_PlcRig{m_Main, m_Protocol, true};
    PlcIO& m_PlcIO = m_PlcRig.plcIO;

    int m_CycleTimeMS = 4;
    // m_Mailbox is declared further down and not yet constructed at this point, so the rig may
    // bind the reference while it is built but must not use it.
    MotorCommandsRig m_Rig{{.protocol = m_Protocol,
                            .kinematic = m_Kinematic,
                            .state = m_State,
                            .config = m_Config,
                            .cycleTimeMS = m_CycleTimeMS,
                            .mailbox = m_Mailbox,
                            .main = m_Main,
                            .referenceAll = m_PlcRig.referenceAll,
                            .plc = m_PlcIO}};
    MotorCommands& m_Motors = m_Rig.commands;
    // The rig's own clock value: a test asks about a later moment by adding to it instead of
    // waiting.
    std::chrono::steady_clock::time_point& m_Now = m_Rig.now;

    CycleMailbox m_Mailbox{{.owner = this, .apply = &Apply, .report = [](void*, char const*) {}}, m_CycleTimeMS};
    // Apply reaches this member through the mailbox's owner, so no record may be applied before it
    // is built.
    IOCommands m_IO{{.state = m_State,
                     .kinematic = m_Kinematic,
                     .interpreters = {.main = m_Main, .logic = m_Logic, .moveTo = m_MoveTo},
                     .plcIO = m_PlcIO,
                     .config = m_Config,
                     .dOutReset = m_Reset,
                     .dOutError = m_Error,
                     .motors = m_Motors,
                     .mailbox = m_Mailbox,
                     .simulation = true}};
};

// The gripper moves only while every interpreter stands: a running or a
// paused one (any of the three) refuses it with its reason and leaves the
// gripper where it was.
TEST_F(IOCommandsTest, TheGripperMovesOnlyWhileEveryInterpreterStands)
{
    CommandResult const runs = CommandResult::Refused("can not move the gripper while a program or move runs");
    CommandResult const paused = CommandResult::Refused("can not move the gripper while a program or move is paused");
    struct Case {
        char const* name;
        // Brings the interpreters into the case's state; called after all three were stopped.
        std::function<void()> into;
        CommandResult result;
        float target;
    };
    std::vector<Case> const cases = {
        {"at rest", [] {}, CommandResult::Done(), 50.0F},
        {"main program runs", [this] { Run(m_Main); }, runs, 30.0F},
        {"logic program runs", [this] { Run(m_Logic); }, runs, 30.0F},
        {"direct move runs", [this] { Run(m_MoveTo); }, runs, 30.0F},
        {"main program paused", [this] { Pause(m_Main); }, paused, 30.0F},
        {"direct move paused", [this] { Pause(m_MoveTo); }, paused, 30.0F},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // The row before may have left an interpreter running or paused, and that one would then
        // cause the refusal instead of the one this row is about.
        for (IPO* ipo : {&m_Main, &m_Logic, &m_MoveTo}) {
            ipo->Stop(IPO::USER, "");
        }
        // The first row moves the gripper to 50, which would hide whether a later row had moved
        // it.
        m_Kinematic->tool.SetTargetValue(30.0F);
        c.into();
        EXPECT_EQ(m_IO.SetGripperPosition(50.0F), c.result);
        EXPECT_EQ(GripperTarget(), c.target);
    }
    // The direct move is still paused from the last row, yet the answer is the invalid parameter:
    // the value is judged before the interpreters. NaN needs its own check, as it compares false
    // with both ends of a range.
    EXPECT_EQ(m_IO.SetGripperPosition(std::numeric_limits<float>::quiet_NaN()),
              CommandResult::InvalidParams("invalid gripper position"));
}

// The error and reset targets set each channel they name and leave the
// others; a digital gripper on a named channel follows it at rest only; the
// error reset applies the brake when asked, the reset always.
TEST_F(IOCommandsTest, TargetsSetTheirChannelsAndTheGripperFollowsAtRest)
{
    // Channel 2 has an error target but no reset target, so an error drives it low while a reset
    // leaves it as it was. Channels 1 and 4 get opposite values from the two sets.
    m_Error[1].store(DOutTargetState::True);
    m_Error[2].store(DOutTargetState::False);
    m_Error[GRIPPER].store(DOutTargetState::True);
    m_Reset[1].store(DOutTargetState::False);
    m_Reset[GRIPPER].store(DOutTargetState::False);
    struct Case {
        char const* name;
        std::function<void()> reset;
        bool running;
        bool out1, out2, gripperOut;
        // 100 when the gripper's output goes high, 0 when it goes low, and the starting 30 while a
        // program runs, although the output itself still changes.
        float gripper;
        bool brakeOut;
    };
    std::vector<Case> const cases = {
        {"error, brake kept", [this] { m_IO.DOutResetOnError(false); }, false, true, false, true, 100.0F, true},
        {"error, brake applied", [this] { m_IO.DOutResetOnError(true); }, false, true, false, true, 100.0F, false},
        {"error while a program runs", [this] { m_IO.DOutResetOnError(false); }, true, true, false, true, 30.0F,
         true},
        {"reset", [this] { m_IO.DOutResetOnReset(); }, false, false, true, false, 0.0F, false},
        {"reset while a program runs", [this] { m_IO.DOutResetOnReset(); }, true, false, true, false, 30.0F, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Ends the run a previous row started; otherwise the rows at rest would find the gripper
        // held.
        m_Main.Stop(IPO::USER, "");
        if (c.running) {
            Run(m_Main);
        }
        m_Kinematic->tool.SetTargetValue(30.0F);
        // Starts at the opposite of the expected value, so the check passes only if the reset
        // really writes the channel.
        m_State.digitalOutputs[1] = !c.out1;
        m_State.digitalOutputs[2] = true;
        m_State.digitalOutputs[3] = true;
        m_State.digitalOutputs[GRIPPER] = !c.gripperOut;
        // High is the released brake, so a row that applies it expects false here.
        m_State.digitalOutputs[BRAKE] = true;
        c.reset();
        EXPECT_EQ(m_State.digitalOutputs[1], c.out1);
        EXPECT_EQ(m_State.digitalOutputs[2], c.out2);
        EXPECT_TRUE(m_State.digitalOutputs[3]) << "no target: untouched";
        EXPECT_EQ(m_State.digitalOutputs[GRIPPER], c.gripperOut);
        EXPECT_EQ(GripperTarget(), c.gripper);
        EXPECT_EQ(m_State.digitalOutputs[BRAKE], c.brakeOut);
    }
}

// A manual output sets its channel; on the gripper's channel the digital
// gripper opens or closes with it, but only at rest.
TEST_F(IOCommandsTest, AManualOutputOnTheGrippersChannelMovesItAtRestOnly)
{
    EXPECT_EQ(m_IO.SetManualDOut(GRIPPER, true), CommandResult::Done());
    EXPECT_TRUE(m_State.digitalOutputs[GRIPPER]);
    EXPECT_EQ(GripperTarget(), 100.0F);
    // A low output would close the gripper to 0 if the channel were not compared.
    EXPECT_EQ(m_IO.SetManualDOut(GRIPPER + 1, false), CommandResult::Done());
    EXPECT_EQ(GripperTarget(), 100.0F) << "another channel";

    // The logic program alone is enough to hold the gripper; the output is set all the same.
    Run(m_Logic);
    EXPECT_EQ(m_IO.SetManualDOut(GRIPPER, false), CommandResult::Done());
    EXPECT_FALSE(m_State.digitalOutputs[GRIPPER]);
    EXPECT_EQ(GripperTarget(), 100.0F);

    m_Kinematic->tool.protocol = "bus";
    // Stopped so that the changed protocol is the one thing left that can keep the gripper at 100.
    m_Logic.Stop(IPO::USER, "");
    EXPECT_EQ(m_IO.SetManualDOut(GRIPPER, false), CommandResult::Done());
    EXPECT_EQ(GripperTarget(), 100.0F) << "not a digital gripper";
}

// The brake on the gripper's channel: releasing it now opens the gripper,
// applying it closes it; a delayed release sets nothing until it is due,
// and an applied brake voids it.
TEST_F(IOCommandsTest, TheBrakeDrivesTheGripperOnItsChannelAndItsDelayedRelease)
{
    // On the shared channel each brake write also shows in the gripper's target. The main program
    // is not started, so the gripper is free to follow.
    m_Config.brakeDOut = GRIPPER;
    // The first argument releases the brake, the second does so at once. Applying takes effect at
    // once even with the second one false, as the next call shows.
    m_IO.SetBrake(true, true);
    EXPECT_TRUE(m_IO.OutputHigh(GRIPPER));
    EXPECT_EQ(GripperTarget(), 100.0F);
    EXPECT_THAT(TakeLogTexts(Logging::INFO), Contains("Releasing brake"));

    m_IO.SetBrake(false, false);
    EXPECT_FALSE(m_IO.OutputHigh(GRIPPER));
    EXPECT_EQ(GripperTarget(), 0.0F);
    EXPECT_THAT(TakeLogTexts(Logging::INFO), Contains("Enabling brake"));

    m_IO.SetBrake(true, false);
    EXPECT_FALSE(m_IO.OutputHigh(GRIPPER)) << "released once due";
    EXPECT_THAT(TakeLogTexts(Logging::INFO), Contains("Releasing brake (delayed)"));
    m_IO.SetBrake(false, false);
    EXPECT_FALSE(m_Motors.StepDelayedBrakeRelease(m_Now + 1s)) << "voided by the applied brake";
    m_IO.SetBrake(true, false);
    // The same moment that gave false above now gives true, so it was the applied brake that
    // cancelled the first release, not a delay still running.
    EXPECT_TRUE(m_Motors.StepDelayedBrakeRelease(m_Now + 1s));

    m_Config.brakeDOut = -1;
    // Set high first, because an applied brake would pull it low if the channel were still in use.
    m_State.digitalOutputs[GRIPPER] = true;
    m_IO.SetBrake(false, false);
    EXPECT_TRUE(m_IO.OutputHigh(GRIPPER)) << "no brake channel: nothing changes";
}

// Signals and simulated inputs reach the working state; an input is for a
// simulated robot only.
TEST_F(IOCommandsTest, SignalsAndSimulatedInputsReachTheWorkingState)
{
    EXPECT_EQ(m_IO.SetGlobalSignal(99, true), CommandResult::Done());
    EXPECT_TRUE(m_State.globalSignals[99]);
    // 63 is the last of the 64 digital inputs, so the upper end of the range is accepted.
    EXPECT_EQ(m_IO.SetSimulatedDIn(63, true), CommandResult::Done());
    EXPECT_TRUE(m_State.digitalInputs[63]);

    // Shares the state and the mailbox with m_IO, but Apply passes records to m_IO, which is
    // simulated. The refusal therefore has to come from this object before a record is applied.
    IOCommands real{{.state = m_State,
                     .kinematic = m_Kinematic,
                     .interpreters = {.main = m_Main, .logic = m_Logic, .moveTo = m_MoveTo},
                     .plcIO = m_PlcIO,
                     .config = m_Config,
                     .dOutReset = m_Reset,
                     .dOutError = m_Error,
                     .motors = m_Motors,
                     .mailbox = m_Mailbox,
                     .simulation = false}};
    EXPECT_EQ(real.SetSimulatedDIn(62, true), CommandResult::Refused("only allowed in simulation mode"));
    // Input 62 is used because 63 is already high from the accepted call above.
    EXPECT_FALSE(m_State.digitalInputs[62]);
}

} // namespace
