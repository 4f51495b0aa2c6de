#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "apps/StateLookSchedule.h"

// The state feed's looks against a publisher simulated on a clock of its
// own: one state per period on absolute deadlines, each late by its
// cycle's run time (a jitter), as the control cycle publishes.

namespace Corvane::Apps {
namespace {

using namespace std::chrono_literals;
using Clock = StateLookSchedule::Clock;

struct LookRecord {
    std::vector<Clock::duration> delays; // publication to the look that found it, of each state found
    std::vector<Clock::time_point> looks;
};

// State k published at k * period + offset + shift(k), for k from 1 to
// `periods` while `publishes(k)`.
template <typename Shift, typename Publishes>
std::vector<Clock::time_point> PublicationTimes(std::chrono::nanoseconds period, Clock::duration offset, Shift shift,
                                            int periods, Publishes publishes)
{
    std::vector<Clock::time_point> at;
    for (int k = 1; k <= periods; ++k) {
        if (publishes(k)) {
            at.push_back(Clock::time_point{} + k * period + offset + shift(k));
        }
    }
    return at;
}

bool EveryCycle(int) { return true; }

// Looks as the schedule says, each `wake` late (the feed's own wake-up),
// from 0 to two periods after `periods` periods.
LookRecord SimulateLooks(std::chrono::nanoseconds period, std::vector<Clock::time_point> const& publications, int periods,
             Clock::duration wake = 0ns)
{
    StateLookSchedule schedule(period, Clock::time_point{});
    LookRecord run;
    std::size_t found = 0;
    Clock::time_point const end = Clock::time_point{} + (periods + 2) * period;
    while (schedule.Next() + wake < end) {
        Clock::time_point const at = schedule.Next() + wake;
        run.looks.push_back(at);
        auto const published = static_cast<std::size_t>(
            std::upper_bound(publications.begin(), publications.end(), at) - publications.begin());
        for (std::size_t n = found; n < published; ++n) {
            run.delays.push_back(at - publications[n]);
        }
        schedule.Looked(at, published - found);
        found = published;
    }
    return run;
}

// The delay of the given share of the states from the `from`th on.
Clock::duration DelayQuantile(std::vector<Clock::duration> delays, std::size_t from, double share)
{
    delays.erase(delays.begin(), delays.begin() + static_cast<std::ptrdiff_t>(std::min(from, delays.size())));
    std::sort(delays.begin(), delays.end());
    return delays.empty() ? Clock::duration::max()
                          : delays[static_cast<std::size_t>(share * static_cast<double>(delays.size() - 1))];
}

// Once it has found the phase (a few periods), the feed takes nearly every
// state within two steps of its publication (a feed looking once per period
// takes them up to a period late), with a few looks per period, whatever
// the cycle's phase and run time and the feed's own wake-up delay.
TEST(StateLookScheduleTest, FindsEachStateWithinAFewStepsOfItsPublication)
{
    struct Case {
        std::string name;
        std::chrono::nanoseconds period;
        Clock::duration offset;
        Clock::duration jitter; // each cycle's run time varies by up to this
        Clock::duration wake;
    };
    for (Case const& c : {
             Case{"10 ms, steady", 10ms, 3'700us, 0us, 0us},
             Case{"10 ms, run time varying by a step", 10ms, 9'900us, 150us, 60us},
             Case{"4 ms, varying by two steps", 4ms, 500us, 120us, 80us},
             Case{"1 ms, steady", 1ms, 200us, 0us, 20us},
         }) {
        SCOPED_TRACE(c.name);
        // A deterministic spread of run times over 0..jitter.
        auto const jitter = [&](int k) { return c.jitter * ((k * 37) % 11) / 10; };
        constexpr int PERIODS = 1000;
        LookRecord const run = SimulateLooks(c.period, PublicationTimes(c.period, c.offset, jitter, PERIODS, EveryCycle), PERIODS, c.wake);
        ASSERT_EQ(run.delays.size(), std::size_t{PERIODS}) << "every state found once";
        auto const step = StateLookSchedule(c.period, Clock::time_point{}).Step();
        EXPECT_LE(DelayQuantile(run.delays, 10, 0.99), 2 * step + c.wake + c.jitter / 2);
        EXPECT_LT(DelayQuantile(run.delays, 10, 1.0), c.period / 2);
        EXPECT_LE(run.looks.size(), std::size_t{5 * PERIODS}) << "looks per period";
    }
}

// The publisher's phase moves at once (its timer counted on from a late
// cycle): the feed finds the new phase within a few periods.
TEST(StateLookScheduleTest, FollowsAPublisherWhosePhaseMoves)
{
    constexpr std::chrono::nanoseconds PERIOD = 10ms;
    for (Clock::duration const shift : {Clock::duration(3ms), Clock::duration(-4ms), Clock::duration(6'500us)}) {
        SCOPED_TRACE(std::to_string(shift.count()) + " ns");
        auto const jitter = [&](int k) { return k > 100 ? shift : Clock::duration(0ns); };
        LookRecord const run = SimulateLooks(PERIOD, PublicationTimes(PERIOD, 2ms, jitter, 300, EveryCycle), 300);
        ASSERT_GE(run.delays.size(), 290U);
        auto const step = StateLookSchedule(PERIOD, Clock::time_point{}).Step();
        EXPECT_LE(DelayQuantile(run.delays, 110, 1.0), 2 * step);
    }
}

// While nothing is published the feed looks once per period (after one
// window that looked for the missing state); when states come again it
// finds their phase and takes each one promptly again.
TEST(StateLookScheduleTest, LooksOncePerPeriodWhileNothingIsPublished)
{
    constexpr std::chrono::nanoseconds PERIOD = 10ms;
    auto const none = [](int) { return Clock::duration(0ns); };
    auto const step = StateLookSchedule(PERIOD, Clock::time_point{}).Step();
    LookRecord const paused =
        SimulateLooks(PERIOD, PublicationTimes(PERIOD, 1ms, none, 300, [](int k) { return k <= 100 || k > 200; }), 300);
    // The periods without a state cost one window and a look each.
    auto const silent = std::count_if(paused.looks.begin(), paused.looks.end(), [&](Clock::time_point at) {
        return at >= Clock::time_point{} + 101 * PERIOD && at < Clock::time_point{} + 200 * PERIOD;
    });
    EXPECT_LE(silent, 99 + PERIOD / step + 2);
    ASSERT_EQ(paused.delays.size(), 200U);
    EXPECT_LE(DelayQuantile(paused.delays, 105, 1.0), 2 * step);
}

} // namespace
} // namespace Corvane::Apps
