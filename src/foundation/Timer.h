#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>

namespace Corvane {

// A periodic timer: a thread of its own calls the callback once per period.
// The owner sets period and precision directly (also while the timer runs;
// they take effect from the next cycle) and reads the cycle statistics
// directly; every field shared with the timer thread is atomic.
class Timer {
public:
    using Clock = std::chrono::steady_clock;

    // How the timer waits for the next period. The spinning modes sleep for
    // most of the wait and spin, yielding, only for its last stretch; any
    // other value waits as Normal.
    enum TimerPrecision : int {
        Simulation = 0,       // sleeps until one period after the previous deadline
        Normal = 1,           // spins, yielding the processor, until one period after the previous deadline
        BusyWait = 2,         // the same as Normal
        BusyWaitTimeSlot = 3, // spins, yielding, until the next multiple of the period on the steady clock
    };

    // Number of cycle intervals in one statistics window.
    static constexpr int STATISTICS_WINDOW = 50;

    // A TimerLinux calling `callback`; not started yet.
    static std::shared_ptr<Timer> Create(std::function<void()> callback);

    // "Simulation", "Normal", "BusyWait", "BusyWaitTimeSlot"; "unknown" for any other value.
    static std::string_view TimerPrecisionToString(TimerPrecision precision);

    virtual ~Timer() = default;
    virtual void Start() = 0;
    virtual void Stop() = 0;

    // Called by the timer loop after every callback. The first call only
    // starts the measurement; every 50 intervals after that the figures of
    // the window are published.
    void CalculateCycleStatistics();
    // The same with the time of the call given.
    void CalculateCycleStatistics(Clock::time_point now);

    Timer(Timer const&) = delete;
    Timer& operator=(Timer const&) = delete;

    std::function<void()> m_Callback;
    std::atomic<std::int64_t> m_Period{200'000'000}; // nanoseconds
    std::atomic<TimerPrecision> m_Precision{Normal};

    // Published figures of the last completed statistics window.
    std::atomic<float> m_Frequency{0.0F};             // cycles per second
    std::atomic<std::int64_t> m_AverageCycleTime{0};  // nanoseconds
    std::atomic<std::int64_t> m_LongestCycleTime{0};  // nanoseconds
    std::atomic<std::int64_t> m_ShortestCycleTime{0}; // nanoseconds
    // Cycles whose deadline had passed before the timer came to wait for it
    // (the previous callback and its wake-up took longer than the period).
    // Such a cycle runs at once (BusyWaitTimeSlot: in the next slot) and the
    // later ones count from it; missed cycles are not caught up.
    std::atomic<std::uint64_t> m_Overruns{0};

    // The current window; used by the timer thread only.
    bool m_StatisticsStarted = false;
    Clock::time_point m_PreviousCall{};
    Clock::time_point m_WindowStart{};
    std::int64_t m_LongestSoFar = 0;
    std::int64_t m_ShortestSoFar = std::numeric_limits<std::int64_t>::max();
    int m_CallsInWindow = 0;

protected:
    explicit Timer(std::function<void()> callback);
};

// Busy waits for short pauses: read the steady clock again and again, never
// sleeping or yielding, until at least the given time has passed.
void waitMillisBusy(unsigned ms);
void waitMicrosBusy(unsigned us);

} // namespace Corvane
