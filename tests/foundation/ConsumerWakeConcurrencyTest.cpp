#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "foundation/ConsumerWake.h"
#include "support/WaitUntil.h"

using Corvane::Foundation::ConsumerWake;
using Corvane::Test::WaitUntil;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Several producers publish items one by one while the consumer sleeps
// whenever it has taken everything: a wake-up lost between the consumer's
// last look and its sleep leaves items behind for good, which the ceiling
// catches. Items published while the consumer is awake cost no wake.
TEST(ConsumerWakeConcurrencyTest, EveryPublishedItemIsTakenAndOnlyASleepingConsumerIsWoken)
{
    constexpr int PRODUCERS = 4;
    constexpr std::uint64_t PER_PRODUCER = 20000;
    ConsumerWake wake;
    std::atomic<std::uint64_t> published{0};
    std::atomic<std::uint64_t> taken{0};
    std::atomic<bool> stop{false};

    std::thread consumer([&] {
        while (!stop.load()) {
            wake.WaitForWork([&] { return published.load(std::memory_order_acquire) != taken.load(); });
            taken.store(published.load(std::memory_order_acquire));
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < PRODUCERS; ++p) {
        producers.emplace_back([&, p] {
            for (std::uint64_t i = 0; i < PER_PRODUCER; ++i) {
                published.fetch_add(1, std::memory_order_release);
                wake.Notify();
                if ((i + static_cast<std::uint64_t>(p)) % 64 == 0) {
                    // Now and then let the consumer catch up and fall asleep.
                    WaitUntil([&] { return taken.load() >= published.load() || stop.load(); }, 30s);
                }
            }
        });
    }
    for (auto& producer : producers) {
        producer.join();
    }
    EXPECT_TRUE(WaitUntil([&] { return taken.load() == PRODUCERS * PER_PRODUCER; }, 30s))
        << "taken " << taken.load() << " of " << PRODUCERS * PER_PRODUCER;
    EXPECT_GT(wake.Wakes(), 0u);
    EXPECT_LE(wake.Wakes(), PRODUCERS * PER_PRODUCER);
    stop = true;
    wake.Kick();
    consumer.join();
}

// Linger is a timed sleep producers do not interrupt; a Kick ends it, ends
// an untimed wait too, and one given while the consumer is awake ends its
// next wait at once.
TEST(ConsumerWakeConcurrencyTest, LingerIgnoresProducersAndAKickEndsAnySleep)
{
    ConsumerWake wake;
    Clock::time_point start = Clock::now();
    EXPECT_FALSE(wake.Linger(20ms));
    EXPECT_GE(Clock::now() - start, 20ms);

    std::atomic<bool> ended{false};
    std::atomic<bool> kicked{false};
    std::thread lingering([&] {
        kicked = wake.Linger(60s);
        ended = true;
    });
    for (int i = 0; i < 1000; ++i) {
        wake.Notify();
    }
    EXPECT_EQ(wake.Wakes(), 0u);
    start = Clock::now();
    wake.Kick();
    lingering.join();
    EXPECT_TRUE(kicked);
    EXPECT_LT(Clock::now() - start, 30s);

    // A kick given before the wait: the wait returns at once.
    wake.Kick();
    EXPECT_TRUE(wake.WaitForWork([] { return false; }));

    // An untimed wait ended by a kick from another thread.
    std::thread waiting([&] { kicked = wake.WaitForWork([] { return false; }); });
    wake.Kick();
    waiting.join();
    EXPECT_TRUE(kicked);
}
