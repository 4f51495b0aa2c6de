#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "foundation/ChangeSignal.h"

using Corvane::Foundation::ChangeSignal;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A waiter wakes for a change made after it read the count, whether the
// change comes before or during its wait, and only for the timeout when none
// comes.
TEST(ChangeSignalConcurrencyTest, WaitEndsAtAChangeOrAtTheTimeout)
{
    ChangeSignal signal;
    std::uint32_t const seen = signal.Current();

    Clock::time_point start = Clock::now();
    EXPECT_FALSE(signal.WaitChange(seen, 30ms));
    EXPECT_GE(Clock::now() - start, 30ms);

    signal.Notify();
    EXPECT_NE(signal.Current(), seen);
    EXPECT_TRUE(signal.WaitChange(seen, 0ms)); // already changed: no wait

    // A waiter woken by a change from another thread, long before its
    // timeout; the change may come before the wait begins.
    for (int round = 0; round < 20; ++round) {
        std::uint32_t const before = signal.Current();
        std::atomic<bool> woke{false};
        start = Clock::now();
        std::thread waiter([&] { woke = signal.WaitChange(before, 60s); });
        signal.Notify();
        waiter.join();
        EXPECT_TRUE(woke);
        EXPECT_LT(Clock::now() - start, 30s);
    }
}

// Every change counts: several notifiers, every waiter sees the count move
// on, and the final count is the number of changes.
TEST(ChangeSignalConcurrencyTest, ChangesFromSeveralThreadsAreAllCounted)
{
    ChangeSignal signal;
    std::uint32_t const seen = signal.Current();
    std::atomic<int> woke{0};
    std::thread waiters[4];
    for (auto& waiter : waiters) {
        waiter = std::thread([&] { woke += signal.WaitChange(seen, 60s) ? 1 : 0; });
    }
    std::thread notifiers[3];
    for (auto& notifier : notifiers) {
        notifier = std::thread([&] {
            for (int i = 0; i < 1000; ++i) {
                signal.Notify();
            }
        });
    }
    for (auto& notifier : notifiers) {
        notifier.join();
    }
    for (auto& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(woke, 4);
    EXPECT_EQ(signal.Current() - seen, 3000U);
}
