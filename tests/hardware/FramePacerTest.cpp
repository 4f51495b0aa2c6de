// When the pacing sender puts each frame of a batch on the bus: its pauses
// move a fake clock, so the moments are exact.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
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

using Micros = std::chrono::microseconds;

// A started pacer whose pauses move a fake clock to their end, recording
// every frame written (its first data byte and the time since the start).
// The sender can be held in the first pause `holdWhen` picks (given the
// frames written so far) until Release, the clock then moved on by `stall`;
// `pause` runs in every pause, under `lock` (with `changed` to wait on).
class PacerRig {
public:
    struct Options {
        std::function<bool(std::size_t written)> holdWhen;
        Micros stall{0};
        bool checkBusInPauses = false;
        std::function<void(std::unique_lock<std::mutex>&, std::condition_variable&)> pause;
    };

    // Held in the pause after the `written`-th frame.
    static Options HoldAfter(std::size_t written, Micros stall = 0us)
    {
        Options options;
        options.holdWhen = [written](std::size_t sent) { return sent == written; };
        options.stall = stall;
        return options;
    }

    PacerRig() : PacerRig(Options{}) {}
    explicit PacerRig(Options options) : m_Options(std::move(options)) { pacer.Start(); }
    // A test that ended early does not leave the sender held.
    ~PacerRig() { Release(); }
    PacerRig(PacerRig const&) = delete;
    PacerRig& operator=(PacerRig const&) = delete;

    bool WaitHeld()
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, 10s, [this] { return m_Held; });
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> const guard(lock);
            m_Released = true;
        }
        changed.notify_all();
    }
    std::vector<std::pair<int, Micros>> Sent() const
    {
        std::lock_guard<std::mutex> const guard(lock);
        return m_Sent;
    }
    std::vector<Micros> Times() const
    {
        std::vector<Micros> times;
        for (auto const& frame : Sent()) {
            times.push_back(frame.second);
        }
        return times;
    }
    std::vector<bool> BusFreeInPauses() const
    {
        std::lock_guard<std::mutex> const guard(lock);
        return m_BusFreeInPauses;
    }
    // `count` frames, each marked with `number`.
    static std::vector<FramePacer::Frame> Batch(std::size_t count, int number = 0)
    {
        std::vector<FramePacer::Frame> frames(count);
        for (auto& frame : frames) {
            frame.data[0] = static_cast<std::uint8_t>(number);
        }
        return frames;
    }

    Corvane::Test::FakeClock fake;
    FramePacer::Clock::time_point const start = fake.Now();
    std::recursive_mutex busLock;
    mutable std::mutex lock;
    std::condition_variable changed;

private:
    void Pause(FramePacer::Clock::time_point until)
    {
        bool free = false;
        if (m_Options.checkBusInPauses) {
            std::thread([&] {
                std::unique_lock<std::recursive_mutex> const bus(busLock, std::try_to_lock);
                free = bus.owns_lock();
            }).join();
        }
        std::unique_lock<std::mutex> guard(lock);
        m_BusFreeInPauses.push_back(free);
        if (!m_Held && m_Options.holdWhen && m_Options.holdWhen(m_Sent.size())) {
            m_Held = true;
            changed.notify_all();
            changed.wait_for(guard, 10s, [this] { return m_Released; });
            fake.Advance(m_Options.stall);
        }
        if (m_Options.pause) {
            m_Options.pause(guard, changed);
        }
        if (until > fake.Now()) {
            fake.Advance(until - fake.Now());
        }
    }

    Options const m_Options;
    std::vector<std::pair<int, Micros>> m_Sent;
    std::vector<bool> m_BusFreeInPauses;
    bool m_Held = false;
    bool m_Released = false;

public:
    // Last: its thread stops before the rest goes.
    FramePacer pacer{busLock,
                     [this](FramePacer::Frame const& frame) {
                         std::lock_guard<std::mutex> const guard(lock);
                         m_Sent.emplace_back(frame.data[0],
                                             std::chrono::duration_cast<Micros>(fake.Now() - start));
                     },
                     fake.Function(), [this](FramePacer::Clock::time_point until) { Pause(until); }};
};

struct Case {
    char const* name;
    Micros leadIn; // negative: the Submit without one
    std::vector<bool> gapAfter;
    std::vector<Micros> expected; // from the start
};

TEST(FramePacerTest, FramesLeaveAfterTheLeadInAndTheGapsTheyAskFor)
{
    Case const cases[] = {
        {"no lead-in", -1us, {true, true, true}, {0us, 1500us, 3000us}},
        {"lead-in", 2000us, {true, true, true}, {2000us, 3500us, 5000us}},
        {"frames of one node together", 1000us, {false, true, false, true}, {1000us, 1000us, 2500us, 2500us}},
    };
    for (Case const& c : cases) {
        PacerRig rig;
        std::vector<FramePacer::Frame> frames(c.gapAfter.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            frames[i].gapAfter = c.gapAfter[i];
        }
        auto const result = c.leadIn.count() < 0 ? rig.pacer.Submit(frames.data(), frames.size(), 1500us)
                                                 : rig.pacer.Submit(frames.data(), frames.size(), 1500us, c.leadIn);
        ASSERT_EQ(result, FramePacer::SubmitResult::Taken) << c.name;
        ASSERT_TRUE(rig.pacer.WaitIdle(5000ms)) << c.name;
        EXPECT_EQ(rig.Times(), c.expected) << c.name;
    }
}

// The cycle's next batch is taken while the pause after the last frame of
// the one before still runs (the cycle does not lose its exchange to that
// pause), and it goes out only once the pause has ended.
TEST(FramePacerTest, TheNextBatchIsTakenDuringTheLastPauseAndSentAfterIt)
{
    PacerRig rig(PacerRig::HoldAfter(2));
    auto const frames = PacerRig::Batch(2);
    ASSERT_EQ(rig.pacer.Submit(frames.data(), frames.size(), 1000us), FramePacer::SubmitResult::Taken);
    ASSERT_TRUE(rig.WaitHeld()) << "the pause after the first batch's last frame";
    EXPECT_FALSE(rig.pacer.Busy());
    EXPECT_EQ(rig.pacer.Submit(frames.data(), frames.size(), 1000us), FramePacer::SubmitResult::Taken);
    EXPECT_FALSE(rig.pacer.WaitIdle(0ms)) << "the pause is not over";
    rig.Release();
    ASSERT_TRUE(rig.pacer.WaitIdle(5000ms));
    EXPECT_EQ(rig.Times(), (std::vector<Micros>{0us, 1000us, 2000us, 3000us}));
}

// A sender that woke late still has the last batch going out when the
// cycle hands its next one over: that batch waits in the slot and goes out
// after the first, spaced like it. No pause of the sender (the lead-in nor
// a gap) holds the bus lock, so a thread that only tries it gets it.
TEST(FramePacerTest, ABatchHandedOverWhileTheLastGoesOutWaitsForItAndNoPauseHoldsTheBus)
{
    PacerRig::Options options = PacerRig::HoldAfter(1);
    options.checkBusInPauses = true;
    PacerRig rig(options);
    auto const first = PacerRig::Batch(2, 1);
    auto const second = PacerRig::Batch(2, 2);
    ASSERT_EQ(rig.pacer.Submit(first.data(), first.size(), 1000us, 500us), FramePacer::SubmitResult::Taken);
    ASSERT_TRUE(rig.WaitHeld()) << "the first gap of the first batch";
    EXPECT_TRUE(rig.pacer.Busy());
    EXPECT_FALSE(rig.pacer.Waiting()) << "the first batch is taken";
    EXPECT_EQ(rig.pacer.Submit(second.data(), second.size(), 1000us), FramePacer::SubmitResult::Taken);
    EXPECT_TRUE(rig.pacer.Waiting());
    rig.Release();
    ASSERT_TRUE(rig.pacer.WaitIdle(5000ms));
    EXPECT_FALSE(rig.pacer.Busy());
    EXPECT_FALSE(rig.pacer.Waiting());
    EXPECT_EQ(rig.Sent(), (std::vector<std::pair<int, Micros>>{{1, 500us}, {1, 1500us}, {2, 2500us}, {2, 3500us}}));
    EXPECT_EQ(rig.BusFreeInPauses(), std::vector<bool>(5, true)) << "the lead-in and the four gaps";
    EXPECT_EQ(rig.pacer.Superseded(), 0u);
}

// The cycle hands a batch over every tick, due by the next tick, while the
// sender is held in the first gap of the first one for three ticks: the
// batches it has not taken are replaced by the newest (counted), the rest
// of the first is dropped at its deadline, and once the sender goes on it
// sends the newest batch at once, never an older one after it.
TEST(FramePacerTest, TheNewestBatchReplacesOnesTheSenderHasNotTaken)
{
    for (auto const cycle : {4000us, 10000us}) {
        PacerRig rig(PacerRig::HoldAfter(1));
        Micros const gap = cycle / 8; // three frames in well under half the cycle
        auto const tick = [&](int number) {
            auto const frames = PacerRig::Batch(3, number);
            return rig.pacer.Submit(frames.data(), frames.size(), gap, 0us, rig.fake.Now() + cycle);
        };
        ASSERT_EQ(tick(1), FramePacer::SubmitResult::Taken);
        ASSERT_TRUE(rig.WaitHeld());
        rig.fake.Advance(cycle);
        EXPECT_EQ(tick(2), FramePacer::SubmitResult::Taken) << "waits for the sender";
        rig.fake.Advance(cycle);
        EXPECT_EQ(tick(3), FramePacer::SubmitResult::Superseded);
        rig.fake.Advance(cycle);
        EXPECT_EQ(tick(4), FramePacer::SubmitResult::Superseded);
        rig.Release();
        ASSERT_TRUE(rig.pacer.WaitIdle(5000ms));

        Micros const last = 3 * cycle;
        EXPECT_EQ(rig.Sent(), (std::vector<std::pair<int, Micros>>{
                                  {1, 0us}, {4, last}, {4, last + gap}, {4, last + 2 * gap}}))
            << cycle.count() << " us";
        EXPECT_EQ(rig.pacer.Superseded(), 2u);
        EXPECT_EQ(rig.pacer.DroppedFrames(), 2u) << "the first batch's last two";
        EXPECT_EQ(rig.pacer.SentBatches(), 4u);
        EXPECT_EQ(rig.pacer.WrittenOfLastBatch(), 3u);
    }
}

// A sender that fell behind sends the waiting batch before a command's
// single frame, but the single frame lets at most SINGLE_WAITS_BATCHES of
// them go first. Batches of one frame; every pause is held until the test
// lets it end, with the next batch handed over meanwhile.
TEST(FramePacerTest, WaitingBatchesGoBeforeASingleFrameButOnlyAFewOfThem)
{
    constexpr int SINGLE = 0xEE;
    int pauses = 0;
    int allowed = 0;
    PacerRig::Options options;
    options.pause = [&](std::unique_lock<std::mutex>& guard, std::condition_variable& changed) {
        ++pauses;
        changed.notify_all();
        changed.wait_for(guard, 10s, [&] { return allowed >= pauses; });
    };
    PacerRig rig(options);
    auto const heldAt = [&](int pause) {
        std::unique_lock<std::mutex> guard(rig.lock);
        return rig.changed.wait_for(guard, 10s, [&] { return pauses == pause; });
    };
    auto const endPauses = [&](int count) {
        {
            std::lock_guard<std::mutex> const guard(rig.lock);
            allowed += count;
        }
        rig.changed.notify_all();
    };
    auto const submit = [&](int number) {
        auto const frame = PacerRig::Batch(1, number);
        return rig.pacer.Submit(frame.data(), 1, 1000us);
    };
    ASSERT_EQ(submit(1), FramePacer::SubmitResult::Taken);
    ASSERT_TRUE(heldAt(1));
    std::thread command([&] {
        FramePacer::Frame frame;
        frame.data[0] = SINGLE;
        EXPECT_TRUE(rig.pacer.Send(frame, 1000us));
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
    while (!rig.pacer.SingleWaiting() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(rig.pacer.SingleWaiting());
    int const batches = FramePacer::SINGLE_WAITS_BATCHES + 1;
    for (int number = 2; number <= batches + 1; ++number) {
        ASSERT_EQ(submit(number), FramePacer::SubmitResult::Taken) << number;
        endPauses(1);
        ASSERT_TRUE(heldAt(number)) << number;
    }
    endPauses(100);
    command.join();
    ASSERT_TRUE(rig.pacer.WaitIdle(5000ms));
    std::vector<int> expected;
    for (int number = 1; number <= batches; ++number) {
        expected.push_back(number);
    }
    expected.push_back(SINGLE);
    expected.push_back(batches + 1);
    std::vector<int> sent;
    for (auto const& frame : rig.Sent()) {
        sent.push_back(frame.first);
    }
    EXPECT_EQ(sent, expected);
}

// A frame that would leave at or after its batch's deadline is dropped with
// the rest of the batch and counted; the frames before it go out as usual.
TEST(FramePacerTest, FramesThatWouldLeaveAtOrAfterTheDeadlineAreDropped)
{
    struct DeadlineCase {
        char const* name;
        Micros leadIn;
        Micros deadline; // from the start; negative: none
        std::vector<Micros> expected;
    };
    DeadlineCase const cases[] = {
        {"no deadline", 0us, -1us, {0us, 1500us, 3000us}},
        {"after the last frame", 0us, 3001us, {0us, 1500us, 3000us}},
        {"at the last frame", 0us, 3000us, {0us, 1500us}},
        {"between the first two", 0us, 1000us, {0us}},
        {"within the lead-in", 2000us, 1000us, {}},
    };
    for (DeadlineCase const& c : cases) {
        PacerRig rig;
        auto const frames = PacerRig::Batch(3);
        FramePacer::Clock::time_point const deadline =
            c.deadline.count() < 0 ? FramePacer::Clock::time_point{} : rig.start + c.deadline;
        ASSERT_EQ(rig.pacer.Submit(frames.data(), frames.size(), 1500us, c.leadIn, deadline),
                  FramePacer::SubmitResult::Taken)
            << c.name;
        ASSERT_TRUE(rig.pacer.WaitIdle(5000ms)) << c.name;
        EXPECT_EQ(rig.Times(), c.expected) << c.name;
        EXPECT_EQ(rig.pacer.SentBatches(), 1u) << c.name;
        EXPECT_EQ(rig.pacer.WrittenOfLastBatch(), c.expected.size()) << c.name;
        EXPECT_EQ(rig.pacer.DroppedFrames(), 3u - c.expected.size()) << c.name;
    }
}

// A sender stalled in a pause takes the next batch late: the take is
// counted with the delay the sender measured since the hand-over, the
// longest delay is read once per statistics line, and the batch's frames
// that would now leave after its deadline are dropped.
TEST(FramePacerTest, ALateTakeIsCountedWithItsDelay)
{
    PacerRig rig(PacerRig::HoldAfter(2, 3000us));
    auto const frames = PacerRig::Batch(2);
    ASSERT_EQ(rig.pacer.Submit(frames.data(), frames.size(), 1000us), FramePacer::SubmitResult::Taken);
    ASSERT_TRUE(rig.WaitHeld());
    // Handed over at 1 ms, due to leave by 4.5 ms; taken at 4 ms.
    ASSERT_EQ(rig.pacer.Submit(frames.data(), frames.size(), 1000us, 0us, rig.start + 4500us),
              FramePacer::SubmitResult::Taken);
    rig.Release();
    ASSERT_TRUE(rig.pacer.WaitIdle(5000ms));
    EXPECT_EQ(rig.pacer.LateTakes(), 1u);
    EXPECT_EQ(rig.pacer.TakeLongestTakeDelay(), 3000us);
    EXPECT_EQ(rig.pacer.TakeLongestTakeDelay(), 0us) << "read once per line";
    EXPECT_EQ(rig.Times(), (std::vector<Micros>{0us, 1000us, 4000us})) << "the frame after 4.5 ms dropped";
    EXPECT_EQ(rig.pacer.DroppedFrames(), 1u);
}

} // namespace
