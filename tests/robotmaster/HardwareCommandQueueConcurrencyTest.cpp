// The hardware command queue between client threads, the control cycle and
// the command worker: commands from many threads run one at a time in the
// order each thread gave them, bus steps never overlap and run off the
// cycle, and the cycle never waits for a bus step, takes no lock and wakes
// no thread (the program counts them, support/SyncCallCounter.h).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/CycleThread.h"
#include "robotmaster/HardwareCommandQueue.h"
#include "support/Concat.h"
#include "support/SyncCallCounter.h"
#include "support/ThreadActivity.h"
#include "support/WaitUntil.h"

using namespace Corvane;
using namespace std::chrono_literals;
using Queue = HardwareCommandQueue;

namespace {

class HardwareCommandQueueConcurrencyTest : public ::testing::Test {
protected:
    // One cycle at the next 4 ms.
    void Cycle()
    {
        m_Now += 4ms;
        m_Queue.Advance(m_Now);
    }

    std::mutex m_FailuresLock;
    std::vector<std::string> m_Failures;
    Queue m_Queue{[this](std::string const& command, std::string const& error) {
        std::lock_guard<std::mutex> const lock(m_FailuresLock);
        m_Failures.push_back(command + ": " + error);
    }};
    Queue::TimePoint m_Now{std::chrono::hours(1)};
};

namespace {

TEST_F(HardwareCommandQueueConcurrencyTest, CommandsOfManyThreadsRunOneAtATimeInEachThreadsOrder)
{
    constexpr int THREADS = 4;
    constexpr int PER_THREAD = 30;
    std::thread::id const cycleThread = std::this_thread::get_id();
    std::atomic<int> onBus{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> busOnCycle{0};
    std::atomic<int> cycleOffCycle{0};
    std::mutex doneLock;
    std::vector<std::vector<int>> done(THREADS);
    std::atomic<int> refused{0};
    std::atomic<int> submittersLeft{THREADS};

    std::vector<std::thread> submitters;
    for (int t = 0; t < THREADS; ++t) {
        submitters.emplace_back([&, t] {
            for (int n = 0; n < PER_THREAD; ++n) {
                Queue::Command command{std::string("c").append(std::to_string(t)), {}};
                command.steps.push_back(Queue::Pause(std::chrono::milliseconds(n % 3)));
                command.steps.push_back(Queue::OnBus([&] {
                    if (std::this_thread::get_id() == cycleThread) {
                        ++busOnCycle;
                    }
                    if (++onBus != 1) {
                        ++overlaps;
                    }
                    std::this_thread::yield();
                    --onBus;
                }));
                command.steps.push_back(Queue::OnCycle([&, t, n] {
                    if (std::this_thread::get_id() != cycleThread) {
                        ++cycleOffCycle;
                    }
                    std::lock_guard<std::mutex> const lock(doneLock);
                    done[static_cast<std::size_t>(t)].push_back(n);
                    return true;
                }));
                if (!m_Queue.Submit(std::move(command))) {
                    ++refused;
                }
            }
            --submittersLeft;
        });
    }
    // Bounded by real time: a loaded machine may hold the bus worker up for
    // any number of the cycles, which take no time of their own.
    auto const ceiling = std::chrono::steady_clock::now() + 60s;
    for (unsigned cycles = 0;
         (submittersLeft.load() > 0 || m_Queue.IsBusy()) && std::chrono::steady_clock::now() < ceiling; ++cycles) {
        Cycle();
        if (cycles % 16 == 0) {
            std::this_thread::yield();
        }
    }
    for (std::thread& submitter : submitters) {
        submitter.join();
    }
    Cycle();

    EXPECT_FALSE(m_Queue.IsBusy());
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(busOnCycle.load(), 0);
    EXPECT_EQ(cycleOffCycle.load(), 0);
    int completed = 0;
    for (std::vector<int> const& sequence : done) {
        completed += static_cast<int>(sequence.size());
        EXPECT_TRUE(std::is_sorted(sequence.begin(), sequence.end()));
    }
    EXPECT_EQ(completed + refused.load(), THREADS * PER_THREAD);
    EXPECT_TRUE(m_Failures.empty());
}

TEST_F(HardwareCommandQueueConcurrencyTest, CyclesGoOnWhileABusStepWaitsAndStopWaitsForIt)
{
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    std::atomic<bool> entered{false};
    std::atomic<bool> secondRan{false};
    Queue::Command first{"first", {}};
    first.steps.push_back(Queue::OnBus([&] {
        entered = true;
        std::unique_lock<std::mutex> lock(gate);
        opened.wait(lock, [&] { return open; });
    }));
    Queue::Command second{"second", {}};
    second.steps.push_back(Queue::OnBus([&] { secondRan = true; }));
    ASSERT_TRUE(m_Queue.Submit(std::move(first)));
    ASSERT_TRUE(m_Queue.Submit(std::move(second)));

    int cycles = 0;
    while (!entered && cycles < 1'000'000) {
        Cycle();
        ++cycles;
        std::this_thread::yield();
    }
    ASSERT_TRUE(entered.load());
    for (int i = 0; i < 1000; ++i) {
        Cycle(); // returns although the bus step waits
    }
    EXPECT_TRUE(m_Queue.IsBusy());
    EXPECT_FALSE(secondRan.load());

    // Stop from another thread waits for the step on the bus.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        m_Queue.Stop();
        stopped = true;
    });
    {
        std::lock_guard<std::mutex> const lock(gate);
        open = true;
    }
    opened.notify_all();
    stopper.join();
    EXPECT_TRUE(stopped.load());
    EXPECT_FALSE(secondRan.load()); // dropped
    EXPECT_FALSE(m_Queue.IsBusy());
    EXPECT_FALSE(m_Queue.Submit(Queue::Command{"late", {Queue::OnBus([] {})}}));
}

TEST_F(HardwareCommandQueueConcurrencyTest, AFailingStepEndsItsCommandAndTheNextRuns)
{
    std::vector<std::string> ran;
    Queue::Command failing{"failing", {}};
    failing.steps.push_back(Queue::OnBus([] { throw std::runtime_error("no answer"); }));
    failing.steps.push_back(Queue::OnCycle([&] {
        ran.push_back("after the failure");
        return true;
    }));
    Queue::Command refused{"refused", {}};
    refused.steps.push_back(Queue::OnCycle([&] {
        ran.push_back("refused");
        return false; // ends here
    }));
    refused.steps.push_back(Queue::OnBus([&] { ran.push_back("never"); }));
    Queue::Command next{"next", {Queue::Pause(10ms), Queue::OnCycle([&] {
                                     ran.push_back("next");
                                     return true;
                                 })}};
    ASSERT_TRUE(m_Queue.Submit(std::move(failing)));
    ASSERT_TRUE(m_Queue.Submit(std::move(refused)));
    ASSERT_TRUE(m_Queue.Submit(std::move(next)));
    for (int cycles = 0; cycles < 1'000'000 && m_Queue.IsBusy(); ++cycles) {
        Cycle();
        std::this_thread::yield();
    }
    EXPECT_THAT(ran, ::testing::ElementsAre("refused", "next"));
    EXPECT_THAT(m_Failures, ::testing::ElementsAre("failing: no answer"));
}

// Every cycle of a client's commands, from taking them up through their
// pauses, the hand-over of their bus steps and the look at their ends: no
// lock, no signal, no futex call on the cycle's thread.
TEST_F(HardwareCommandQueueConcurrencyTest, TheCycleTakesNoLockAndWakesNoThread)
{
    std::atomic<int> bus{0};
    std::atomic<int> cycleSteps{0};
    std::thread client([&] {
        for (int n = 0; n < 3; ++n) {
            Queue::Command command{Corvane::Test::Concat("c", n), {}};
            command.steps.push_back(Queue::Pause(8ms));
            command.steps.push_back(Queue::OnBus([&] { ++bus; }));
            command.steps.push_back(Queue::OnCycle([&] { return ++cycleSteps > 0; }));
            ASSERT_TRUE(m_Queue.Submit(std::move(command)));
        }
    });
    client.join();
    long locks = 0;
    long wakes = 0;
    int cycles = 0;
    for (; cycles < 100'000 && m_Queue.IsBusy(); ++cycles) {
        long const lockStart = Corvane::Test::LockCalls();
        long const wakeStart = Corvane::Test::FutexCalls() + Corvane::Test::SignalCalls();
        Cycle();
        locks += Corvane::Test::LockCalls() - lockStart;
        wakes += Corvane::Test::FutexCalls() + Corvane::Test::SignalCalls() - wakeStart;
        std::this_thread::sleep_for(100us);
    }
    EXPECT_FALSE(m_Queue.IsBusy()) << cycles << " cycles";
    EXPECT_EQ(bus.load(), 3);
    EXPECT_EQ(cycleSteps.load(), 3);
    EXPECT_EQ(locks, 0);
    EXPECT_EQ(wakes, 0);
}

// The worker sleeps while no command is queued (no polling); a command the
// cycle submits wakes nobody, so its bus step waits for the pass that serves
// the cycle's hand-overs, and then runs.
TEST_F(HardwareCommandQueueConcurrencyTest, WorkerSleepsUntilWorkCanComeAndTheCyclesCommandWaitsForTheServingPass)
{
    auto const switches = [] { return Corvane::Test::ThreadSwitches("command-worker"); };
    ASSERT_TRUE(Corvane::Test::WaitUntil([&] {
        std::optional<long> const before = switches();
        std::this_thread::sleep_for(10 * Corvane::CommandWorker::POLL_PERIOD);
        return before.has_value() && switches() == before;
    }));
    std::optional<long> const idle = switches();
    std::this_thread::sleep_for(40 * Corvane::CommandWorker::POLL_PERIOD);
    EXPECT_LE(*switches() - *idle, 1) << "the idle worker polls";

    std::atomic<bool> ran{false};
    std::thread cycle([&] {
        Foundation::CycleThread::Enter();
        long const wakeStart = Corvane::Test::FutexCalls() + Corvane::Test::SignalCalls();
        EXPECT_TRUE(m_Queue.Submit(Queue::Command{"from the cycle", {Queue::OnBus([&] { ran = true; })}}));
        EXPECT_EQ(Corvane::Test::FutexCalls() + Corvane::Test::SignalCalls(), wakeStart);
    });
    cycle.join();
    for (int i = 0; i < 20; ++i) {
        Cycle();
        std::this_thread::sleep_for(Corvane::CommandWorker::POLL_PERIOD);
    }
    EXPECT_FALSE(ran.load()) << "the cycle's command woke the worker";
    EXPECT_TRUE(m_Queue.IsBusy());

    m_Queue.WakeWorkerIfMarked();
    for (int cycles = 0; cycles < 100'000 && m_Queue.IsBusy(); ++cycles) {
        Cycle();
        std::this_thread::sleep_for(100us);
    }
    EXPECT_TRUE(ran.load());
    EXPECT_FALSE(m_Queue.IsBusy());
}

} // namespace

} // namespace
