// When the pacing sender puts each frame of a batch on the bus: its pauses
// move a fake clock, so the moments are exact.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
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

namespace {

// A sender that fell behind sends the waiting batches before a command's
// single frame, but the single frame lets at most SINGLE_WAITS_BATCHES of
// them go first. Batches of one frame; every pause is held until the test
// lets it end, with the next batch handed over meanwhile.
TEST(FramePacerTest, WaitingBatchesGoBeforeASingleFrameButOnlyAFewOfThem)
{
    constexpr int SINGLE = 0xEE;
    Corvane::Test::FakeClock fake;
    std::recursive_mutex busLock;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> sent;
    int pauses = 0;
    int allowed = 0;
    FramePacer pacer(
        busLock,
        [&](FramePacer::Frame const& frame) {
            std::lock_guard<std::mutex> const guard(lock);
            sent.push_back(frame.data[0]);
        },
        fake.Function(),
        [&](FramePacer::Clock::time_point until) {
            std::unique_lock<std::mutex> guard(lock);
            ++pauses;
            changed.notify_all();
            changed.wait_for(guard, 10s, [&] { return allowed >= pauses; });
            if (until > fake.Now()) {
                fake.Advance(until - fake.Now());
            }
        });
    auto const heldAt = [&](int pause) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, 10s, [&] { return pauses == pause; });
    };
    auto const endPauses = [&](int count) {
        {
            std::lock_guard<std::mutex> const guard(lock);
            allowed += count;
        }
        changed.notify_all();
    };
    auto const submit = [&](int number) {
        FramePacer::Frame frame;
        frame.data[0] = static_cast<std::uint8_t>(number);
        return pacer.Submit(&frame, 1, 1000us);
    };
    pacer.Start();
    ASSERT_EQ(submit(1), FramePacer::SubmitResult::Taken);
    ASSERT_TRUE(heldAt(1));
    std::thread command([&] {
        FramePacer::Frame frame;
        frame.data[0] = SINGLE;
        EXPECT_TRUE(pacer.Send(frame, 1000us));
    });
    // Also when an assertion ends the test early: the pauses end and the
    // command's thread is joined.
    struct Finish {
        std::function<void()> run;
        ~Finish() { run(); }
    } const finish{[&] {
        endPauses(1000);
        if (command.joinable()) {
            command.join();
        }
    }};
    auto const deadline = std::chrono::steady_clock::now() + 10s;
    while (!pacer.SingleWaiting() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(pacer.SingleWaiting());
    int const batches = FramePacer::SINGLE_WAITS_BATCHES + 1;
    for (int number = 2; number <= batches + 1; ++number) {
        ASSERT_EQ(submit(number), FramePacer::SubmitResult::Taken) << number;
        endPauses(1);
        ASSERT_TRUE(heldAt(number)) << number;
    }
    endPauses(100);
    command.join();
    ASSERT_TRUE(pacer.WaitIdle(5000ms));
    std::vector<int> expected;
    for (int number = 1; number <= batches; ++number) {
        expected.push_back(number);
    }
    expected.push_back(SINGLE);
    expected.push_back(batches + 1);
    std::lock_guard<std::mutex> const guard(lock);
    EXPECT_EQ(sent, expected);
}

} // namespace

namespace {

// A frame that would leave at or after its batch's deadline is dropped with
// the rest of the batch and counted; the frames before it go out as usual.
TEST(FramePacerTest, FramesThatWouldLeaveAtOrAfterTheDeadlineAreDropped)
{
    struct DeadlineCase {
        char const* name;
        std::chrono::microseconds leadIn;
        std::chrono::microseconds deadline; // from the start; negative: none
        std::vector<std::chrono::microseconds> expected;
    };
    DeadlineCase const cases[] = {
        {"no deadline", 0us, -1us, {0us, 1500us, 3000us}},
        {"after the last frame", 0us, 3001us, {0us, 1500us, 3000us}},
        {"at the last frame", 0us, 3000us, {0us, 1500us}},
        {"between the first two", 0us, 1000us, {0us}},
        {"within the lead-in", 2000us, 1000us, {}},
    };
    for (DeadlineCase const& c : cases) {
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
        std::vector<FramePacer::Frame> const frames(3);
        FramePacer::Clock::time_point const deadline =
            c.deadline.count() < 0 ? FramePacer::Clock::time_point{} : start + c.deadline;
        ASSERT_EQ(pacer.Submit(frames.data(), frames.size(), 1500us, c.leadIn, deadline),
                  FramePacer::SubmitResult::Taken)
            << c.name;
        ASSERT_TRUE(pacer.WaitIdle(5000ms)) << c.name;
        std::lock_guard<std::mutex> const guard(lock);
        EXPECT_EQ(sent, c.expected) << c.name;
        EXPECT_EQ(pacer.SentBatches(), 1u) << c.name;
        EXPECT_EQ(pacer.WrittenOfLastBatch(), c.expected.size()) << c.name;
        EXPECT_EQ(pacer.DroppedFrames(), 3u - c.expected.size()) << c.name;
    }
}

// A sender stalled in a pause takes the next batch late: the take is
// counted with the delay the sender measured since the hand-over, the
// longest delay is read once per statistics line, and the batch's frames
// that would now leave after its deadline are dropped.
TEST(FramePacerTest, ALateTakeIsCountedWithItsDelay)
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
            if (sent.size() == 2 && !inLastPause) {
                inLastPause = true;
                changed.notify_all();
                changed.wait_for(guard, 10s, [&] { return release; });
                fake.Advance(3ms); // the stall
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
    // Handed over at 1 ms, due to leave by 4.5 ms; taken at 4 ms.
    ASSERT_EQ(pacer.Submit(frames.data(), frames.size(), 1000us, 0us, start + 4500us),
              FramePacer::SubmitResult::Taken);
    {
        std::lock_guard<std::mutex> const guard(lock);
        release = true;
    }
    changed.notify_all();
    ASSERT_TRUE(pacer.WaitIdle(5000ms));
    EXPECT_EQ(pacer.LateTakes(), 1u);
    EXPECT_EQ(pacer.TakeLongestTakeDelay(), 3000us);
    EXPECT_EQ(pacer.TakeLongestTakeDelay(), 0us) << "read once per line";
    std::lock_guard<std::mutex> const guard(lock);
    EXPECT_EQ(sent, (std::vector<std::chrono::microseconds>{0us, 1000us, 4000us})) << "the frame after 4.5 ms dropped";
    EXPECT_EQ(pacer.DroppedFrames(), 1u);
}

} // namespace
