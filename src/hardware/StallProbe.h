#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Corvane::Hardware {

// Measures how long the machine holds a thread back: a thread beside the
// control cycle that does nothing but read the clock, continuously, and
// records every gap between two readings longer than the threshold as a
// stall (its start and length). Asks for SCHED_FIFO at the cycle's priority
// and may be pinned to one processor; where the process may not have
// real-time scheduling it runs at normal priority (RealTime() says which).
// Pinned to the processor of threads at its own level (the cycle, the
// sender), it must yield after every reading: threads of one FIFO level do
// not preempt each other, so a probe that never yields would hold them off
// the processor; yielding, it hands the processor to them whenever they are
// ready and sees a stall only when the processor runs neither them nor it.
// A measurement tool: never part of the controller's cycle.
class StallProbe {
public:
    using Clock = std::chrono::steady_clock;

    struct Stall {
        Clock::time_point start;
        std::chrono::nanoseconds length{0};
    };

    // One reading after `previous`: a stall when the gap exceeds
    // `threshold` (pure: the probe's whole judgement).
    static bool IsStall(Clock::time_point previous, Clock::time_point now, std::chrono::nanoseconds threshold)
    {
        return now - previous > threshold;
    }

    // `cpu` < 0: not pinned. `yieldEachReading`: yield after every reading
    // (for a probe sharing its processor with threads of its level). Keeps
    // at most `keep` stalls (the count and the longest go on beyond them).
    StallProbe(std::chrono::nanoseconds threshold, int cpu, bool yieldEachReading = false,
               std::size_t keep = 100000);
    ~StallProbe();
    StallProbe(StallProbe const&) = delete;
    StallProbe& operator=(StallProbe const&) = delete;

    void Start();
    void Stop();
    bool RealTime() const { return m_RealTime.load(); }
    int Cpu() const { return m_Cpu; }
    std::uint64_t Count() const { return m_Count.load(); }
    std::chrono::nanoseconds Longest() const { return std::chrono::nanoseconds(m_Longest.load()); }
    // The stalls kept so far (after Stop, all of them).
    std::vector<Stall> Stalls() const;
    // Whether a kept stall overlaps [from, to].
    bool Overlaps(Clock::time_point from, Clock::time_point to) const;

private:
    void Run();

    std::chrono::nanoseconds const m_Threshold;
    int const m_Cpu;
    bool const m_Yield;
    std::size_t const m_Keep;
    std::atomic<bool> m_Stop{false};
    std::atomic<bool> m_RealTime{false};
    std::atomic<std::uint64_t> m_Count{0};
    std::atomic<std::int64_t> m_Longest{0};
    mutable std::mutex m_Lock;
    std::vector<Stall> m_Stalls;
    std::thread m_Thread;
};

} // namespace Corvane::Hardware
