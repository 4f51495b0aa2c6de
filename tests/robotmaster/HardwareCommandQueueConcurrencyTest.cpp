// The hardware command queue between client threads, the control cycle and
// the command worker: commands from many threads run one at a time in the
// order each thread gave them, bus steps never overlap and run off the
// cycle, and the cycle never waits for a bus step.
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

#include "robotmaster/HardwareCommandQueue.h"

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
    for (int cycles = 0; cycles < 2'000'000 && (submittersLeft.load() > 0 || m_Queue.IsBusy()); ++cycles) {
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

} // namespace
