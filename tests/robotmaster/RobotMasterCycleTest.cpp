// One control cycle (tick) at a time, on a fake clock and fake hardware.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "robotmaster/JointDirectionTracker.h"
#include "robotmaster/MotionSource.h"
#include "robotmaster/RobotMasterFixture.h"
#include "support/RobotMasterProbe.h"

using namespace Corvane;
using namespace Corvane::Test;
using Programs::IPO;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::SizeIs;

namespace {

using Joints = std::array<float, 9>;
Joints const CYCLE_FAR_AWAY{40, 20, 30, 10, 20, 30, 0, 0, 0};

class RobotMasterCycleTest : public RobotMasterTest {
protected:
    // A started arm, one cycle run (the hardware's error text is known).
    RobotMaster& Ready(std::string const& extraLines = "")
    {
        RobotMaster& master = StartArm(extraLines);
        Tick();
        return master;
    }

    int Count(std::string const& message) const
    {
        return static_cast<int>(std::count(m_Messages.begin(), m_Messages.end(), message));
    }
};

namespace {

TEST_F(RobotMasterCycleTest, SeriousFailureDisconnectsOnceAndCanBridgeLeavesTheBusAlone)
{
    RobotMaster& master = Ready();
    int const exchanges = m_Protocol->m_SetJointsCount;
    RobotMasterProbe(master).State().cartSpeed = 123.0F; // would be published by a full cycle

    m_Process->SetMode(static_cast<OperationMode>(2));
    Tick(3);
    EXPECT_EQ(m_Protocol->m_SetJointsCount, exchanges);
    EXPECT_TRUE(m_Protocol->m_Calls.empty() || m_Protocol->m_Calls.back() != "Disconnect");
    EXPECT_NE(Published().cartSpeed, 123.0F);

    m_Process->SetMode(static_cast<OperationMode>(1));
    m_Protocol->m_Calls.clear();
    Tick(3);
    EXPECT_THAT(m_Protocol->m_Calls, ElementsAre("Disconnect"));
    EXPECT_EQ(m_Protocol->m_SetJointsCount, exchanges);
    EXPECT_NE(Published().cartSpeed, 123.0F);
}

TEST_F(RobotMasterCycleTest, HeldHardwareSkipsExchangeAndMotionButPublishes)
{
    WriteRobotFile(Arm6RobotLines());
    RobotMaster& master = Make();
    master.Init("Arm", "Arm6", "Arm6/Arm6.xml");
    // Held from construction until FinishInit.
    RobotMasterProbe(master).State().globalSignals[5] = true; // another thread's change
    Tick(2);
    EXPECT_EQ(m_Protocol->m_SetJointsCount, 0);
    EXPECT_EQ(m_Protocol->m_GetJointsCount, 0);
    EXPECT_EQ(m_AppUpdates, 0);
    EXPECT_TRUE(Published().globalSignals[5]);

    master.FinishInit();
    EXPECT_TRUE(m_Timer->m_Started);
    Tick();
    EXPECT_EQ(m_Protocol->m_SetJointsCount, 1);
    EXPECT_EQ(m_AppUpdates, 1);
}

TEST_F(RobotMasterCycleTest, MainProgramWinsOverDirectMoveAndJogRefusalsShowOncePerEpisode)
{
    RobotMaster& master = Ready();
    CaptureMessages();
    LoadMain(JointMove(1, CYCLE_FAR_AWAY, 20.0F));
    ASSERT_TRUE(master.Submit(Commands::StartProgram{}).Succeeded());
    WriteProgram("move.xml", JointMove(1, Joints{}, 50.0F));
    ASSERT_EQ(RobotMasterProbe(master).MoveToIPO().LoadProgramSynchronous("move.xml", true), Motion::IpoResult::Ok);
    master.Submit(Commands::SetJogValues{{10, 0, 0, 0, 0, 0, 0, 0, 0}});

    ASSERT_TRUE(TickUntil([&] { return Published().jointSetPoints[0] > 0.0F; }));
    Tick(3);
    EXPECT_FALSE(RobotMasterProbe(master).MoveToIPO().IsProgramLoaded()); // deleted, not executed
    EXPECT_EQ(Count("Cannot jog while program is running"), 1);
    EXPECT_EQ(Published().programRunState, 1);
    EXPECT_EQ(Published().programFile, "main.xml");

    master.Submit(Commands::PauseProgram{IPO::USER});
    // The arm first comes to rest along its path, then the program pauses.
    ASSERT_TRUE(TickUntil([&] { return RobotMasterProbe(master).MainIPO().GetRunState() == IPO::PAUSED; }, 500));
    Tick();
    float const paused = Published().jointSetPoints[0];
    Tick(5);
    EXPECT_EQ(Count("Cannot jog while program is paused"), 0); // still the same episode
    EXPECT_FLOAT_EQ(Published().jointSetPoints[0], paused);    // nothing moves
    EXPECT_EQ(Published().programRunState, 2);

    master.Submit(Commands::StopProgram{IPO::USER});
    Tick(); // jogging is the source again: the episode ends
    master.Submit(Commands::SetJogValues{{10, 0, 0, 0, 0, 0, 0, 0, 0}});
    ASSERT_TRUE(master.Submit(Commands::StartProgram{}).Succeeded());
    Tick(3);
    EXPECT_EQ(Count("Cannot jog while program is running"), 2);
}

// The cycle moves the gripper only while every interpreter stands: a move
// asked while a program is paused is refused to the client, not dropped.
TEST_F(RobotMasterCycleTest, AGripperMoveWhileAProgramIsPausedIsRefused)
{
    RobotMaster& master = Ready();
    LoadMain(JointMove(1, CYCLE_FAR_AWAY, 20.0F));
    ASSERT_TRUE(master.Submit(Commands::StartProgram{}).Succeeded());
    Tick(3);
    master.Submit(Commands::PauseProgram{IPO::USER});
    ASSERT_TRUE(TickUntil([&] { return RobotMasterProbe(master).MainIPO().GetRunState() == IPO::PAUSED; }, 500));
    EXPECT_EQ(master.Submit(Commands::SetGripperPosition{50.0F}),
              CommandResult::Refused("can not move the gripper while a program or move is paused"));
    master.Submit(Commands::StopProgram{IPO::USER});
    ASSERT_TRUE(TickUntil([&] { return RobotMasterProbe(master).MainIPO().GetRunState() == IPO::STOPPED; }, 500));
    EXPECT_EQ(master.Submit(Commands::SetGripperPosition{50.0F}), CommandResult::Done());
}

// The cycle that applies a gripper move decides whether it moves: a program
// started after the client handed the move in, before the cycle took it,
// makes the cycle refuse the move, and the client hears the refusal.
TEST_F(RobotMasterCycleTest, AGripperMoveTheCycleLeavesIsRefusedToTheClient)
{
    RobotMaster& master = Ready();
    LoadMain(JointMove(1, CYCLE_FAR_AWAY, 20.0F));
    RobotMasterProbe probe(master);
    float const target = probe.KinematicModel()->tool.targetValue;
    std::optional<CommandResult> result;
    bool posted = false;
    bool started = false;
    {
        // Held, a client never applies its command itself: only the cycle
        // this thread runs takes the move.
        std::unique_lock<Foundation::PriorityInheritanceMutex> work(probe.WorkLock());
        std::uint64_t const before = probe.CommandsPosted();
        std::thread client([&] { result = master.Submit(Commands::SetGripperPosition{50.0F}); });
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!(posted = probe.CommandsPosted() != before) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        if (posted) {
            started = probe.MainIPO().Start() == Motion::IpoResult::Ok;
            Tick();
        }
        work.unlock();
        client.join();
    }
    ASSERT_TRUE(posted);
    ASSERT_TRUE(started);
    EXPECT_EQ(result, CommandResult::Refused("can not move the gripper while a program or move runs"));
    EXPECT_FLOAT_EQ(probe.KinematicModel()->tool.targetValue, target);
}

TEST_F(RobotMasterCycleTest, ProgramPausingItselfIsReportedOnceByTheCycle)
{
    RobotMaster& master = Ready();
    LoadMain(JointMove(1, CYCLE_FAR_AWAY, 20.0F));
    master.Submit(Commands::StartProgram{});
    Tick(3);
    RobotMasterProbe(master).MainIPO().Pause(IPO::PLC); // not through PauseProgram
    // A moving arm first comes to rest along its path.
    ASSERT_TRUE(TickUntil([&] { return RobotMasterProbe(master).MainIPO().GetRunState() == IPO::PAUSED; }, 500));
    TakeLogLines();
    Tick();
    EXPECT_EQ(RobotMasterProbe(master).LastMainRunState().load(), IPO::PAUSED);
    EXPECT_EQ(RobotMasterProbe(master).MainIPO().GetLastStopReason(), IPO::PROGRAM);
}

// A client's pause is reported once, also when the cycle looked at the run
// state between the client's note of the pause and the interpreter taking
// the pause up, and noted the program still running.
TEST_F(RobotMasterCycleTest, AClientsPauseIsReportedOnceWhateverTheCycleNotedMeanwhile)
{
    RobotMaster& master = Ready();
    LoadMain(JointMove(1, CYCLE_FAR_AWAY, 20.0F));
    ASSERT_TRUE(master.Submit(Commands::StartProgram{}).Succeeded());
    Tick(3);
    TakeLogLines();
    master.Submit(Commands::PauseProgram{IPO::USER});
    RobotMasterProbe(master).LastMainRunState() = IPO::RUNNING; // the cycle's look in between
    ASSERT_TRUE(TickUntil([&] { return RobotMasterProbe(master).MainIPO().GetRunState() == IPO::PAUSED; }, 500));
    Tick(2);
    std::vector<std::string> const texts = TakeLogTexts(Logging::INFO);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "IPO:    Pausing Program"), 1);
    EXPECT_EQ(RobotMasterProbe(master).MainIPO().GetLastStopReason(), IPO::USER);
    EXPECT_EQ(RobotMasterProbe(master).LastMainRunState().load(), IPO::PAUSED);
}

TEST_F(RobotMasterCycleTest, StopAndStartAtBetweenTwoCyclesIsNoPauseOfTheProgram)
{
    std::vector<std::string> events;
    m_AdjustServices = [&events](RobotMasterServices& services) {
        services.ipoEvent = [&events](IPO const&, IpoEvent event, int command, int, std::string const&,
                                      std::string const&) {
            events.push_back(std::to_string(static_cast<int>(event)) + " " + std::to_string(command));
        };
    };
    RobotMaster& master = Ready();
    // A wait first: nothing moves, so the stop takes effect at once.
    LoadMain(R"(<Wait Nr="1" Type="Time" Seconds="5"/>)" + JointMove(2, CYCLE_FAR_AWAY, 20.0F));
    ASSERT_TRUE(master.Submit(Commands::StartProgram{}).Succeeded());
    Tick(2);
    ASSERT_EQ(RobotMasterProbe(master).LastMainRunState().load(), IPO::RUNNING);

    master.Submit(Commands::StopProgram{IPO::USER});
    ASSERT_EQ(RobotMasterProbe(master).MainIPO().StartAt("main.xml", 1), Motion::IpoResult::Ok);
    ASSERT_EQ(RobotMasterProbe(master).MainIPO().GetRunState(), IPO::PAUSED);
    events.clear();
    Tick(3);
    EXPECT_TRUE(events.empty()) << events.front();
    EXPECT_EQ(RobotMasterProbe(master).MainIPO().GetLastStopReason(), IPO::USER);
    EXPECT_EQ(RobotMasterProbe(master).LastMainRunState().load(), IPO::PAUSED);
}

TEST_F(RobotMasterCycleTest, HardwareErrorStopsTheProgramAndResetsTheOutputsNextCycle)
{
    RobotMaster& master = Ready();
    master.Submit(Commands::SetDOutTargets::Channel(6, std::nullopt, DOutTargetState::True));
    LoadMain(JointMove(1, CYCLE_FAR_AWAY, 20.0F));
    ASSERT_TRUE(master.Submit(Commands::StartProgram{}).Succeeded());
    Tick(3);
    m_Protocol->m_ErrorShort = "_MNE";
    Tick(); // reads the text
    Tick(); // reacts to it
    EXPECT_FALSE(RobotMasterProbe(master).MainIPO().IsRunning());
    EXPECT_EQ(Published().kinematicState, MotionSource::KINEMATIC_STATE_HARDWARE_ERROR);
    EXPECT_THAT(TakeLogTexts(Logging::INFO), Contains(HasSubstr("reason: Hardware error _MNE")));
    EXPECT_FALSE(Published().digitalOutputs[6]); // the callback only asked for the reset
    Tick();
    EXPECT_TRUE(Published().digitalOutputs[6]);

    master.EnableDebugMode(true); // debug mode runs on with a hardware error
    Tick();
    EXPECT_EQ(Published().kinematicState, 0);
}

TEST_F(RobotMasterCycleTest, ExceptionsInTheCycleAreReportedAndTheCycleGoesOn)
{
    RobotMaster& master = Ready();
    int const apps = m_AppUpdates;
    for (int kind : {1, 2}) {
        m_Protocol->m_ThrowInGetJoints = kind;
        RobotMasterProbe(master).State().cartSpeed = 77.0F + static_cast<float>(kind); // step 34 does not run
        testing::internal::CaptureStdout();
        Tick();
        std::string const out = testing::internal::GetCapturedStdout();
        char const* what = kind == 1 ? "bus gone" : "unknown exception";
        EXPECT_THAT(TakeLogTexts(Logging::ERROR), Contains(std::string("ROBOTMASTER LOOP EXCEPTION: ") + what));
        EXPECT_THAT(out, HasSubstr(std::string("Error in Main Loop: ") + what));
        EXPECT_FLOAT_EQ(Published().cartSpeed, 77.0F + static_cast<float>(kind));
    }
    EXPECT_EQ(m_AppUpdates, apps + 2);
    m_Protocol->m_ThrowInGetJoints = 0;
    Tick();
    EXPECT_FLOAT_EQ(Published().cartSpeed, 0.0F);
}

TEST_F(RobotMasterCycleTest, StatisticsEveryFiftyCyclesCountUpTime)
{
    RobotMaster& master = Ready();
    SystemCounters& state = *m_Counters;
    int const complete = state.GetSystemVar(SystemCounters::UpTimeComplete);
    int const enabled = state.GetSystemVar(SystemCounters::UpTimeEnabled);
    auto window = [&](std::chrono::milliseconds cycle) {
        for (int i = 0; i < 50; ++i) {
            m_Now += cycle;
            master.tick();
        }
    };
    window(std::chrono::milliseconds(4));    // the first run only primes the time (49 cycles after Ready)
    window(std::chrono::milliseconds(1100)); // a gap of 55 s counts nothing
    EXPECT_EQ(state.GetSystemVar(SystemCounters::UpTimeComplete), complete);
    window(std::chrono::milliseconds(900)); // 45 s
    window(std::chrono::milliseconds(900)); // 90 s in all
    EXPECT_EQ(state.GetSystemVar(SystemCounters::UpTimeComplete), complete + 1);
    EXPECT_EQ(state.GetSystemVar(SystemCounters::UpTimeEnabled), enabled + 1);

    // The CPU temperature is read off the cycle, by the pass that serves
    // the cycle's hand-overs, and shows up a run later.
    for (int i = 0; i < 200 && Published().cpuTemperature != 42.5F; ++i) {
        master.ServeCycleHandOvers();
        window(std::chrono::milliseconds(4));
    }
    EXPECT_FLOAT_EQ(Published().cpuTemperature, 42.5F);
}

// The published A, B and C are those of the published pose in every cycle:
// while the wrist turns, at rest, and when it turns back to a pose it had
// before.
TEST_F(RobotMasterCycleTest, PublishedAnglesAreThoseOfThePoseInEveryCycle)
{
    RobotMaster& master = Ready();
    double const home[9] = {10, 20, 90, 0, 40, 0, 0, 0, 0};
    master.SetHomePos(home);
    Tick();
    std::vector<float> seenA;
    for (float const jog : {0.0F, 60.0F, 0.0F, -60.0F, 0.0F}) {
        for (int i = 0; i < 40; ++i) {
            master.Submit(Commands::SetJogValues{{0, 0, 0, jog, jog, jog, 0, 0, 0}});
            Tick();
            DataTypes::RobotState const state = Published();
            float a = 0.0F;
            float b = 0.0F;
            float c = 0.0F;
            state.tcp.GetABCDeg(&a, &b, &c);
            ASSERT_EQ(state.A, a) << "jog " << jog << " cycle " << i;
            ASSERT_EQ(state.B, b) << "jog " << jog << " cycle " << i;
            ASSERT_EQ(state.C, c) << "jog " << jog << " cycle " << i;
            seenA.push_back(a);
        }
    }
    // The wrist did turn, and came to rest on the way.
    EXPECT_GT(*std::max_element(seenA.begin(), seenA.end()) - *std::min_element(seenA.begin(), seenA.end()), 1.0F);
}

TEST(JointDirectionTrackerTest, CountsReversalsBeyondTheHysteresis)
{
    struct Case {
        char const* name;
        std::vector<float> samples;
        int reversals;
    };
    Case const cases[] = {
        {"first rise from 0", {0.5F}, 1},
        {"jitter of 0.1", {0.1F, 0.0F, 0.1F, 0.0F}, 0},
        {"up, down, up", {5.0F, 4.8F, 5.0F}, 3},
        {"down by 0.1 from the top", {5.0F, 4.9F}, 1},
        {"a new top moves the reference", {5.0F, 6.0F, 5.95F, 5.85F}, 2},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        JointDirectionTracker tracker;
        int reversals = 0;
        double moved = 0.0;
        for (float sample : c.samples) {
            float setPoints[9] = {};
            setPoints[3] = sample;
            JointDirectionTracker::Result const result = tracker.Sample(setPoints);
            reversals += result.reversed[3] ? 1 : 0;
            moved += result.moved;
            EXPECT_FALSE(result.reversed[2]);
        }
        EXPECT_EQ(reversals, c.reversals);
        EXPECT_GT(moved, 0.0);
    }
}

TEST_F(RobotMasterCycleTest, PositionLogWritesOneLinePerCycleFromTimeZero)
{
    RobotMaster& master = Ready();
    EXPECT_EQ(master.Submit(Commands::SetPositionLogging{true}), CommandResult::Done());
    Tick(3);
    master.Submit(Commands::SetPositionLogging{true}); // while open: a fresh file
    Tick(2);
    EXPECT_EQ(master.Submit(Commands::SetPositionLogging{false}), CommandResult::Done());
    Tick();
    m_Master.reset(); // writes what is queued

    std::vector<std::string> const lines = ReadLines("positionLog.csv");
    ASSERT_THAT(lines, SizeIs(3));
    EXPECT_EQ(lines[0],
              "time (s);X (mm);Y (mm);Z (mm);A (degrees);B (degrees);C (degrees);A1 target;A1 actual;"
              "A2 target;A2 actual;A3 target;A3 actual;A4 target;A4 actual;A5 target;A5 actual;A6 target;"
              "A6 actual");
    EXPECT_EQ(std::count(lines[1].begin(), lines[1].end(), ';'), 18);
    EXPECT_THAT(lines[1], testing::StartsWith("0,000000;"));
    EXPECT_THAT(lines[2], testing::StartsWith("0,004000;"));
}

// While the hardware reports an error the set-points follow the actual
// positions, so the first set-point after its return is where the joint
// is, not where it was told to be before; SYNC goes out in every cycle,
// also while a command holds the hardware.
TEST_F(RobotMasterCycleTest, AfterAHardwareErrorTheSetPointsStartFromTheActualPositions)
{
    RobotMaster& master = Ready();
    master.Submit(Commands::EnableMotors{});
    ASSERT_TRUE(TickUntilCommandsDone());
    std::array<float, 9> actual = m_Protocol->m_Commanded;
    actual[0] += 5.0F; // pushed while its drive was silent
    m_Protocol->m_Actual = actual;
    m_Protocol->m_ErrorShort = "DEAD";
    Tick(2);
    EXPECT_EQ(Published().kinematicState, MotionSource::KINEMATIC_STATE_HARDWARE_ERROR);

    actual[0] += 3.0F; // and further until it reports again
    m_Protocol->m_Actual = actual;
    m_Protocol->m_ErrorShort = "NoError";
    Tick(2);
    EXPECT_EQ(Published().kinematicState, 0);
    EXPECT_FLOAT_EQ(m_Protocol->m_Commanded[0], actual[0]);
    EXPECT_FLOAT_EQ(Published().jointSetPoints[0], actual[0]);

    int const syncs = m_Protocol->m_SyncCount;
    RobotMasterProbe(master).HoldHardware().fetch_add(1);
    Tick(3);
    RobotMasterProbe(master).HoldHardware().fetch_sub(1);
    EXPECT_EQ(m_Protocol->m_SyncCount, syncs + 3);
}

TEST_F(RobotMasterCycleTest, DelayedBrakeReleaseWaitsForTheDelayAndNoError)
{
    RobotMaster& master = Ready(R"(  <Brake Active="true" DOutChannel="2" DelayMS="100"/>
)");
    master.Submit(Commands::EnableMotors{});
    ASSERT_TRUE(TickUntilCommandsDone()); // asks for the delayed release
    Tick(20); // 80 ms
    EXPECT_FALSE(Published().digitalOutputs[2]);
    EXPECT_EQ(Published().kinematicState, MotionSource::KINEMATIC_STATE_BRAKE);
    m_Protocol->m_ErrorShort = "_MNE";
    Tick(20); // past the delay, but an error is reported
    EXPECT_FALSE(Published().digitalOutputs[2]);
    m_Protocol->m_ErrorShort = "NoError";
    Tick(2);
    EXPECT_TRUE(Published().digitalOutputs[2]);
    EXPECT_TRUE(m_Protocol->m_Outputs[2]);
    EXPECT_THAT(TakeLogTexts(Logging::INFO), Contains("Releasing brake"));
    EXPECT_EQ(Published().kinematicState, 0);
}

// The motors switched off before the delayed release was due: the brake
// that switching off applies stays applied, the release once asked for is
// void (the arm would hang on motors that hold nothing).
TEST_F(RobotMasterCycleTest, AppliedBrakeCancelsADelayedReleaseNotYetDue)
{
    RobotMaster& master = Ready(R"(  <Brake Active="true" DOutChannel="2" DelayMS="100"/>
)");
    master.Submit(Commands::EnableMotors{});
    ASSERT_TRUE(TickUntilCommandsDone()); // asks for the delayed release
    Tick(5);
    ASSERT_FALSE(Published().digitalOutputs[2]);
    master.Submit(Commands::EnableMotors{.on = false});
    ASSERT_TRUE(TickUntilCommandsDone()); // applies the brake
    Tick(50); // 200 ms: well past the delay
    EXPECT_FALSE(Published().digitalOutputs[2]) << "the brake opened with the motors off";
    EXPECT_FALSE(m_Protocol->m_Outputs[2]);
}

} // namespace

} // namespace
