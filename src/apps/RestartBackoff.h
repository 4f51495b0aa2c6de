#pragma once

#include <chrono>

namespace Corvane::Apps {

// When a dead executable of an app is started again. The delay after a start
// grows with each quick failure (500 ms x 2^n, at most 30 s) and shrinks
// again after runs that lasted; n is bounded. Times come from the caller, so
// the rule is tested without waiting.
class RestartBackoff {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr unsigned MAX_EXPONENT = 6; // 500 ms x 2^6 is past the cap
    static constexpr std::chrono::milliseconds BASE_DELAY{500};
    static constexpr std::chrono::milliseconds MAX_DELAY{30000};
    // A run shorter than this many seconds x 2^n counts as a quick failure.
    static constexpr double HEALTHY_RUN_SECONDS = 5.0;

    unsigned Exponent() const { return m_Exponent; }
    Clock::time_point LastStart() const { return m_LastStart; }
    // 0 while n is 0, else min(500 ms x 2^n, 30 s).
    std::chrono::milliseconds Delay() const;
    // The earliest time a restart is due.
    Clock::time_point Deadline() const { return m_LastStart + Delay(); }
    // A start may happen now: n is 0 or the delay has passed since the last
    // start.
    bool Due(Clock::time_point now) const;
    // A start is attempted now (a failed start counts): n grows when the run
    // since the last start was quick, shrinks otherwise.
    void Started(Clock::time_point now);

private:
    unsigned m_Exponent = 0;
    Clock::time_point m_LastStart{};
};

} // namespace Corvane::Apps
