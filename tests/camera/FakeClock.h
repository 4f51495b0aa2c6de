#pragma once

#include <atomic>
#include <chrono>
#include <functional>

namespace Corvane::Test {

// A steady-clock time that moves only when told to; safe to read and
// advance from several threads.
class FakeClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Far from the clock's epoch, as a real steady clock is after boot.
    explicit FakeClock(std::chrono::nanoseconds start = std::chrono::hours(1)) : m_Now(start.count()) {}

    TimePoint Now() const { return TimePoint(std::chrono::nanoseconds(m_Now.load())); }
    void Advance(std::chrono::nanoseconds step) { m_Now.fetch_add(step.count()); }
    std::function<TimePoint()> Function()
    {
        return [this] { return Now(); };
    }

private:
    std::atomic<long long> m_Now;
};

} // namespace Corvane::Test
