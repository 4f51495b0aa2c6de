#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace Corvane::Apps {

// When the state feed looks for a newly published state. The publisher (the
// control cycle) wakes nobody, but it publishes once per period on absolute
// deadlines, so the moment of the next state is known from the looks
// before: the feed looks in a window around that moment, one look per step,
// and finds a state at most a step after it was published, with a few
// looks per period.
//
// - A look that finds one new state right after a look that found none
//   brackets its publication. The next window opens one period after the
//   look that found none, less one step (for a state a little early), and
//   looks every step until it finds the next state.
// - A window whose first look finds a state (or a look that finds several)
//   cannot tell how early it came: the next window opens earlier by a lead
//   that doubles each time (up to half a period) until a look brackets the
//   publication again, which drops the lead.
// - A window that finds nothing (the publisher stopped) gives way to one
//   look per period; the state that ends that brackets the next window.
//
// Pure: the caller looks at its clock and reports each look.
class StateLookSchedule {
public:
    using Clock = std::chrono::steady_clock;

    // The step is the period / STEP_DIVISOR, within MIN_STEP..MAX_STEP.
    static constexpr int STEP_DIVISOR = 64;
    static constexpr std::chrono::nanoseconds MIN_STEP{50'000};
    static constexpr std::chrono::nanoseconds MAX_STEP{250'000};

    // First look one period after `now`.
    StateLookSchedule(std::chrono::nanoseconds period, Clock::time_point now);

    // When to look next.
    Clock::time_point Next() const { return m_Next; }
    std::chrono::nanoseconds Step() const { return m_Step; }
    // A look at `at` found `fresh` states published since the look before.
    void Looked(Clock::time_point at, std::uint64_t fresh);
    // Forgets what the looks taught (the feed did not look for a while):
    // one look per period from `now` on until a state is found.
    void Restart(Clock::time_point now);

private:
    std::chrono::nanoseconds const m_Period;
    std::chrono::nanoseconds const m_Step;
    Clock::time_point m_Next;
    // Looking every step until the window ends; else once per period.
    bool m_InWindow = false;
    Clock::time_point m_WindowEnd;
    // The last look that found nothing since a state was found.
    std::optional<Clock::time_point> m_Miss;
    std::chrono::nanoseconds m_Lead{0};
};

} // namespace Corvane::Apps
