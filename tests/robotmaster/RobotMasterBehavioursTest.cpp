// The per-cycle behaviours as the control cycle runs them: operation modes
// with the safety speed reduction, error-text judging, the PLC interface and
// its triggers, the reference-all sequence handing over to the referencing
// program.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>


#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <set>
#include <mutex>
#include <cmath>
#include <string>
#include <vector>

#include "robotmaster/MotionSource.h"
#include "robotmaster/RobotMasterFixture.h"
#include "support/RobotMasterProbe.h"
#include "support/WaitUntil.h"

using namespace Corvane;
using namespace Corvane::Test;
using Programs::IPO;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

using Joints = std::array<float, 9>;
Joints const FAR_AWAY{40, 20, 30, 10, 20, 30, 0, 0, 0};

class RobotMasterBehavioursTest : public RobotMasterTest {
protected:
    RobotMaster& Ready(std::string const& extraLines = "", bool simulation = true)
    {
        RobotMaster& master = StartArm(extraLines, simulation);
        Tick();
        CaptureMessages();
        TakeLogLines();
        return master;
    }

    int Count(std::string const& message) const
    {
        return static_cast<int>(std::count(m_Messages.begin(), m_Messages.end(), message));
    }

    // The PLC interface in force with every channel unused.
    ProjectSettings::PLCInterface& ActivePLC()
    {
        ProjectSettings::PLCInterface& plc = m_Settings.plc;
        plc = {};
        plc.Active = true;
        for (int* channel :
             {&plc.RequestReferenceNumber, &plc.EnableNumber, &plc.PlayNumber, &plc.PauseNumber,
              &plc.StartMissionNumber, &plc.ShutdownNumber, &plc.AltStartNumber, &plc.AltStopNumber,
              &plc.AddJointNumber, &plc.AddLinearNumber, &plc.NoFaultNumber, &plc.RobotIsReferenced,
              &plc.MissionRunningNumber, &plc.FaultNumber, &plc.ProgramNotRunningNumber, &plc.ProgramRunningNumber}) {
            *channel = -1;
        }
        return plc;
    }

    // A rising edge of input `channel`, one cycle low and one high.
    void Press(int channel)
    {
        m_Protocol->m_Inputs[static_cast<std::size_t>(channel)] = false;
        Tick();
        m_Protocol->m_Inputs[static_cast<std::size_t>(channel)] = true;
        Tick();
    }

    static float Distance(DataTypes::RobotState const& a, DataTypes::RobotState const& b)
    {
        DataTypes::Vector3 const p = a.tcp.GetTranslation();
        DataTypes::Vector3 const q = b.tcp.GetTranslation();
        return std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) + (p.z - q.z) * (p.z - q.z));
    }
};

namespace {

// Inputs 3 (automatic mode) and 4 (manual motion enabled), as the previous
// cycle read them, choose the mode: no motion, velocity limited with the
// speed reduction of joint jogging, not limited; a change while the
// hardware references resets the robot.
TEST_F(RobotMasterBehavioursTest, SafetyInputsChooseTheOperationModeAndLimitJointJogging)
{
    m_Settings.operationModes = {true, 50.0F, 4, 3};
    RobotMaster& master = Ready();
    double const home[9] = {10, 20, 90, 0, 40, 0, 0, 0, 0};
    master.SetHomePos(home);
    Tick();

    // Both inputs low: no motion.
    Joints const jog{100, 0, 0, 0, 0, 0, 0, 0, 0};
    float const a1 = Published().jointSetPoints[0];
    for (int i = 0; i < 5; ++i) {
        master.Submit(Commands::SetJogValues{jog});
        Tick();
    }
    EXPECT_FLOAT_EQ(Published().jointSetPoints[0], a1);

    // Enable input high: velocity limited, the TCP at most 50 mm/s.
    m_Protocol->m_Inputs[4] = true;
    std::vector<DataTypes::RobotState> poses;
    for (int i = 0; i < 30; ++i) {
        master.Submit(Commands::SetJogValues{jog});
        Tick();
        poses.push_back(Published());
    }
    std::vector<std::string> const info = TakeLogTexts(Logging::INFO);
    EXPECT_THAT(info, Contains("Operation mode changed to velocity limited (50.0 mm/s)"));
    EXPECT_EQ(std::count(info.begin(), info.end(), "Safety speed reduction getting active: 50.00 mm/s maximum!"), 1);
    float const step = 50.0F * 0.004F; // mm per 4 ms cycle
    // Once the jog ramp (the joint's 300 deg/s^2) has reached that speed.
    for (std::size_t i = 20; i < poses.size(); ++i) {
        EXPECT_NEAR(Distance(poses[i], poses[i - 1]), step, step * 0.05F) << "cycle " << i;
    }

    // Automatic input high: not limited, the joint at its own jog speed.
    m_Protocol->m_Inputs[3] = true;
    // From the limited speed up to 45 deg/s at 300 deg/s^2: under 40 cycles.
    for (int i = 0; i < 40; ++i) {
        master.Submit(Commands::SetJogValues{jog});
        Tick();
    }
    EXPECT_THAT(TakeLogTexts(Logging::INFO), Contains("Operation mode changed to not limited"));
    float const before = Published().jointSetPoints[0];
    master.Submit(Commands::SetJogValues{jog});
    Tick();
    master.Submit(Commands::SetJogValues{jog});
    Tick();
    EXPECT_NEAR(Published().jointSetPoints[0] - before, 2 * 45.0F * 0.004F, 1e-3F); // 45 deg/s, two cycles

    // A change while the hardware references resets the robot.
    m_Protocol->m_Axes[2]->m_Referencing = true;
    m_Protocol->m_Inputs[3] = false;
    m_Protocol->m_Inputs[4] = false;
    Tick(2);
    std::vector<std::string> const reset = TakeLogTexts(Logging::INFO);
    EXPECT_THAT(reset, Contains("Operation mode changed to no motion"));
    EXPECT_THAT(reset, Contains("Resetting since operation mode changed while referencing is in progress"));
    EXPECT_THAT(reset, Contains("RobotMaster: Resetting Joints"));
}

// A hardware error text the judge does not accept resets the outputs to
// their error state and applies the brake in the cycle that judges it, and
// stops the program with "Hardware error ..." and kinematic state 99; a lag
// error while the hardware references is judged once referencing ended.
TEST_F(RobotMasterBehavioursTest, HardwareErrorStopsTheProgramAndLagIsJudgedAfterReferencing)
{
    RobotMaster& master = Ready(R"(  <Brake Active="true" DelayMS="0" DOutChannel="9"/>
)");
    RobotMasterProbe(master).IO().SetBrake(true, true);
    master.Submit(Commands::SetDOutTargets::Channel(6, std::nullopt, DOutTargetState::True));
    LoadMain(JointMove(1, FAR_AWAY, 20.0F));
    ASSERT_TRUE(master.Submit(Commands::StartProgram{}).Succeeded());
    Tick(3);
    ASSERT_TRUE(RobotMasterProbe(master).MainIPO().IsRunning());

    m_Protocol->m_ErrorShort = "_PLAG";
    Tick(); // reads the text
    Tick(); // judges it and reacts
    EXPECT_FALSE(RobotMasterProbe(master).MainIPO().IsRunning());
    DataTypes::RobotState const state = Published();
    EXPECT_EQ(state.kinematicState, MotionSource::KINEMATIC_STATE_HARDWARE_ERROR);
    EXPECT_TRUE(state.digitalOutputs[6]);  // the error state, at once
    EXPECT_FALSE(state.digitalOutputs[9]); // the brake applied
    std::vector<std::string> const info = TakeLogTexts(Logging::INFO);
    EXPECT_THAT(info, Contains(HasSubstr("reason: Hardware error _PLAG")));
    EXPECT_THAT(info, Contains("RobotMaster: Resetting DOuts on error (main loop), error state: _PLAG"));

    // The lag error of a referencing drive waits for the end of referencing.
    m_Protocol->m_ErrorShort = "NoError";
    Tick(2);
    RobotMasterProbe(master).IO().SetBrake(true, true);
    RobotMasterProbe(master).State().digitalOutputs[6] = false;
    m_Protocol->m_Axes[0]->m_Referencing = true;
    m_Protocol->m_ErrorShort = "_MNE_LAG";
    Tick(3);
    EXPECT_FALSE(Published().digitalOutputs[6]);
    EXPECT_TRUE(Published().digitalOutputs[9]);
    EXPECT_THAT(TakeLogTexts(Logging::INFO), Not(Contains(HasSubstr("Resetting DOuts on error (main loop)"))));
    m_Protocol->m_Axes[0]->m_Referencing = false;
    Tick();
    EXPECT_TRUE(Published().digitalOutputs[6]);
    EXPECT_FALSE(Published().digitalOutputs[9]);
    EXPECT_THAT(TakeLogTexts(Logging::INFO),
                Contains("RobotMaster: Resetting DOuts on error (main loop), error state: _MNE_LAG"));
}

// PLC inputs act on rising edges, only after the hardware has been connected
// for two cycles; an emergency stop refuses every input but Shutdown; the
// status outputs follow the robot.
TEST_F(RobotMasterBehavioursTest, PLCInputsActOnRisingEdgesOnceConnectedAndYieldToTheEmergencyStop)
{
    ProjectSettings::PLCInterface& plc = ActivePLC();
    plc.PlayNumber = 2;
    plc.ShutdownNumber = 5;
    plc.NoFaultNumber = 10;
    plc.ProgramRunningNumber = 11;
    // Asked for on the cycle, run on a worker that was there before: the
    // cycle makes no thread.
    std::atomic<int> shutdowns{0};
    std::atomic<long> shutdownThread{0};
    m_AdjustServices = [&shutdowns, &shutdownThread](RobotMasterServices& services) {
        services.shutdownSystem = [&shutdowns, &shutdownThread](bool flag) {
            shutdownThread.store(static_cast<long>(gettid()));
            shutdowns += flag ? 1 : 100;
        };
    };
    RobotMaster& master = StartArm(R"(  <EStopMonitoring DInChannel="7"/>
)",
                                   false);
    CaptureMessages();
    LoadMain(JointMove(1, FAR_AWAY, 20.0F));
    m_Protocol->m_Inputs[7] = true; // emergency stop released

    // Low in the first cycle, high in the second: the edge came before two
    // connected cycles and is not remembered.
    Tick();
    m_Protocol->m_Inputs[2] = true;
    Tick();
    EXPECT_EQ(Count("PLC: Play"), 0);
    EXPECT_FALSE(RobotMasterProbe(master).MainIPO().IsRunning());

    Press(2);
    EXPECT_EQ(Count("PLC: Play"), 1);
    EXPECT_TRUE(RobotMasterProbe(master).MainIPO().IsRunning());
    Tick();
    EXPECT_TRUE(Published().digitalOutputs[10]); // no fault
    EXPECT_TRUE(Published().digitalOutputs[11]); // program running
    Tick(3);                                     // held high: nothing more
    Press(2);
    EXPECT_EQ(Count("PLC: Stop"), 1);
    // The stop brings the arm to rest along its path first.
    for (int cycle = 0; cycle < 1000 && RobotMasterProbe(master).MainIPO().IsRunning(); ++cycle) {
        Tick();
    }
    EXPECT_FALSE(RobotMasterProbe(master).MainIPO().IsRunning());
    // Stopped for the PLC, not paused.
    EXPECT_EQ(RobotMasterProbe(master).MainIPO().GetRunState(), Programs::IPO::STOPPED);
    EXPECT_EQ(RobotMasterProbe(master).MainIPO().GetLastStopReason(), Programs::IPO::PLC);

    m_Protocol->m_Inputs[7] = false; // emergency stop
    Press(2);
    EXPECT_EQ(Count("PLC: Play"), 1);
    EXPECT_FALSE(RobotMasterProbe(master).MainIPO().IsRunning());
    EXPECT_THAT(TakeLogTexts(Logging::INFO), Contains("PLCInterface: Play requested but E-Stop detected"));
    EXPECT_FALSE(Published().digitalOutputs[10]);
    std::set<long> threadsBefore;
    for (auto const& task : std::filesystem::directory_iterator("/proc/self/task")) {
        threadsBefore.insert(std::stol(task.path().filename().string()));
    }
    Press(5);
    EXPECT_EQ(Count("PLC: Shutdown"), 1);
    EXPECT_TRUE(WaitUntil([&] { return shutdowns.load() != 0; }));
    EXPECT_EQ(shutdowns.load(), 1);
    EXPECT_EQ(threadsBefore.count(shutdownThread.load()), 1u);
}

// The PLC's Enable input resets and enables on the command worker: the
// cycle that saw the edge and those after it go on exchanging and moving
// nothing while the modules are busy; the results follow once they answered.
TEST_F(RobotMasterBehavioursTest, PLCEnableResetsAndEnablesWhileTheCyclesGoOn)
{
    ProjectSettings::PLCInterface& plc = ActivePLC();
    plc.EnableNumber = 3;
    RobotMaster& master = Ready();
    Tick(2);
    std::mutex gate;
    std::condition_variable released;
    bool release = false;
    std::atomic<bool> resetting{false};
    m_Protocol->m_OnCall = [&](std::string const& call) {
        if (call == "ResetError") {
            resetting = true;
            std::unique_lock<std::mutex> lock(gate);
            released.wait(lock, [&] { return release; });
        }
    };
    m_Protocol->m_Calls.clear();
    TakeLogLines();

    Press(3);
    EXPECT_EQ(Count("PLC: Enable"), 1);
    EXPECT_TRUE(m_Protocol->m_Calls.empty()); // nothing on the bus from the cycle
    ASSERT_TRUE(TickUntil([&] { return resetting.load(); }));
    int const exchanges = m_Protocol->m_SetJointsCount;
    std::array<float, 9> const held = m_Protocol->m_Commanded;
    master.Submit(Commands::SetJogValues{{50.0F, 0, 0, 0, 0, 0, 0, 0, 0}}); // refused by the frozen motion
    Tick(25);
    EXPECT_EQ(m_Protocol->m_SetJointsCount, exchanges + 25);
    EXPECT_EQ(m_Protocol->m_Commanded, held);
    master.Submit(Commands::SetJogValues{{}});
    {
        std::lock_guard<std::mutex> const lock(gate);
        release = true;
    }
    released.notify_all();
    ASSERT_TRUE(TickUntilCommandsDone());
    EXPECT_THAT(m_Protocol->m_Calls, ElementsAre("ResetError", "EnableMotors(true)"));
    std::vector<std::string> const info = TakeLogTexts(Logging::INFO);
    EXPECT_THAT(info, Contains("PLCInterface: Enable"));
    EXPECT_THAT(info, Contains("RobotMaster: Resetting DOuts on reset"));
    EXPECT_THAT(info, Contains("RobotMaster: Enabling Motors"));
}

// A trigger's rising edge loads and starts its program on a worker thread;
// at most ten triggers, and a cleared list is overwritten from the start.
TEST_F(RobotMasterBehavioursTest, PLCTriggerStartsItsProgram)
{
    using Trigger = PLCTrigger::PLCInterfaceTrigger;
    RobotMaster& master = Ready();
    WriteProgram("pick.xml", JointMove(1, FAR_AWAY, 20.0F));
    master.Submit(Commands::AddPLCTrigger{Trigger(true, Trigger::GSig, 99, Trigger::Mission, "mission.xml")});
    master.Submit(Commands::AddPLCTrigger{Trigger(true, Trigger::DIn, 9, Trigger::Program, "pick.xml")});
    master.Submit(Commands::SetGlobalSignal{99, true});
    Press(9);
    std::vector<std::string> const info = TakeLogTexts(Logging::INFO);
    EXPECT_THAT(info, Contains("RobotMaster: PLC-Interface - Trigger 1 detected!"));
    EXPECT_THAT(info, Not(Contains("RobotMaster: PLC-Interface - Trigger 0 detected!"))); // high from the start
    EXPECT_TRUE(TickUntil([&] { return RobotMasterProbe(master).MainIPO().IsRunning(); }));
    EXPECT_EQ(RobotMasterProbe(master).MainIPO().getMainProgramFile(), "pick.xml");

    master.Submit(Commands::ClearPLCTriggers{});
    for (int i = 0; i < 11; ++i) {
        master.Submit(Commands::AddPLCTrigger{Trigger(true, Trigger::DIn, i, Trigger::Mission, std::string("m").append(std::to_string(i)).append(".xml"))});
    }
    EXPECT_THAT(TakeLogTexts(Logging::INFO), Contains("Can not add more than 10 PLC triggers"));
    std::vector<Trigger> const triggers = master.View()->plcTriggers;
    ASSERT_EQ(triggers.size(), 10U);
    EXPECT_EQ(triggers.front().m_FileName, "m0.xml");
    EXPECT_EQ(triggers.back().m_FileName, "m9.xml");
}

// The reference-all sequence takes one step per cycle in the project's
// order; at the end of the table the referencing program requested with it
// takes over and runs in the main interpreter.
TEST_F(RobotMasterBehavioursTest, ReferenceAllStepsThroughTheTableAndHandsOverToTheReferencingProgram)
{
    m_Settings.jointToRef = {2, 1, 0, -1, -1, -1, -1, -1, -1};
    RobotMaster& master = Ready();
    WriteProgram("ref.xml", JointMove(1, {5, 5, 5, 0, 0, 0, 0, 0, 0}, 50.0F));
    master.SetReferencingProgram("ref.xml", true);
    master.Submit(Commands::EnableMotors{});
    ASSERT_TRUE(TickUntilCommandsDone());
    m_Protocol->m_Calls.clear();
    master.Submit(Commands::ReferenceAll{.withProgram = true});
    EXPECT_TRUE(RobotMasterProbe(master).ReferenceAll().IsActive());
    ASSERT_FALSE(master.Submit(Commands::StartProgram{}).Succeeded()); // refused while referencing
    m_Messages.clear();

    // Each step waits for the hardware commands before it (the reset and
    // enable, then the referencing of the joint before); the end of the
    // table follows the last one.
    ASSERT_TRUE(TickUntil([&] { return !RobotMasterProbe(master).ReferenceAll().IsActive(); }));
    EXPECT_EQ(m_Messages, (std::vector<std::string>{"Ref Joint A3", "Ref Joint A2", "Ref Joint A1"}));
    EXPECT_EQ(m_Protocol->m_Calls,
              (std::vector<std::string>{"ReferenceReset", "EnableMotors(true)", "ReferenceSingleJoint",
                                        "ReferenceSingleJoint", "ReferenceSingleJoint"}));
    EXPECT_TRUE(RobotMasterProbe(master).ReferencingSequence().IsRunning());
    IPO& main = RobotMasterProbe(master).MainIPO();
    EXPECT_TRUE(TickUntil([&] { return main.IsRunning() && main.getMainProgramFile() == "ref.xml"; }));
    EXPECT_EQ(RobotMasterProbe(master).MainIPO().GetReplayMode(), IPO::SINGLE);
}

} // namespace

} // namespace
