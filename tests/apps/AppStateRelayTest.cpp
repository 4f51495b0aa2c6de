#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "apps/AppStateRelay.h"
#include "support/WaitUntil.h"

using namespace Corvane;
using Corvane::Test::WaitUntil;
using namespace std::chrono_literals;

namespace {

using Relay = Apps::AppStateRelay;
using Clock = Relay::Clock;

constexpr std::chrono::microseconds CYCLE{10000};

// A control cycle on a clock of its own: state n is published at
// n * CYCLE + its offset. The clock moves on a microsecond at each reading
// and jumps to the end of each sleep, so the relay's thread runs through the
// schedule without waiting; every sleep is kept.
class FakeCycle {
public:
    explicit FakeCycle(std::vector<std::chrono::microseconds> offsets) : m_Offsets(std::move(offsets)) {}

    Relay::Timing Timing()
    {
        return {[this] { return Now(); }, [this](Clock::time_point until) { Sleep(until); }};
    }
    Relay::Schedule Read()
    {
        std::lock_guard lock(m_Mutex);
        ++m_Reads;
        return {m_Count, m_Count > 0 ? PublishedAt(m_Count) : Clock::time_point{}, CYCLE};
    }
    // When state n is (was) published.
    Clock::time_point PublishedAt(std::uint64_t n) const
    {
        std::chrono::microseconds const offset = n < m_Offsets.size() ? m_Offsets[n] : 0us;
        return Clock::time_point{} + 1s + static_cast<std::int64_t>(n) * CYCLE + offset;
    }
    // The time now, without moving the clock.
    Clock::time_point Peek()
    {
        std::lock_guard lock(m_Mutex);
        return m_Now;
    }
    std::vector<Clock::time_point> Sleeps()
    {
        std::lock_guard lock(m_Mutex);
        return m_Sleeps;
    }
    int Reads()
    {
        std::lock_guard lock(m_Mutex);
        return m_Reads;
    }

private:
    Clock::time_point Now()
    {
        std::lock_guard lock(m_Mutex);
        Advance(m_Now + 1us);
        return m_Now;
    }
    void Sleep(Clock::time_point until)
    {
        std::lock_guard lock(m_Mutex);
        m_Sleeps.push_back(until);
        Advance(std::max(m_Now, until));
    }
    void Advance(Clock::time_point to)
    {
        m_Now = to;
        while (PublishedAt(m_Count + 1) <= m_Now) {
            ++m_Count;
        }
    }

    std::vector<std::chrono::microseconds> const m_Offsets;
    std::mutex m_Mutex;
    Clock::time_point m_Now = Clock::time_point{} + 1s + CYCLE / 2;
    std::uint64_t m_Count = 0;
    std::vector<Clock::time_point> m_Sleeps;
    int m_Reads = 0;
};

// Keeps each count it is told and the cycle's clock then.
struct Told final : Relay::Client {
    explicit Told(FakeCycle& cycle) : cycle(cycle) {}
    void OnPublished(std::uint64_t count) override
    {
        std::lock_guard lock(mutex);
        counts.push_back(count);
        times.push_back(cycle.Peek());
    }
    std::size_t Size()
    {
        std::lock_guard lock(mutex);
        return counts.size();
    }
    FakeCycle& cycle;
    std::mutex mutex;
    std::vector<std::uint64_t> counts;
    std::vector<Clock::time_point> times;
};

// The relay sleeps until the next state is due on the cycle's grid and
// watches the count from just before it: each state is told microseconds
// after it is published, with one sleep per state, also when the cycle
// publishes a little early or late. A late state does not make the relay
// late for the next one, which the cycle publishes on its grid. A state
// later than the watch is told at one of the relay's looks soon after
// (every LATE_LOOK for CLOSE_LOOKS, so within LATE_LOOK when it is no later
// than that; less often after).
TEST(AppStateRelayTest, TellsEachStateAsItIsPublishedFromTheCyclesTimeStamps)
{
    struct Case {
        std::chrono::microseconds offset; // of the state's publication
        std::chrono::microseconds within; // told that long after it, at most
    };
    std::vector<Case> const cases{
        {0us, CYCLE},                // the first: the relay does not know the phase yet
        {0us, 10us},   {700us, 10us}, // on time; late within the watch (a tenth of the period)
        {0us, 10us},                 // back on the grid after a late one
        {0us, 10us},   {1300us, Relay::LATE_LOOK}, // later than the watch: at one of the close looks
        {0us, 10us},                 // the one after, on the grid
        {2500us, 1000us},            // later than the close looks: at a look soon after
        {0us, 10us},
        {-100us, 60us},              // earlier than the grid: told as the relay wakes
        {-100us, 10us},              // the grid moved there
    };
    std::vector<std::chrono::microseconds> offsets{0us};
    for (Case const& c : cases) {
        offsets.push_back(c.offset);
    }
    FakeCycle cycle(offsets);
    Relay relay([&cycle] { return cycle.Read(); }, cycle.Timing());
    Told told(cycle);
    relay.Attach(&told);
    ASSERT_TRUE(WaitUntil([&] { return told.Size() >= cases.size(); }));
    relay.Detach(&told);

    std::lock_guard lock(told.mutex);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::uint64_t const n = i + 1;
        ASSERT_EQ(told.counts[i], n) << "each state is told once, in order";
        auto const delay = told.times[i] - cycle.PublishedAt(n);
        EXPECT_GE(delay, 0us) << "state " << n;
        EXPECT_LE(delay, cases[i].within) << "state " << n;
    }
    // One sleep per state, to the grid's next point less the lead, the grid
    // at the state told before it: its time stamp, or for a late one the
    // grid's point before it; the late ones cost more looks: three
    // LATE_LOOK apart for 6, and for 8 ten of them and two at twice the
    // interval each.
    std::vector<Clock::time_point> const sleeps = cycle.Sleeps();
    ASSERT_GE(sleeps.size(), cases.size() + 1);
    struct Sleep {
        std::size_t index;
        std::uint64_t after; // the state told before it
        std::chrono::microseconds late; // how late it was for the grid
    };
    for (Sleep const sleep : {Sleep{1, 1, 0us}, Sleep{3, 3, 700us}, Sleep{4, 4, 0us}, Sleep{9, 6, 1300us},
                              Sleep{10, 7, 0us}, Sleep{23, 8, 2500us}, Sleep{24, 9, 0us}, Sleep{25, 10, 0us}}) {
        EXPECT_EQ(sleeps[sleep.index], cycle.PublishedAt(sleep.after) - sleep.late + CYCLE - Relay::LEAD)
            << sleep.index;
    }
}

// The watch is a tenth of the period, never shorter than SPIN (a fast
// cycle) nor longer than LONGEST_SPIN (a slow one): what the relay spends
// on a late publisher is bounded in each period.
TEST(AppStateRelayTest, TheWatchIsATenthOfThePeriodWithinItsBounds)
{
    struct Case {
        std::chrono::microseconds period;
        std::chrono::microseconds watch;
    };
    for (Case const c : {Case{1000us, Relay::SPIN}, Case{4000us, 400us}, Case{10000us, 1000us},
                         Case{100000us, Relay::LONGEST_SPIN}}) {
        EXPECT_EQ(Relay::Watch(c.period), c.watch) << c.period.count();
    }
}

// No wake-ups while nothing is attached: none before the first client, and
// none once the last one left (after the watch under way ends).
TEST(AppStateRelayTest, SleepsWithoutWakingWhileNoClientIsAttached)
{
    FakeCycle cycle({});
    std::atomic<int> realSleeps{0};
    Relay::Timing timing = cycle.Timing();
    Relay::Timing counted{timing.now, [&](Clock::time_point until) {
                              ++realSleeps;
                              // A real pause, so the test can see the relay at rest.
                              std::this_thread::sleep_for(1ms);
                              timing.sleepUntil(until);
                          }};
    Relay relay([&cycle] { return cycle.Read(); }, counted);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(relay.Wakes(), 0U);
    EXPECT_EQ(cycle.Reads(), 0);

    Told told(cycle);
    relay.Attach(&told);
    ASSERT_TRUE(WaitUntil([&] { return told.Size() >= 3; }));
    relay.Detach(&told);
    // The watch under way ends at its next wake (its spin yields the
    // processor, which may take a while on a busy machine).
    ASSERT_TRUE(WaitUntil([&] {
        int const before = cycle.Reads();
        std::this_thread::sleep_for(20ms);
        return cycle.Reads() == before;
    }));
    std::uint64_t const wakes = relay.Wakes();
    int const reads = cycle.Reads();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(relay.Wakes(), wakes);
    EXPECT_EQ(cycle.Reads(), reads);
}

} // namespace
