/*
 * Provides what timers share: creation, precision names, cycle statistics and busy waits. The
 * statistics measure the intervals between successive calls, gather them in plain fields and copy
 * the figures to the atomics when a window is full. Until the first window completes, the atomics
 * keep their initial values.
 */
#include "foundation/Timer.h"

#include <utility>

#include "foundation/TimerLinux.h"

namespace Corvane {

Timer::Timer(std::function<void()> callback) : m_Callback(std::move(callback)) {}

std::shared_ptr<Timer> Timer::Create(std::function<void()> callback)
{
    return std::make_shared<TimerLinux>(std::move(callback));
}

std::string_view Timer::TimerPrecisionToString(TimerPrecision precision)
{
    switch (precision) {
    case Simulation:
        return "Simulation";
    case Normal:
        return "Normal";
    case BusyWait:
        return "BusyWait";
    case BusyWaitTimeSlot:
        return "BusyWaitTimeSlot";
    }
    return "unknown";
}

void Timer::CalculateCycleStatistics() { CalculateCycleStatistics(Clock::now()); }

void Timer::CalculateCycleStatistics(Clock::time_point now)
{
    if (!m_StatisticsStarted) {
        // There is no interval before the first call: only start measuring.
        m_PreviousCall = now;
        m_WindowStart = now;
        m_LongestSoFar = 0;
        // Starting from the largest value lets the first interval become the shortest so far.
        m_ShortestSoFar = std::numeric_limits<std::int64_t>::max();
        m_CallsInWindow = 0;
        m_StatisticsStarted = true;
        return;
    }

    std::int64_t const cycle = std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_PreviousCall).count();
    m_PreviousCall = now;
    if (cycle > m_LongestSoFar) {
        m_LongestSoFar = cycle;
    }
    if (cycle < m_ShortestSoFar) {
        m_ShortestSoFar = cycle;
    }

    // The first window takes 51 calls, since the very first only sets the marks; later windows
    // take 50.
    if (++m_CallsInWindow < STATISTICS_WINDOW) {
        return;
    }
    std::int64_t const window = std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_WindowStart).count();
    m_AverageCycleTime = window / STATISTICS_WINDOW;
    // The inner division gives the average cycle in microseconds: a window of 200,000,000 ns
    // averages 4,000 us, which makes 250 cycles per second.
    m_Frequency = static_cast<float>(1'000'000.0 / (static_cast<double>(window) / (STATISTICS_WINDOW * 1000.0)));
    m_LongestCycleTime = m_LongestSoFar;
    m_ShortestCycleTime = m_ShortestSoFar;
    // The call that closes a window also opens the next, so no interval falls between two windows.
    m_WindowStart = now;
    m_LongestSoFar = 0;
    m_ShortestSoFar = std::numeric_limits<std::int64_t>::max();
    m_CallsInWindow = 0;
}

namespace {

void waitNanosBusy(std::int64_t ns)
{
    auto const start = std::chrono::steady_clock::now();
    auto const pause = std::chrono::nanoseconds(ns);
    while (std::chrono::steady_clock::now() - start < pause) {
    }
}

} // namespace

// Widened before multiplying: 5,000 ms is 5,000,000,000 ns, which does not fit in 32 bits.
void waitMillisBusy(unsigned ms) { waitNanosBusy(static_cast<std::int64_t>(ms) * 1'000'000); }

void waitMicrosBusy(unsigned us) { waitNanosBusy(static_cast<std::int64_t>(us) * 1'000); }

} // namespace Corvane
