/*
 * Runs one thread that reads a steady clock in a tight loop and takes an overlong gap between two
 * readings as time it was held back. Start launches the thread, Stop ends and joins it, and a
 * later Start goes on adding to the same totals. The totals are atomics, while the list of stalls
 * is shared under a lock.
 */
#include "hardware/StallProbe.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>

namespace Corvane::Hardware {

StallProbe::StallProbe(std::chrono::nanoseconds threshold, int cpu, bool yieldEachReading, std::size_t keep)
    : m_Threshold(threshold), m_Cpu(cpu), m_Yield(yieldEachReading), m_Keep(keep)
{
    // Up to 4096 stalls are recorded without reallocating, which would otherwise lengthen the gap
    // measured next.
    m_Stalls.reserve(std::min<std::size_t>(keep, 4096));
}

StallProbe::~StallProbe() { Stop(); }

void StallProbe::Start()
{
    if (!m_Thread.joinable()) {
        m_Stop = false;
        m_Thread = std::thread([this] { Run(); });
    }
}

void StallProbe::Stop()
{
    m_Stop = true;
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
}

std::vector<StallProbe::Stall> StallProbe::Stalls() const
{
    std::lock_guard<std::mutex> const lock(m_Lock);
    return m_Stalls;
}

bool StallProbe::Overlaps(Clock::time_point from, Clock::time_point to) const
{
    std::lock_guard<std::mutex> const lock(m_Lock);
    // Both ends count: a stall from 10 to 15 ms overlaps a window of 15 to 20 ms.
    return std::any_of(m_Stalls.begin(), m_Stalls.end(),
                       [&](Stall const& s) { return s.start <= to && s.start + s.length >= from; });
}

void StallProbe::Run()
{
    if (m_Cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(m_Cpu, &set);
        pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
    }
    sched_param param{};
    param.sched_priority = 1;
    // A refusal is only noted; the loop then runs at the priority it already has.
    m_RealTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    Clock::time_point previous = Clock::now();
    while (!m_Stop.load(std::memory_order_relaxed)) {
        Clock::time_point const now = Clock::now();
        if (IsStall(previous, now, m_Threshold)) {
            std::int64_t const length = (now - previous).count();
            m_Count.fetch_add(1, std::memory_order_relaxed);
            // A plain compare and store is enough, since the probe thread is the only writer.
            if (length > m_Longest.load(std::memory_order_relaxed)) {
                m_Longest.store(length, std::memory_order_relaxed);
            }
            std::lock_guard<std::mutex> const lock(m_Lock);
            if (m_Stalls.size() < m_Keep) {
                m_Stalls.push_back({previous, now - previous});
            }
        }
        previous = now;
        // The gap to the next reading includes the turn of the threads this
        // yields to (short: the cycle's and the sender's work) and anything
        // that holds the processor meanwhile.
        if (m_Yield) {
            sched_yield();
        }
    }
}

} // namespace Corvane::Hardware
