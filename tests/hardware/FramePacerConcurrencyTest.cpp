// The control cycle hands its set-point batches to the pacing sender while
// commands send single frames through it: the cycle's hand-over takes no
// lock and signals no condition variable, it may hand a batch over while the
// one before still goes out, a batch the sender has not taken yet is
// replaced by the next (and only then), every batch not replaced goes out
// whole and in order, the last one included, and a single frame never comes
// between the frames of a batch. The sender asks for real-time scheduling.
//
// The program counts each thread's lock and signal calls
// (support/SyncCallCounter.h).

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "hardware/FramePacer.h"
#include "support/SyncCallCounter.h"

using namespace Corvane;
using namespace Corvane::Hardware;
using namespace std::chrono_literals;

namespace {

constexpr int BATCHES = 2000;
constexpr int BATCH_FRAMES = 6;
constexpr int SINGLES = 200;
constexpr int SINGLE_ID = 0x7FF;

FramePacer::Frame FrameOf(int id, int number)
{
    FramePacer::Frame frame;
    frame.id = CanId(id);
    frame.length = 4;
    for (int b = 0; b < 4; ++b) {
        frame.data[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(number >> (8 * b));
    }
    return frame;
}

int NumberOf(FramePacer::Frame const& frame)
{
    int number = 0;
    for (int b = 0; b < 4; ++b) {
        number |= frame.data[static_cast<std::size_t>(b)] << (8 * b);
    }
    return number;
}

TEST(FramePacerConcurrencyTest, TheCycleHandsBatchesOverWithoutLocksAndBatchesGoOutWholeBesideSingleFrames)
{
    {
        // The counting works.
        std::mutex mutex;
        std::condition_variable changed;
        long const locks = Corvane::Test::LockCalls();
        long const signals = Corvane::Test::SignalCalls();
        {
            std::lock_guard<std::mutex> const lock(mutex);
        }
        changed.notify_all();
        ASSERT_EQ(Corvane::Test::LockCalls(), locks + 1);
        ASSERT_EQ(Corvane::Test::SignalCalls(), signals + 1);
    }

    std::recursive_mutex busLock;
    std::vector<FramePacer::Frame> sent; // the sender's thread only, read after WaitIdle
    sent.reserve(BATCHES * BATCH_FRAMES + SINGLES);
    std::atomic<int> policy{-1};
    FramePacer pacer(
        busLock,
        [&](FramePacer::Frame const& frame) {
            if (sent.empty()) {
                int current = 0;
                sched_param param{};
                pthread_getschedparam(pthread_self(), &current, &param);
                policy.store(current);
            }
            sent.push_back(frame);
        },
        nullptr, nullptr);
    pacer.Start();

    std::thread commands([&] {
        for (int n = 0; n < SINGLES; ++n) {
            EXPECT_TRUE(pacer.Send(FrameOf(SINGLE_ID, n), 0ns));
        }
    });
    std::vector<int> handed; // the batches handed over and not replaced
    handed.reserve(BATCHES);
    long locks = -1;
    long signals = -1;
    int supersededWithoutWaiting = 0;
    std::uint64_t superseded = 0;
    std::thread cycle([&] {
        long const locksBefore = Corvane::Test::LockCalls();
        long const signalsBefore = Corvane::Test::SignalCalls();
        std::array<FramePacer::Frame, BATCH_FRAMES> batch{};
        for (int n = 0; n < BATCHES; ++n) {
            for (int f = 0; f < BATCH_FRAMES; ++f) {
                batch[static_cast<std::size_t>(f)] = FrameOf(0x10 * (f + 1), n);
            }
            // Only this thread hands batches over, so a batch it saw not
            // waiting cannot be replaced; one it saw waiting may be taken
            // meanwhile.
            bool const waiting = pacer.Waiting();
            auto const result = pacer.Submit(batch.data(), batch.size(), 0ns);
            if (result == FramePacer::SubmitResult::Superseded) {
                ++superseded;
                supersededWithoutWaiting += waiting ? 0 : 1;
                handed.pop_back();
            }
            handed.push_back(n);
            if (n % 64 == 0) {
                std::this_thread::yield();
            }
        }
        locks = Corvane::Test::LockCalls() - locksBefore;
        signals = Corvane::Test::SignalCalls() - signalsBefore;
    });
    cycle.join();
    commands.join();
    ASSERT_TRUE(pacer.WaitIdle(60s));

    EXPECT_EQ(locks, 0);
    EXPECT_EQ(signals, 0);
    EXPECT_EQ(supersededWithoutWaiting, 0);
    EXPECT_EQ(pacer.Superseded(), superseded);
    ASSERT_FALSE(handed.empty());
    EXPECT_EQ(handed.back(), BATCHES - 1);

    std::vector<int> batchesSeen;
    int singlesSeen = 0;
    for (std::size_t i = 0; i < sent.size();) {
        if (sent[i].id.Id() == SINGLE_ID) {
            EXPECT_EQ(NumberOf(sent[i]), singlesSeen) << "single frames in their order";
            ++singlesSeen;
            ++i;
            continue;
        }
        ASSERT_LE(i + BATCH_FRAMES, sent.size()) << "a batch cut short";
        int const number = NumberOf(sent[i]);
        for (int f = 0; f < BATCH_FRAMES; ++f) {
            auto const& frame = sent[i + static_cast<std::size_t>(f)];
            ASSERT_EQ(frame.id.Id(), 0x10 * (f + 1)) << "frame " << f << " of batch " << number;
            ASSERT_EQ(NumberOf(frame), number) << "a batch's frames come together";
        }
        batchesSeen.push_back(number);
        i += BATCH_FRAMES;
    }
    EXPECT_EQ(singlesSeen, SINGLES);
    EXPECT_EQ(batchesSeen, handed);

    // Real-time scheduling where the process may have it, else the normal one.
    int probePolicy = SCHED_OTHER;
    std::thread([&] {
        sched_param param{};
        param.sched_priority = FramePacer::REAL_TIME_PRIORITY;
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) {
            probePolicy = SCHED_FIFO;
        }
    }).join();
    EXPECT_EQ(policy.load(), probePolicy);
    EXPECT_EQ(pacer.RealTime(), probePolicy == SCHED_FIFO);
}

// The sender sleeps until the cycle's next batch is due, with the period
// measured between the cycle's hand-overs: a sender held up for a few
// batches (each frame written 30 ms late) takes them late, and must not
// learn from that to sleep 30 ms after each take once it is held up no
// more, or the batches of the next cycles (4 ms apart) are replaced one
// after the other before it looks again.
TEST(FramePacerConcurrencyTest, ASenderHeldUpForAFewBatchesDoesNotSleepPastTheNextOnes)
{
    constexpr int HELD = 6;
    constexpr int AFTER = 100;
    std::recursive_mutex busLock;
    std::atomic<int> written{0};
    FramePacer pacer(
        busLock,
        [&](FramePacer::Frame const&) {
            if (written.fetch_add(1) < HELD) {
                std::this_thread::sleep_for(30ms);
            }
        },
        nullptr, nullptr);
    pacer.Start();
    FramePacer::Frame const frame = FrameOf(0x10, 0);
    auto due = std::chrono::steady_clock::now();
    auto const handOver = [&] {
        due += 4ms;
        std::this_thread::sleep_until(due);
        return pacer.Submit(&frame, 1, 0ns);
    };
    auto const deadline = std::chrono::steady_clock::now() + 10s;
    while (written.load() < HELD && std::chrono::steady_clock::now() < deadline) {
        handOver();
    }
    ASSERT_EQ(written.load(), HELD);
    std::uint64_t const supersededBefore = pacer.Superseded();
    int superseded = 0;
    for (int n = 0; n < AFTER; ++n) {
        superseded += handOver() == FramePacer::SubmitResult::Superseded ? 1 : 0;
    }
    ASSERT_TRUE(pacer.WaitIdle(10s));
    EXPECT_EQ(pacer.Superseded() - supersededBefore, static_cast<std::uint64_t>(superseded));
    // A sender that learnt the 30 ms loses most of them; a machine that
    // holds this test's threads back for a while loses a few.
    EXPECT_LT(superseded, AFTER / 2);
}

} // namespace
