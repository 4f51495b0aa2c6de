// When the pacing sender puts each frame of a batch on the bus: its pauses
// move a fake clock, so the moments are exact.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "hardware/FramePacer.h"
#include "hardware/support/FakeClock.h"

using namespace Corvane;
using namespace Corvane::Hardware;
using namespace std::chrono_literals;

namespace {

struct Case {
    char const* name;
    std::chrono::microseconds leadIn; // negative: the Submit without one
    std::vector<bool> gapAfter;
    std::vector<std::chrono::microseconds> expected; // from the start
};

TEST(FramePacerTest, FramesLeaveAfterTheLeadInAndTheGapsTheyAskFor)
{
    Case const cases[] = {
        {"no lead-in", -1us, {true, true, true}, {0us, 1500us, 3000us}},
        {"lead-in", 2000us, {true, true, true}, {2000us, 3500us, 5000us}},
        {"frames of one node together", 1000us, {false, true, false, true}, {1000us, 1000us, 2500us, 2500us}},
    };
    for (Case const& c : cases) {
        Corvane::Test::FakeClock fake;
        std::recursive_mutex busLock;
        std::mutex lock;
        std::vector<std::chrono::microseconds> sent;
        auto const start = fake.Now();
        FramePacer pacer(
            busLock,
            [&](FramePacer::Frame const&) {
                std::lock_guard<std::mutex> const guard(lock);
                sent.push_back(std::chrono::duration_cast<std::chrono::microseconds>(fake.Now() - start));
            },
            fake.Function(),
            [&](FramePacer::Clock::time_point until) {
                if (until > fake.Now()) {
                    fake.Advance(until - fake.Now());
                }
            });
        pacer.Start();
        std::vector<FramePacer::Frame> frames(c.gapAfter.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            frames[i].gapAfter = c.gapAfter[i];
        }
        auto const result = c.leadIn.count() < 0 ? pacer.Submit(frames.data(), frames.size(), 1500us)
                                                 : pacer.Submit(frames.data(), frames.size(), 1500us, c.leadIn);
        ASSERT_EQ(result, FramePacer::SubmitResult::Taken) << c.name;
        ASSERT_TRUE(pacer.WaitIdle(5000ms)) << c.name;
        std::lock_guard<std::mutex> const guard(lock);
        EXPECT_EQ(sent, c.expected) << c.name;
    }
}

} // namespace

namespace {

// The cycle's next batch is taken while the pause after the last frame of
// the one before still runs (the cycle does not lose its exchange to that
// pause), and it goes out only once the pause has ended.
TEST(FramePacerTest, TheNextBatchIsTakenDuringTheLastPauseAndSentAfterIt)
{
    Corvane::Test::FakeClock fake;
    std::recursive_mutex busLock;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::chrono::microseconds> sent;
    bool inLastPause = false;
    bool release = false;
    auto const start = fake.Now();
    FramePacer pacer(
        busLock,
        [&](FramePacer::Frame const&) {
            std::lock_guard<std::mutex> const guard(lock);
            sent.push_back(std::chrono::duration_cast<std::chrono::microseconds>(fake.Now() - start));
        },
        fake.Function(),
        [&](FramePacer::Clock::time_point until) {
            std::unique_lock<std::mutex> guard(lock);
            if (sent.size() == 2) {
                // The pause after the first batch's last frame.
                inLastPause = true;
                changed.notify_all();
                changed.wait_for(guard, 10s, [&] { return release; });
            }
            if (until > fake.Now()) {
                fake.Advance(until - fake.Now());
            }
        });
    pacer.Start();
    std::vector<FramePacer::Frame> const frames(2);
    ASSERT_EQ(pacer.Submit(frames.data(), frames.size(), 1000us), FramePacer::SubmitResult::Taken);
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return inLastPause; }));
    }
    EXPECT_FALSE(pacer.Busy());
    EXPECT_EQ(pacer.Submit(frames.data(), frames.size(), 1000us), FramePacer::SubmitResult::Taken);
    EXPECT_FALSE(pacer.WaitIdle(0ms)) << "the pause is not over";
    {
        std::lock_guard<std::mutex> const guard(lock);
        release = true;
    }
    changed.notify_all();
    ASSERT_TRUE(pacer.WaitIdle(5000ms));
    std::lock_guard<std::mutex> const guard(lock);
    EXPECT_EQ(sent, (std::vector<std::chrono::microseconds>{0us, 1000us, 2000us, 3000us}));
}

} // namespace

namespace {

// A sender that woke late still has the last batch going out when the
// cycle hands its next one over: that batch waits in the slot and goes out
// after the first, spaced like it, and only a third one finds the slot full.
// No pause of the sender (the lead-in nor a gap) holds the bus lock, so a
// thread that only tries it gets it.
TEST(FramePacerTest, ABatchHandedOverWhileTheLastGoesOutWaitsForItAndNoPauseHoldsTheBus)
{
    Corvane::Test::FakeClock fake;
    std::recursive_mutex busLock;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<int, std::chrono::microseconds>> sent; // first data byte, time
    std::vector<bool> busFreeInPause;
    bool held = false;
    bool release = false;
    auto const start = fake.Now();
    FramePacer pacer(
        busLock,
        [&](FramePacer::Frame const& frame) {
            std::lock_guard<std::mutex> const guard(lock);
            sent.emplace_back(frame.data[0], std::chrono::duration_cast<std::chrono::microseconds>(fake.Now() - start));
        },
        fake.Function(),
        [&](FramePacer::Clock::time_point until) {
            bool free = false;
            std::thread([&] {
                std::unique_lock<std::recursive_mutex> const bus(busLock, std::try_to_lock);
                free = bus.owns_lock();
            }).join();
            std::unique_lock<std::mutex> guard(lock);
            busFreeInPause.push_back(free);
            if (sent.size() == 1) {
                // The first gap of the first batch.
                held = true;
                changed.notify_all();
                changed.wait_for(guard, 10s, [&] { return release; });
            }
            if (until > fake.Now()) {
                fake.Advance(until - fake.Now());
            }
        });
    pacer.Start();
    auto const batchOf = [](std::uint8_t number) {
        std::vector<FramePacer::Frame> frames(2);
        for (auto& frame : frames) {
            frame.data[0] = number;
        }
        return frames;
    };
    auto const first = batchOf(1);
    auto const second = batchOf(2);
    auto const third = batchOf(3);
    ASSERT_EQ(pacer.Submit(first.data(), first.size(), 1000us, 500us), FramePacer::SubmitResult::Taken);
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return held; }));
    }
    EXPECT_TRUE(pacer.Busy());
    EXPECT_FALSE(pacer.Waiting()) << "the first batch is taken";
    EXPECT_EQ(pacer.Submit(second.data(), second.size(), 1000us), FramePacer::SubmitResult::Taken);
    EXPECT_TRUE(pacer.Waiting());
    EXPECT_EQ(pacer.Submit(third.data(), third.size(), 1000us), FramePacer::SubmitResult::Busy);
    {
        std::lock_guard<std::mutex> const guard(lock);
        release = true;
    }
    changed.notify_all();
    ASSERT_TRUE(pacer.WaitIdle(5000ms));
    EXPECT_FALSE(pacer.Busy());
    EXPECT_FALSE(pacer.Waiting());
    std::lock_guard<std::mutex> const guard(lock);
    EXPECT_EQ(sent, (std::vector<std::pair<int, std::chrono::microseconds>>{
                        {1, 500us}, {1, 1500us}, {2, 2500us}, {2, 3500us}}));
    EXPECT_EQ(busFreeInPause, std::vector<bool>(5, true)) << "the lead-in and the four gaps";
}

} // namespace
