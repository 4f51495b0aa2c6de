#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/CycleThread.h"
#include "motion/IpoTestHarness.h"
#include "programs/ProgramMemory.h"

using namespace Corvane;
using namespace Corvane::Test;

namespace {

// A control-cycle thread stepping an interpreter until stopped; exceptions
// that leave a step are counted (the robot master would log them).
class CycleThread {
public:
    explicit CycleThread(IPO& ipo) : m_Cycle(ipo, 4)
    {
        m_Thread = std::thread([this] {
            while (!m_Stop) {
                try {
                    m_Cycle.Step();
                } catch (...) {
                    ++m_Exceptions;
                }
                ++m_Steps;
                std::this_thread::yield();
            }
        });
    }
    ~CycleThread() { Join(); }
    void Join()
    {
        m_Stop = true;
        if (m_Thread.joinable()) {
            m_Thread.join();
        }
    }
    // Waits until the cycle has stepped a few more times.
    void AwaitSteps(int count)
    {
        int const target = m_Steps + count;
        WaitFor([&] { return m_Steps >= target; });
    }

    std::atomic<int> m_Exceptions{0};
    std::atomic<int> m_Steps{0};

private:
    CycleHarness m_Cycle;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

// Another thread (a client, a load) holding the interpreter's step lock
// until released.
class StepLockHolder {
public:
    explicit StepLockHolder(TestIpo& ipo)
        : m_Thread([this, &ipo] {
              std::lock_guard<std::recursive_mutex> const step(ipo.StepMutex());
              m_Held = true;
              WaitFor([this] { return m_Release.load(); });
          })
    {
    }
    StepLockHolder(StepLockHolder const&) = delete;
    StepLockHolder& operator=(StepLockHolder const&) = delete;
    ~StepLockHolder() { Release(); }

    bool WaitUntilHeld() const
    {
        return WaitFor([this] { return m_Held.load(); });
    }
    void Release()
    {
        m_Release = true;
        if (m_Thread.joinable()) {
            m_Thread.join();
        }
    }

private:
    std::atomic<bool> m_Held{false};
    std::atomic<bool> m_Release{false};
    std::thread m_Thread;
};

class IpoConcurrencyTest : public testing::Test {
protected:
    void SetUp() override
    {
        Recorder::Instance().Reset();
        for (TestIpo* ipo : {&m_Ipo, &m_Logic}) {
            Recorder::Instance().Install(*ipo);
            ipo->SetMemory(&m_Memory);
        }
        m_Logic.SetOwner(&m_Ipo);
        std::string const wait = "<Wait Nr=\"1\" Type=\"Time\" Seconds=\"0.008\"/>";
        m_Files.Write("first.xml", Stored("first", 1) + wait + Comment(2) + "<Sub Nr=\"3\" File=\"sub.xml\"/>" + wait);
        m_Files.Write("sub.xml", Comment(0) + wait + Comment(2));
        m_Files.Write("second.xml", Comment(0) + wait + "<Loop Nr=\"2\" Mode=\"Count\" Times=\"2\"/>" + Comment(3) +
                                        wait + "<EndLoop/>" + Comment(5));
        m_Files.Write("logic.xml", Comment(0) + wait + "<Pause Nr=\"2\"/>" + wait + Comment(4));
    }

    ProgramFiles m_Files;
    Programs::ProgramMemory m_Memory;
    TestIpo m_Ipo;
    TestIpo m_Logic{IPO::IPO_LOGIC};
};

namespace {

TEST_F(IpoConcurrencyTest, LoadDeleteAndRunControlWhileTheCycleSteps)
{
    CycleThread cycle(m_Ipo);
    CycleThread logicCycle(m_Logic);
    std::atomic<bool> done{false};

    std::thread loader([&] {
        for (int i = 0; i < 40; ++i) {
            std::string const file = i % 2 == 0 ? "first.xml" : "second.xml";
            if (i % 3 == 0) {
                m_Ipo.LoadProgramAsync(file, true);
            } else {
                m_Ipo.LoadProgramSynchronous(file, true);
            }
            m_Logic.LoadProgramSynchronous("logic.xml", true);
            m_Logic.Start();
        }
        done = true;
    });
    std::thread control([&] {
        while (!done) {
            m_Ipo.Start();
            std::this_thread::yield();
            m_Ipo.Pause(IPO::USER);
            m_Ipo.Start();
            std::this_thread::yield();
            m_Ipo.Stop(IPO::USER, "");
        }
    });
    std::thread deleter([&] {
        while (!done) {
            m_Ipo.DeleteAll();
            std::this_thread::yield();
        }
    });
    std::thread reader([&] {
        while (!done) {
            std::string const file = m_Ipo.getMainProgramFile();
            std::string const active = m_Ipo.getActiveProgramFile();
            int const count = m_Ipo.getActiveProgramCommandCount();
            EXPECT_GE(count, 0);
            EXPECT_TRUE(file.empty() || file == "first.xml" || file == "second.xml") << file;
            (void)active;
            (void)m_Ipo.IsProgramLoaded();
            (void)m_Ipo.GetRunState();
        }
    });
    loader.join();
    control.join();
    deleter.join();
    reader.join();
    cycle.Join();
    logicCycle.Join();

    EXPECT_EQ(cycle.m_Exceptions, 0);
    EXPECT_EQ(logicCycle.m_Exceptions, 0);
    if (m_Ipo.IsRunning()) {
        EXPECT_GE(m_Ipo.getCurrentCommand(), 0);
    }
}

TEST_F(IpoConcurrencyTest, StartAndStopFromTwoThreadsLeaveAConsistentState)
{
    ASSERT_EQ(m_Ipo.LoadProgramSynchronous("first.xml", true), Motion::IpoResult::Ok);
    CycleThread cycle(m_Ipo);
    std::thread starter([&] {
        for (int i = 0; i < 300; ++i) {
            m_Ipo.Start();
        }
    });
    std::thread stopper([&] {
        for (int i = 0; i < 300; ++i) {
            m_Ipo.Stop(IPO::PLC, "");
            // Once Stop has returned, the interpreter stood stopped at that
            // moment; only a Start may have followed.
        }
    });
    starter.join();
    stopper.join();
    cycle.AwaitSteps(5);
    cycle.Join();
    EXPECT_EQ(cycle.m_Exceptions, 0);
    if (m_Ipo.IsRunning()) {
        EXPECT_GE(m_Ipo.getCurrentCommand(), 0);
    } else {
        m_Ipo.Stop(IPO::USER, "");
        EXPECT_EQ(m_Ipo.getCurrentCommand(), -1);
    }
}

TEST_F(IpoConcurrencyTest, StartAtNeverRunsTheCommandsBeforeIt)
{
    CycleThread cycle(m_Ipo);
    for (int i = 0; i < 20; ++i) {
        m_Ipo.DeleteAll(); // also clears "first"
        if (i % 2 == 0) {
            // The start-at of the pass before shows its pause while its
            // thread still holds the loader, a moment longer: a load meeting
            // that is refused as one meeting any other load would be.
            Motion::IpoResult loaded = Motion::IpoResult::LoadInProgress;
            ASSERT_TRUE(WaitFor([&] {
                loaded = m_Ipo.LoadProgramSynchronous("first.xml", true);
                return loaded != Motion::IpoResult::LoadInProgress;
            }));
            ASSERT_EQ(loaded, Motion::IpoResult::Ok);
            ASSERT_EQ(m_Ipo.StartAt("first.xml", 2), Motion::IpoResult::Ok);
        } else {
            ASSERT_EQ(m_Ipo.StartAt("first.xml", 2), Motion::IpoResult::Ok); // loads in the background
            ASSERT_TRUE(WaitFor([this] { return m_Ipo.GetRunState() == IPO::PAUSED && m_Ipo.getCurrentCommand() == 2; }));
        }
        cycle.AwaitSteps(3);
        EXPECT_EQ(m_Ipo.GetRunState(), IPO::PAUSED);
        EXPECT_FALSE(m_Memory.HasVariable("first")) << "pass " << i;
    }
    cycle.Join();
    EXPECT_EQ(cycle.m_Exceptions, 0);
}

// A thread that sees a program no longer running reads why it stopped: a
// program that ran to its end shows PLAN, never the reason of the stop
// before it (the referencing with a program, on the main loop's thread,
// took such a reason for a failed program).
TEST_F(IpoConcurrencyTest, AProgramThatEndedShowsItsEndAsSoonAsItIsNoLongerRunning)
{
    m_Files.Write("long.xml", Comment(0) + "<Wait Nr=\"1\" Type=\"Time\" Seconds=\"60\"/>" + Comment(2));
    m_Ipo.SetReplayMode(IPO::SINGLE);
    CycleThread cycle(m_Ipo);
    for (int run = 0; run < 100; ++run) {
        // A client stops a program on its way: the last reason is that stop's.
        ASSERT_EQ(m_Ipo.LoadProgramSynchronous("long.xml", true), Motion::IpoResult::Ok);
        ASSERT_EQ(m_Ipo.Start(), Motion::IpoResult::Ok);
        ASSERT_TRUE(WaitFor([this] { return m_Ipo.IsRunning(); }));
        m_Ipo.Stop(IPO::USER, "");
        ASSERT_TRUE(WaitFor([this] { return m_Ipo.GetRunState() == IPO::STOPPED; }));
        ASSERT_EQ(m_Ipo.GetLastStopReason(), IPO::USER);
        // A short one runs to its end, watched from here (a loaded machine
        // may let it end before this thread looks: nothing to watch then).
        ASSERT_EQ(m_Ipo.LoadProgramSynchronous("sub.xml", true), Motion::IpoResult::Ok);
        ASSERT_EQ(m_Ipo.Start(), Motion::IpoResult::Ok);
        ASSERT_TRUE(WaitFor([this] { return m_Ipo.IsRunning() || m_Ipo.GetLastStopReason() == IPO::PLAN; }));
        auto const ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_Ipo.IsRunning() && std::chrono::steady_clock::now() < ceiling) {
        }
        ASSERT_FALSE(m_Ipo.IsRunning());
        ASSERT_EQ(m_Ipo.GetLastStopReason(), IPO::PLAN) << "run " << run;
    }
    cycle.Join();
    EXPECT_EQ(cycle.m_Exceptions, 0);
}

} // namespace

namespace {

// A running path is never frozen by run-control calls of other threads:
// Start on a running interpreter, offsets, limits and restart requests stay
// out of the step's lock, so every cycle runs and advances the path time.
TEST_F(IpoConcurrencyTest, RunControlFromAnotherThreadNeverSkipsACycleOfARunningPath)
{
    auto generator = std::make_unique<TestPathGenerator>(3, 100'000'000); // a path that outlasts the test
    TestPathGenerator* const path = generator.get();
    m_Ipo.SetPathGenerator(std::move(generator));
    m_Ipo.SetPrograms({Chain("main.xml", {std::make_shared<ScriptedCommand>(Command::JOINT)})});
    ASSERT_EQ(m_Ipo.Start(), Motion::IpoResult::Ok);
    CycleHarness cycle(m_Ipo, 4);
    cycle.Step(); // requests the path
    ASSERT_TRUE(WaitFor([path] { return path->m_PathAvailable.load(); }));

    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::thread client([&] {
        std::array<float, 9> joint{};
        std::array<float, 6> const cart{1, 2, 3, 0, 0, 0};
        float limits[9] = {10, 10, 10, 10, 10, 10, 10, 10, 10};
        while (!stop) {
            EXPECT_EQ(m_Ipo.Start(), Motion::IpoResult::Ok);
            joint[0] = static_cast<float>(calls.load() % 7);
            m_Ipo.OffsetSet(joint, cart);
            m_Ipo.OffsetReset();
            m_Ipo.RestartCommand();
            if (calls % 100 == 0) {
                m_Ipo.InitJointMaxValues(limits, limits, limits, 100.0F, 100.0F, 100.0F, 90.0, 90.0, 90.0);
            }
            ++calls;
        }
    });
    WaitFor([&] { return calls > 10; });

    int skipped = 0;
    int frozen = 0;
    for (int i = 0; i < 20000; ++i) {
        std::int64_t const before = m_Ipo.PathTime();
        IPO::StepResult const result = cycle.Step();
        skipped += result.status == IPO::StepStatus::Skipped ? 1 : 0;
        frozen += m_Ipo.PathTime() == before + 4000 ? 0 : 1;
    }
    stop = true;
    client.join();

    EXPECT_GT(calls.load(), 10);
    EXPECT_EQ(skipped, 0);
    EXPECT_EQ(frozen, 0);
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::RUNNING);
    EXPECT_EQ(m_Ipo.getCurrentCommand(), 0);
}

// Stop and Pause from a client thread are handed to the step, never taken
// under the step's lock there: a client stopping and pausing in a tight loop
// costs the cycle no step, and each request is applied before the call
// returns (with its text).
TEST_F(IpoConcurrencyTest, StopAndPauseFromAnotherThreadNeverSkipAStep)
{
    auto generator = std::make_unique<TestPathGenerator>(3, 100'000'000);
    m_Ipo.SetPathGenerator(std::move(generator));
    m_Ipo.SetPrograms({Chain("main.xml", {std::make_shared<ScriptedCommand>(Command::JOINT)})});
    ASSERT_EQ(m_Ipo.Start(), Motion::IpoResult::Ok);
    CycleHarness cycle(m_Ipo, 4);
    cycle.Step();

    std::atomic<bool> stop{false};
    std::atomic<int> requests{0};
    std::thread client([&] {
        std::string const text = "halt from a client";
        while (!stop) {
            if (requests % 2 == 0) {
                m_Ipo.Stop(IPO::USER, text);
            } else {
                m_Ipo.Pause(IPO::USER);
            }
            ++requests;
        }
    });

    int skipped = 0;
    int restarts = 0;
    // Until the client's requests ended enough runs: on a loaded machine
    // the client may get few turns in the first 20000 steps.
    for (int i = 0; i < 20000 || requests < 20 || restarts < 20; ++i) {
        if (!m_Ipo.IsRunning()) {
            ASSERT_EQ(m_Ipo.Start(), Motion::IpoResult::Ok);
            ++restarts;
        }
        skipped += cycle.Step().status == IPO::StepStatus::Skipped ? 1 : 0;
    }
    stop = true;
    client.join();

    EXPECT_EQ(skipped, 0);
    EXPECT_GE(restarts, 10);
    int stops = 0;
    for (CriEvent const& event : Recorder::Instance().Events()) {
        if (event.event == IpoEvent::Stopped) {
            EXPECT_EQ(event.text, "halt from a client");
            ++stops;
        }
    }
    EXPECT_GE(stops, 5);

    // Applied before the call returns: with a cycle thread that never
    // starts the program again, the state is the one asked for.
    ASSERT_EQ(m_Ipo.Start(), Motion::IpoResult::Ok);
    CycleThread stepping(m_Ipo);
    stepping.AwaitSteps(3);
    m_Ipo.Pause(IPO::USER);
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::PAUSED);
    ASSERT_EQ(m_Ipo.Start(), Motion::IpoResult::Ok);
    m_Ipo.Stop(IPO::USER, "halt from a client");
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::STOPPED);
    stepping.Join();
}

// A planner's worker wakes only for work: while no program runs none of them
// looks, and the logic interpreter's, which plans no path, does not look
// while its program runs either, where the main interpreter's looks for
// work every POLL_PERIOD. The main worker's looks serve as the clock.
TEST_F(IpoConcurrencyTest, PlannersSleepWhileNoProgramRunsAndTheLogicOneWhileItsProgramRuns)
{
    auto mainGenerator = std::make_unique<TestPathGenerator>(3, 100'000'000);
    auto logicGenerator = std::make_unique<TestPathGenerator>(3);
    // A clock for the idle phase: a worker that looks every POLL_PERIOD.
    std::atomic<bool> clockRuns{true};
    TestPathGenerator clock(3);
    clock.FollowRunState(&clockRuns);
    Programs::PathGenerator const* const mainPlanner = mainGenerator.get();
    Programs::PathGenerator const* const logicPlanner = logicGenerator.get();
    m_Ipo.SetPathGenerator(std::move(mainGenerator));
    m_Logic.SetPathGenerator(std::move(logicGenerator));
    m_Ipo.SetPrograms({Chain("main.xml", {std::make_shared<ScriptedCommand>(Command::JOINT)})});
    m_Logic.SetPrograms(
        {Chain("logic.xml", {std::make_shared<ScriptedCommand>(Command::LOGIC, Command::RESULT_BUSY)})});
    CycleHarness mainCycle(m_Ipo, 4);
    CycleHarness logicCycle(m_Logic, 4);
    // Some 300 ms or more: two looks at least in the timed sleep the workers
    // had before; now one at most, that of a wake-up still under way.
    constexpr std::uint64_t CLOCK_LOOKS = 300;
    {
        SCOPED_TRACE("no program runs");
        // The look that following the run state woke the main worker for.
        ASSERT_TRUE(WaitFor([&] { return mainPlanner->WorkerLooks() >= 1; }));
        std::uint64_t const mainBefore = mainPlanner->WorkerLooks();
        std::uint64_t const logicBefore = logicPlanner->WorkerLooks();
        std::uint64_t const clockBefore = clock.WorkerLooks();
        ASSERT_TRUE(WaitFor([&] {
            mainCycle.Step();
            logicCycle.Step();
            return clock.WorkerLooks() >= clockBefore + CLOCK_LOOKS;
        }));
        EXPECT_LE(mainPlanner->WorkerLooks() - mainBefore, 1U);
        EXPECT_LE(logicPlanner->WorkerLooks() - logicBefore, 1U);
    }
    clockRuns.store(false);
    {
        SCOPED_TRACE("both programs run");
        std::uint64_t const logicBefore = logicPlanner->WorkerLooks();
        ASSERT_EQ(m_Ipo.Start(), Motion::IpoResult::Ok);
        ASSERT_EQ(m_Logic.Start(), Motion::IpoResult::Ok);
        std::uint64_t const mainBefore = mainPlanner->WorkerLooks();
        ASSERT_TRUE(WaitFor([&] {
            mainCycle.Step();
            logicCycle.Step();
            return mainPlanner->WorkerLooks() >= mainBefore + CLOCK_LOOKS;
        }));
        EXPECT_TRUE(m_Ipo.IsRunning());
        EXPECT_TRUE(m_Logic.IsRunning());
        EXPECT_EQ(m_Logic.getCurrentCommand(), 0) << "the logic program still waits in its command";
        EXPECT_LE(logicPlanner->WorkerLooks() - logicBefore, 1U);
    }
}

// A Pause handed to the step counts as a halt under way from when it is
// posted (the cycle's own run-state checks must not take the program for
// one still running) until the step has applied it.
TEST_F(IpoConcurrencyTest, AHandedOverPauseIsUnderWayUntilTheStepAppliesIt)
{
    m_Ipo.SetPathGenerator(std::make_unique<TestPathGenerator>(3, 100'000'000));
    m_Ipo.SetPrograms({Chain("main.xml", {std::make_shared<ScriptedCommand>(Command::JOINT)})});
    ASSERT_EQ(m_Ipo.Start(), Motion::IpoResult::Ok);
    CycleHarness cycle(m_Ipo, 4);
    cycle.Step();
    EXPECT_FALSE(m_Ipo.IsHalting());

    std::atomic<bool> returned{false};
    std::thread client([&] {
        m_Ipo.Pause(IPO::USER);
        returned = true;
    });
    ASSERT_TRUE(WaitFor([&] { return m_Ipo.IsHalting(); }));
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::RUNNING);
    // The steps from here take it up.
    EXPECT_TRUE(WaitFor([&] {
        cycle.Step();
        return returned.load();
    }));
    client.join();
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::PAUSED);
    EXPECT_FALSE(m_Ipo.IsHalting());
}

// The step tells a cycle it could not run apart from one with nothing to do.
TEST_F(IpoConcurrencyTest, StepReportsSkippedAndEndedCycles)
{
    m_Ipo.SetPrograms({Chain("main.xml", {std::make_shared<ScriptedCommand>(Command::LOGIC, -1)})});
    CycleHarness cycle(m_Ipo, 4);
    EXPECT_EQ(cycle.Step().status, IPO::StepStatus::Ended); // not started
    m_Ipo.Start();
    EXPECT_EQ(cycle.Step().status, IPO::StepStatus::Ran);

    StepLockHolder holder(m_Ipo);
    ASSERT_TRUE(holder.WaitUntilHeld());
    EXPECT_EQ(cycle.Step().status, IPO::StepStatus::Skipped);
    holder.Release();
    EXPECT_EQ(cycle.Step().status, IPO::StepStatus::Ran);
}

// The control cycle starts a program between two of its steps and never
// waits there: while another thread holds the interpreter, the cycle's start
// is refused as a load in progress and the interpreter stays stopped; once
// the interpreter is free, the cycle's start runs it.
TEST_F(IpoConcurrencyTest, AStartOnTheCycleNeverWaitsForAnotherThreadHoldingTheInterpreter)
{
    ASSERT_EQ(m_Ipo.LoadProgramSynchronous("first.xml", true), Motion::IpoResult::Ok);
    auto const startOnCycle = [this] {
        return std::async(std::launch::async, [this] {
            Foundation::CycleThread::Enter();
            Motion::IpoResult const result = m_Ipo.Start();
            Foundation::CycleThread::Leave();
            return result;
        });
    };
    StepLockHolder holder(m_Ipo);
    ASSERT_TRUE(holder.WaitUntilHeld());
    std::future<Motion::IpoResult> refused = startOnCycle();
    bool const answered = refused.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    holder.Release();
    ASSERT_TRUE(answered) << "the cycle's start waited for the other thread";
    EXPECT_EQ(refused.get(), Motion::IpoResult::LoadInProgress);
    EXPECT_FALSE(m_Ipo.IsRunning());
    EXPECT_EQ(startOnCycle().get(), Motion::IpoResult::Ok);
    EXPECT_TRUE(m_Ipo.IsRunning());
}

// A stop or pause the control cycle asks for (a safety reaction, a command
// applied on the cycle) never waits for another thread holding the
// interpreter (a load): it returns at once and the program goes on until
// the lock is free; then the cycle's next step, or its look in a cycle that
// does not step the interpreter, applies it. A stop asked for with a pause
// is kept over the pause, whichever came first.
TEST_F(IpoConcurrencyTest, AStopOrPauseOnTheCycleNeverWaitsForAnotherThreadHoldingTheInterpreter)
{
    struct Case {
        char const* name;
        std::function<void(IPO&)> halt;
        IPO::RunState after;
        bool stepped;
    };
    Case const cases[] = {
        {"stop, stepped", [](IPO& ipo) { ipo.Stop(IPO::PLC, "stopped on the cycle"); }, IPO::STOPPED, true},
        {"pause, not stepped", [](IPO& ipo) { ipo.Pause(IPO::PLC); }, IPO::PAUSED, false},
        {"pause then stop",
         [](IPO& ipo) {
             ipo.Pause(IPO::USER);
             ipo.Stop(IPO::PLC, "");
         },
         IPO::STOPPED, false},
        {"stop then pause",
         [](IPO& ipo) {
             ipo.Stop(IPO::PLC, "");
             ipo.Pause(IPO::USER);
         },
         IPO::STOPPED, true},
    };
    auto const onCycle = [](std::function<void()> action) {
        return std::async(std::launch::async, [action] {
            Foundation::CycleThread::Enter();
            action();
            Foundation::CycleThread::Leave();
        });
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(m_Ipo.LoadProgramSynchronous("first.xml", true), Motion::IpoResult::Ok);
        ASSERT_EQ(m_Ipo.Start(), Motion::IpoResult::Ok);
        StepLockHolder holder(m_Ipo);
        ASSERT_TRUE(holder.WaitUntilHeld());
        std::future<void> halted = onCycle([&] { c.halt(m_Ipo); });
        bool const answered = halted.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        bool const runningMeanwhile = m_Ipo.IsRunning();
        holder.Release();
        halted.get();
        ASSERT_TRUE(answered) << "the cycle's halt waited for the other thread";
        EXPECT_TRUE(runningMeanwhile) << "applied under the other thread's lock";
        onCycle([&] {
            if (c.stepped) {
                CycleHarness(m_Ipo, 4).Step();
            } else {
                m_Ipo.TakeCycleRequests();
            }
        }).get();
        EXPECT_EQ(m_Ipo.GetRunState(), c.after);
        EXPECT_EQ(m_Ipo.GetLastStopReason(), IPO::PLC);
        m_Ipo.Stop(IPO::USER, "");
    }
}

} // namespace

} // namespace
