// The control cycle allocates nothing while a program runs, and takes none
// of the robot master's locks, idle, running a program or jogging, and wakes
// no thread: every allocation, lock acquisition, signal and futex call on
// the calling thread is counted.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <new>

#include "robotmaster/RobotMasterFixture.h"
#include "support/AllocationCounter.h"
#include "support/RobotMasterProbe.h"
#include "support/SyncCallCounter.h"

using namespace Corvane;
using namespace Corvane::Test;

namespace {

class RobotMasterAllocationTest : public RobotMasterTest {};

TEST_F(RobotMasterAllocationTest, CyclesOfARunningProgramAllocateNothing)
{
    RobotMaster& master = StartArm();
    RobotMasterProbe(master).MainIPO().SetReplayMode(Programs::IPO::SINGLE);
    Tick();
    // One long linear move: the path is planned once, then sampled.
    std::array<float, 9> const first{10, 20, 90, 0, 40, 0, 0, 0, 0};
    auto model = RobotMasterProbe(master).KinematicModel()->clone();
    model->SetJoints(first, false);
    DataTypes::RobotState start;
    model->GetPosition(start);
    start.UpdateABC();
    DataTypes::Vector3 const p = start.tcp.GetTranslation();
    LoadMain(JointMove(1, first, 100.0F) + "\n" +
             LinearMove(2, p.x - 100, p.y + 100, p.z - 50, start.A, start.B, start.C, 20.0F));
    master.StartPositionLogging();
    ASSERT_EQ(master.StartProgram(), 1);
    // Into the linear move, some cycles in.
    ASSERT_TRUE(TickUntil([&] { return RobotMasterProbe(master).MainIPO().getCurrentCommand() == 1; }));
    Tick(50);
    ASSERT_TRUE(RobotMasterProbe(master).MainIPO().IsRunning());

    long const before = Corvane::Test::Allocations();
    Tick(200);
    long const allocations = Corvane::Test::Allocations() - before;
    ASSERT_TRUE(RobotMasterProbe(master).MainIPO().IsRunning());
    EXPECT_EQ(allocations, 0) << "allocations in 200 cycles";
}

TEST_F(RobotMasterAllocationTest, CyclesTakeNoLockOfTheRobotMasterIdleRunningOrJogging)
{
    struct Case {
        char const* name;
        // Sets the scene up; then runs before every counted cycle.
        std::function<void(RobotMaster&)> setUp;
        std::function<void(RobotMaster&)> beforeCycle;
    };
    Case const cases[] = {
        {"idle", [](RobotMaster&) {}, [](RobotMaster&) {}},
        {"running program",
         [this](RobotMaster& master) {
             RobotMasterProbe(master).MainIPO().SetReplayMode(Programs::IPO::SINGLE);
             Tick();
             LoadMain(JointMove(1, {10, 20, 90, 0, 40, 0, 0, 0, 0}, 30.0F) + "\n" +
                      JointMove(2, {-30, 10, 80, 20, 30, 10, 0, 0, 0}, 30.0F));
             ASSERT_EQ(master.StartProgram(), 1);
             ASSERT_TRUE(TickUntil([&] { return RobotMasterProbe(master).MainIPO().getCurrentCommand() == 1; }));
         },
         [](RobotMaster&) {}},
        {"jog",
         [](RobotMaster& master) {
             double const home[9] = {10, 20, 90, 0, 40, 0, 0, 0, 0};
             master.SetHomePos(home);
         },
         [](RobotMaster& master) { master.SetJogValues({20, 0, 0, 0, 0, 0, 0, 0, 0}); }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        RobotMaster& master = StartArm();
        c.setUp(master);
        if (HasFatalFailure()) {
            return;
        }
        Tick(20);
        WatchLocks(RobotMasterProbe(master).Locks());
        long locks = 0;
        DataTypes::RobotState const before = Published();
        for (int i = 0; i < 200; ++i) {
            c.beforeCycle(master);
            m_Now += std::chrono::milliseconds(RobotMasterProbe(master).CycleTimeMS());
            long const start = WatchedLockCalls();
            master.tick();
            locks += WatchedLockCalls() - start;
        }
        EXPECT_EQ(locks, 0) << "robot master locks taken in 200 cycles";
        // The cycles did their work: the arm moved where it should.
        bool const moves = std::string(c.name) != "idle";
        EXPECT_EQ(Published().jointSetPoints[0] != before.jointSetPoints[0], moves);
    }
}

// What the cycle hands to other threads (log lines, position lines, the
// CPU temperature request, a hardware command's steps) goes over without a
// lock and without a wake: the main loop's pass wakes the threads that take
// it. Counted on the cycle's thread: idle, running a program that logs (it
// restarts and says so), and with a client's hardware command whose bus step
// the cycle hands to the worker and which runs meanwhile. A running program
// also starts the path planning thread with a signal (a wake left to the
// path planning), so signals are counted where no program runs.
TEST_F(RobotMasterAllocationTest, CyclesWakeNoThreadAndTakeNoLockToHandWorkOver)
{
    std::mutex gate;
    std::condition_variable released;
    bool release = false;
    std::atomic<bool> onBus{false};
    struct Case {
        char const* name;
        std::function<void(RobotMaster&)> setUp;
        bool plansPaths;
    };
    Case const cases[] = {
        {"idle", [](RobotMaster&) {}, false},
        {"program that logs",
         [this](RobotMaster& master) {
             RobotMasterProbe(master).MainIPO().SetReplayMode(Programs::IPO::REPEAT);
             Tick();
             LoadMain(JointMove(1, {2, 0, 0, 0, 0, 0, 0, 0, 0}, 100.0F) + "\n" +
                      JointMove(2, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 100.0F));
             ASSERT_EQ(master.StartProgram(), 1);
         },
         true},
        {"hardware command",
         [&](RobotMaster& master) {
             m_Protocol->m_OnCall = [&](std::string const& call) {
                 if (call == "EnableMotors(true)") {
                     onBus = true;
                     std::unique_lock<std::mutex> lock(gate);
                     released.wait(lock, [&] { return release; });
                 }
             };
             // A client's command: its pause ends and its bus step is handed
             // over within the counted cycles.
             std::thread client([&] { master.EnableMotors(true); });
             client.join();
         },
         false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        RobotMaster& master = StartArm();
        master.StartPositionLogging();
        c.setUp(master);
        if (HasFatalFailure()) {
            return;
        }
        WatchLocks(RobotMasterProbe(master).Locks());
        long locks = 0;
        long futexCalls = 0;
        long signals = 0;
        for (int i = 0; i < 250; ++i) {
            m_Now += std::chrono::milliseconds(RobotMasterProbe(master).CycleTimeMS());
            long const lockStart = WatchedLockCalls();
            long const futexStart = FutexCalls();
            long const signalStart = SignalCalls();
            master.tick();
            locks += WatchedLockCalls() - lockStart;
            futexCalls += FutexCalls() - futexStart;
            signals += SignalCalls() - signalStart;
            // The main loop's pass, off the counted cycle.
            master.ServeCycleHandOvers();
            if (i % 4 == 3) {
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        }
        EXPECT_EQ(futexCalls, 0) << "futex calls in 250 cycles";
        if (!c.plansPaths) {
            EXPECT_EQ(signals, 0) << "condition variable signals in 250 cycles";
        }
        EXPECT_EQ(locks, 0) << "robot master locks taken in 250 cycles";
        std::vector<std::string> const info = TakeLogTexts(Logging::INFO);
        if (c.plansPaths) {
            EXPECT_TRUE(AnyLineContains(info, "IPO: Program done, restarting"));
        } else if (std::string(c.name) == "hardware command") {
            EXPECT_TRUE(onBus.load()) << "the bus step did not start";
            EXPECT_TRUE(master.IsCommandRunning());
            {
                std::lock_guard<std::mutex> const lock(gate);
                release = true;
            }
            released.notify_all();
            EXPECT_TRUE(TickUntilCommandsDone());
            m_Protocol->m_OnCall = nullptr;
        }
    }
}

} // namespace
