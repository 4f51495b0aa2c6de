#pragma once

#include <atomic>
#include <chrono>
#include <functional>

namespace Corvane::Test {

// A steady clock that moves only when told to; starts one hour after the
// epoch so that times before "now" stay positive.
class FakeClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    TimePoint Now() const { return TimePoint{std::chrono::steady_clock::duration{m_Now.load()}}; }
    void Advance(std::chrono::steady_clock::duration step) { m_Now.fetch_add(step.count()); }
    std::function<TimePoint()> Function()
    {
        return [this] { return Now(); };
    }

private:
    std::atomic<std::chrono::steady_clock::rep> m_Now{
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::hours(1)).count()};
};

} // namespace Corvane::Test
