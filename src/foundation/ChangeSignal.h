#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace Corvane::Foundation {

// A counter of changes that threads can wait on, for a real-time thread to
// announce news without ever waiting itself: Notify counts up and wakes the
// waiters with one futex call, which takes no lock a waiter could hold (a
// condition variable's broadcast can wait for its waiters to be scheduled).
class ChangeSignal {
public:
    // The count of changes so far.
    std::uint32_t Current() const { return m_Count.load(std::memory_order_acquire); }

    // Counts a change and wakes every waiter. Never blocks.
    void Notify();

    // Waits until the count differs from `seen` (a change after the caller
    // read it) or the timeout passes; true for a change.
    bool WaitChange(std::uint32_t seen, std::chrono::nanoseconds timeout) const;

private:
    std::atomic<std::uint32_t> m_Count{0};
};

} // namespace Corvane::Foundation
