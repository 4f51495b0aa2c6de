/*
 * Runs the shutdown and reboot functions against fakes and compares what they did, step by step,
 * with an expected list. The fixture installs process hooks that append to one shared Recorder,
 * and the fake robot and project write to the same one, so the order across them can be checked.
 * Hooks, robot and project are held by Shutdown outside the fixture: a test sets them first and
 * TearDown clears them. The exit hook merely records, so a shutdown returns to the test. The last
 * test checks separately how long a queued reset counts as running.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "shell/RobotMasterShutdown.h"
#include "shell/Shutdown.h"
#include "support/LogCapture.h"
#include "support/RobotOperationsDouble.h"

using namespace Corvane;
using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

namespace {

// One record of everything the shutdown did, in order.
struct Recorder {
    // Guards calls while threads append through Add. The tests read calls without taking it, so
    // they may do so only once the threads that record have finished.
    std::mutex lock;
    Calls calls;
    void Add(std::string text)
    {
        std::lock_guard guard(lock);
        calls.push_back(std::move(text));
    }
};

class FakeRobot : public Shutdown::Robot {
public:
    FakeRobot(Recorder& r, int cycleMs, bool simulation) : m_R(r), m_Cycle(cycleMs), m_Simulation(simulation) {}
    void StopProgram(Programs::IPO::StopReason reason) override
    {
        // The reason is recorded as its number, so the expected text "StopProgram(6)" changes if
        // the enumerators are renumbered.
        m_R.Add("StopProgram(" + std::to_string(reason) + ")");
    }
    void Reset() override { m_R.Add("Reset"); }
    // The stopped program comes to rest after this many more polls.
    bool IsProgramRunning() const override { return m_ProgramPolls-- > 0; }
    // Mutable because the const query counts it down. A value of 3 answers true three times and
    // then false; the default 0 answers false on the first poll. It is no atomic, so set it before
    // the shutdown starts polling.
    mutable int m_ProgramPolls = 0;
    int CycleTimeMS() const override { return m_Cycle; }
    bool IsSimulation() const override { return m_Simulation; }
    // The queued reset runs for this many more polls.
    bool IsCommandRunning() const override { return m_RunningPolls-- > 0; }
    mutable int m_RunningPolls = 0;

private:
    Recorder& m_R;
    int m_Cycle;
    bool m_Simulation;
};

class FakeProject : public Shutdown::Project {
public:
    explicit FakeProject(Recorder& r) : m_R(r) {}
    void UpdateConfiguration(bool force) override
    {
        m_R.Add(force ? "UpdateConfiguration(force)" : "UpdateConfiguration");
    }

private:
    Recorder& m_R;
};

class ShutdownTest : public ::testing::Test {
protected:
    // The hooks capture this and not copies, so they read the fixture's members when they are
    // called: a test can change m_SystemResult later and the next command returns the new value.
    // The sleep hook records the pause without taking it, which keeps the tests with hundreds of
    // waits fast.
    void SetUp() override
    {
        Shutdown::Process process;
        process.stopServers = [this] { m_R.Add("StopServers"); };
        process.stopAllApps = [this] { m_R.Add("StopAllApps"); };
        process.writeVariables = [this] { m_R.Add("WriteVariables"); };
        process.endLoads = [this] { m_R.Add("EndLoads"); };
        process.endWorkers = [this] { m_R.Add("EndWorkers"); };
        process.exit = [this](int code) { m_R.Add("exit(" + std::to_string(code) + ")"); };
        process.system = [this](char const* command) {
            m_R.Add(std::string("system(") + command + ")");
            return m_SystemResult;
        };
        process.sleep = [this](std::chrono::milliseconds ms) { m_R.Add("sleep(" + std::to_string(ms.count()) + ")"); };
        Shutdown::SetProcess(process);
    }
    // The installed hooks hold a pointer to this fixture and must be gone before it is destroyed.
    // Clearing the robot and project as well gives the next test the state before Init.
    void TearDown() override
    {
        Shutdown::Init({}, {});
        Shutdown::SetProcess({});
    }
    // Each call makes a new robot with fresh poll counters, which the tests with a loop rely on.
    // The poll counts are set on m_Robot afterwards, before the shutdown is started.
    void WithRobot(int cycleMs, bool simulation)
    {
        m_Robot = std::make_shared<FakeRobot>(m_R, cycleMs, simulation);
        m_Project = std::make_shared<FakeProject>(m_R);
        Shutdown::Init(m_Project, m_Robot);
    }

    // Declared before m_Robot and m_Project, which keep references to it, so it is destroyed after
    // them.
    Recorder m_R;
    int m_SystemResult = 0;
    std::shared_ptr<FakeRobot> m_Robot;
    std::shared_ptr<FakeProject> m_Project;
};

} // namespace

namespace {

// Both poll counters stay at zero, so no sleep appears in the list although the cycle is 4 ms. The
// true argument brings the UpdateConfiguration(force) entry, and the flag is expected to be set by
// the time the call returns.
TEST_F(ShutdownTest, SoftwareShutdownRunsTheStepsInOrderThenExitsZero)
{
    Corvane::Test::LogCapture info(Logging::INFO);
    WithRobot(4, true);
    std::atomic<bool> stopFlag{false};
    Shutdown::ShutdownSoftware(true, &stopFlag);
    EXPECT_EQ(m_R.calls,
              (Calls{"EndLoads", "StopServers", "StopProgram(6)", "Reset", "StopAllApps", "WriteVariables",
                     "UpdateConfiguration(force)", "EndWorkers", "exit(0)"}));
    EXPECT_TRUE(stopFlag.load());
    EXPECT_EQ(info.Lines(), (Calls{"Software shutdown...", "Shutdown complete"}));
}

// The reset the shutdown queues runs on the control cycle: the shutdown waits
// for its end, a cycle at a time, and gives up after a bounded time.
TEST_F(ShutdownTest, TheQueuedResetIsWaitedForBoundedly)
{
    Corvane::Test::LogCapture error(Logging::ERROR);
    struct Case {
        int runningPolls;
        int sleeps;
        bool late;
    };
    // With 3 polls the shutdown sleeps three times for 4 ms, and the fourth poll ends the wait.
    // With 100000 polls it gives up after 750 sleeps, which is 750 * 4 ms = 3 s, logs one error
    // and still goes on to exit(0).
    for (Case const c : {Case{3, 3, false}, Case{100000, 750, true}}) {
        m_R.calls.clear();
        WithRobot(4, true);
        m_Robot->m_RunningPolls = c.runningPolls;
        Shutdown::ShutdownSoftware(false);
        EXPECT_EQ(std::count(m_R.calls.begin(), m_R.calls.end(), "sleep(4)"), c.sleeps) << c.runningPolls;
        EXPECT_EQ(m_R.calls.back(), "exit(0)");
        EXPECT_EQ(error.Lines().size(), c.late ? 1u : 0u);
    }
}

// A stop brings the arm to rest along its path over several cycles: the
// reset comes only after it (a reset under way would cut the stop short),
// and the wait for it is bounded too.
TEST_F(ShutdownTest, TheResetWaitsUntilTheStoppedProgramIsAtRest)
{
    Corvane::Test::LogCapture error(Logging::ERROR);
    struct Case {
        int programPolls;
        long sleepsBeforeReset;
        bool late;
    };
    // Five polls give five sleeps before the reset. The endless case stops at 1250 sleeps of 4 ms,
    // which is 5 s, and the reset is then sent all the same. This limit is separate from the 3 s
    // allowed for the reset itself.
    for (Case const c : {Case{5, 5, false}, Case{100000, 1250, true}}) {
        m_R.calls.clear();
        WithRobot(4, true);
        m_Robot->m_ProgramPolls = c.programPolls;
        Shutdown::ShutdownSoftware(false);
        auto const reset = std::find(m_R.calls.begin(), m_R.calls.end(), "Reset");
        // The iterator is the end of the range counted below, so that only sleeps before the reset
        // count. A missing reset has to end the test here, or the whole list would be counted.
        ASSERT_NE(reset, m_R.calls.end());
        // Index 2 follows EndLoads and StopServers: the stop is sent before the first pause.
        EXPECT_EQ(m_R.calls.at(2), "StopProgram(6)");
        EXPECT_EQ(std::count(m_R.calls.begin(), reset, "sleep(4)"), c.sleepsBeforeReset) << c.programPolls;
        EXPECT_EQ(error.Lines().size(), c.late ? 1u : 0u);
    }
}

// Passing false takes just the UpdateConfiguration entry out of the full list. The stop flag is
// left out too, so the call has to work without one.
TEST_F(ShutdownTest, WithoutConfigurationNoProjectSaveAndNoPauseForZeroCycle)
{
    WithRobot(0, true);
    Shutdown::ShutdownSoftware(false);
    EXPECT_EQ(m_R.calls,
              (Calls{"EndLoads", "StopServers", "StopProgram(6)", "Reset", "StopAllApps", "WriteVariables",
                     "EndWorkers", "exit(0)"}));
}

// SetUp does not call Init, so there is no robot here. StopProgram, Reset and the project save are
// missing from the list, yet the remaining steps run through to exit(0), and the refused save
// leaves one error line.
TEST_F(ShutdownTest, BeforeInitTheRobotStepsAreSkippedAndTheSaveIsRefused)
{
    Corvane::Test::LogCapture error(Logging::ERROR);
    Shutdown::ShutdownSoftware(true);
    EXPECT_EQ(m_R.calls, (Calls{"EndLoads", "StopServers", "StopAllApps", "WriteVariables", "EndWorkers", "exit(0)"}));
    EXPECT_EQ(error.Lines(), Calls{"Shutdown: Could not write configuration, no robot master"});
}

TEST_F(ShutdownTest, GoneProjectManagerIsLogged)
{
    Corvane::Test::LogCapture error(Logging::ERROR);
    WithRobot(1, true);
    // The fixture holds the one strong reference, so this destroys the project while the robot
    // stays. That is why the message names the project manager and not the robot master.
    m_Project.reset();
    Shutdown::WriteConfiguration();
    EXPECT_EQ(error.Lines(), Calls{"Shutdown: Could not write configuration, no project manager"});
    EXPECT_TRUE(Shutdown::GetProjectManager().expired());
}

TEST_F(ShutdownTest, SystemShutdownAndRestartInSimulationOnlyEndTheProcess)
{
    Corvane::Test::LogCapture warn(Logging::WARN);
    WithRobot(2, true);
    Shutdown::ShutdownSystem(true);
    // The steps shared by both calls. A system shutdown puts EndLoads and StopServers in front of
    // them, while a restart starts directly with StopProgram.
    Calls const common{"StopProgram(6)", "Reset", "StopAllApps", "WriteVariables", "UpdateConfiguration(force)"};
    Calls expected{"EndLoads", "StopServers"};
    expected.insert(expected.end(), common.begin(), common.end());
    expected.push_back("EndWorkers");
    expected.push_back("exit(0)");
    EXPECT_EQ(m_R.calls, expected);

    // A reboot keeps the servers: the controller runs on if the reboot
    // command fails, and the reboot's own stop of the service shuts it
    // down in order.
    m_R.calls.clear();
    Shutdown::RestartSystem(true);
    expected = common;
    expected.push_back("EndWorkers");
    expected.push_back("exit(0)");
    EXPECT_EQ(m_R.calls, expected) << "no reboot command in simulation";
    // Two equal lines, one from ShutdownSystem and one from RestartSystem.
    EXPECT_EQ(warn.Lines(), Calls(2, "System shutdown prevented due to simulation mode!"));
}

TEST_F(ShutdownTest, RestartOnTheBoardRunsTheRebootCommand)
{
    Corvane::Test::LogCapture error(Logging::ERROR);
    WithRobot(2, false);
    Shutdown::RestartSystem(true);
    // The command is the last entry, so no exit follows it: after a reboot command the process is
    // left running.
    EXPECT_EQ(m_R.calls.back(), "system(systemctl reboot)");
    for (char const* step : {"EndLoads", "EndWorkers"}) {
        EXPECT_EQ(std::count(m_R.calls.begin(), m_R.calls.end(), step), 0) << step << ": the controller may run on";
    }
    EXPECT_TRUE(error.Lines().empty());

    // The hook reads this value at the next call, which makes the second reboot fail. That second
    // call gets through only because the first one no longer counts as in progress.
    m_SystemResult = -1;
    Shutdown::RestartSystem(true);
    EXPECT_EQ(error.Lines(), Calls{"Could not execute reboot"});
    EXPECT_FALSE(Shutdown::InProgress()) << "the controller keeps running after a failed reboot";
}

TEST_F(ShutdownTest, SystemShutdownOnTheBoardEndsTheProcess)
{
    WithRobot(2, false);
    Shutdown::ShutdownSystem(true);
    // Needed before the next line: with fewer than two entries, size() - 2 would wrap around to a
    // huge index.
    ASSERT_GE(m_R.calls.size(), 2u);
    EXPECT_EQ(m_R.calls[m_R.calls.size() - 2], "EndWorkers");
    EXPECT_EQ(m_R.calls.back(), "exit(0)");
}

// A second shutdown returns at once (it may run on a thread the first one
// joins: a CRI connection, the Modbus server); main waits for the first.
TEST_F(ShutdownTest, ASecondShutdownReturnsAtOnceAndMainWaitsForTheFirst)
{
    std::promise<void> saving;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    Shutdown::Process process;
    process.writeVariables = [&] {
        // A promise can be set only once, so a second shutdown reaching this hook would throw. The
        // first one then stays in the hook until release is set, which holds it in progress for
        // the checks below.
        saving.set_value();
        released.wait();
    };
    process.exit = [this](int code) { m_R.Add("exit(" + std::to_string(code) + ")"); };
    Shutdown::SetProcess(process);
    std::future<void> first = std::async(std::launch::async, [] { Shutdown::ShutdownSoftware(true); });
    saving.get_future().wait();
    EXPECT_TRUE(Shutdown::InProgress());

    std::atomic<bool> secondFlag{false};
    std::future<void> again = std::async(std::launch::async, [&] {
        Shutdown::ShutdownSoftware(true, &secondFlag);
        // All three entry points are tried while the first shutdown is held. If one of them
        // waited, this thread would not finish and the 5 s limit would run out.
        Shutdown::ShutdownSystem(true);
        Shutdown::RestartSystem(true);
    });
    EXPECT_EQ(again.wait_for(5s), std::future_status::ready) << "a second shutdown does not wait for the first";
    EXPECT_TRUE(secondFlag.load()) << "its main loop still ends";

    std::atomic<bool> waited{false};
    std::future<void> second = std::async(std::launch::async, [&] {
        Shutdown::WaitWhileInProgress();
        waited.store(true);
    });
    EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout) << "main must not go on while the first one saves";
    EXPECT_FALSE(waited.load());

    // Must be reached before the futures go out of scope, since a future from std::async waits for
    // its thread in its destructor. An early return above this line would hang the test, so the
    // checks before it are EXPECT and not ASSERT.
    release.set_value();
    first.get();
    second.get();
    again.get();
    EXPECT_TRUE(waited.load());
    EXPECT_FALSE(Shutdown::InProgress());
    EXPECT_EQ(std::count(m_R.calls.begin(), m_R.calls.end(), "exit(0)"), 1) << "only the first one ended the process";
}

} // namespace

namespace {

// The shutdown's reset runs until a status published wholly after it was
// queued says otherwise: the status of the cycle under way then may not show it.
TEST(RobotMasterShutdownTest, TheResetRunsUntilAStatusPublishedAfterItSaysDone)
{
    Corvane::Test::RobotOperationsDouble robot;
    robot.published = 10;
    Shell::RobotMasterShutdown shutdown(robot);
    shutdown.Reset();
    EXPECT_EQ(robot.calls, Calls{"Submit Reset"});
    struct Step {
        std::uint64_t published;
        bool commandRunning;
        bool running;
    };
    // The reset is queued when 10 statuses are out. Status 11 may come from the cycle already
    // under way, so its "not running" is not believed. From 12 on the status decides: true while
    // it reports a command, false once it does not, and the same at 20.
    for (Step const step : {Step{10, false, true}, Step{11, false, true}, Step{12, true, true}, Step{12, false, false},
                            Step{20, false, false}}) {
        robot.published = step.published;
        robot.status.commandRunning = step.commandRunning;
        EXPECT_EQ(shutdown.IsCommandRunning(), step.running) << step.published << " " << step.commandRunning;
    }
}

} // namespace
