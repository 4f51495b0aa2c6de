#pragma once

// What a piece of code did on its thread: allocations, lock acquisitions
// (the watched locks left out), futex calls and signals, and the waiting
// acquisitions of the watched locks. Include it, like
// the two counters it reads, in one source file of a test program only.

#include "support/AllocationCounter.h"
#include "support/SyncCallCounter.h"

namespace Corvane::Test {

struct CycleCallCounts {
    long allocations = 0;
    long locks = 0;
    long futexCalls = 0;
    long signals = 0;
    // Acquisitions of the watched locks that wait rather than try.
    long watchedWaits = 0;

    bool Any() const
    {
        return allocations != 0 || locks != 0 || futexCalls != 0 || signals != 0 || watchedWaits != 0;
    }
    CycleCallCounts& operator+=(CycleCallCounts const& other)
    {
        allocations += other.allocations;
        locks += other.locks;
        futexCalls += other.futexCalls;
        signals += other.signals;
        watchedWaits += other.watchedWaits;
        return *this;
    }
};

// The counts of what step() did on the calling thread.
template <typename Step> CycleCallCounts CountCalls(Step&& step)
{
    long const lockStart = LockCalls() - WatchedLockCalls();
    long const futexStart = FutexCalls();
    long const signalStart = SignalCalls();
    long const allocationStart = Allocations();
    long const watchedWaitStart = WatchedWaitingLockCalls();
    step();
    CycleCallCounts counts;
    counts.locks = LockCalls() - WatchedLockCalls() - lockStart;
    counts.futexCalls = FutexCalls() - futexStart;
    counts.signals = SignalCalls() - signalStart;
    counts.allocations = Allocations() - allocationStart;
    counts.watchedWaits = WatchedWaitingLockCalls() - watchedWaitStart;
    return counts;
}

} // namespace Corvane::Test
