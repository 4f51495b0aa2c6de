#pragma once

#include <chrono>
#include <cstddef>

#include "robotmaster/CycleMailbox.h"
#include "robotmaster/RobotMaster.h"
#include "support/CycleCallCounts.h"
#include "support/RobotMasterProbe.h"

namespace Corvane::Test {

// A test's counted cycles run at a normal priority: on a loaded machine one
// may be held up past the mailbox's stall time. A client whose command waits
// then applies it itself, and the next cycle waits for it on the mailbox's
// work lock, which lends the client the cycle's priority: the one lock a
// cycle takes by design. A cycle begun after such a stall began at least the
// stall time after the one before it, so at least that time lies between the
// start of the cycle before and the end of this one; the clock lets the wait
// pass in the cycles for which it does.
//
// Include it, like CycleCallCounts.h, in one source file of a test program.
class StallClock {
public:
    // `workLock`: the work lock's index among the locks the test watches
    // (WatchLocks).
    StallClock(RobotMaster& master, std::size_t workLock)
        : m_Stall(CycleMailbox::StallTime(RobotMasterProbe(master).CycleTimeMS())), m_WorkLock(workLock)
    {
    }

    // What tick() did on this thread (CountCalls), the cycle's waits on the
    // work lock taken out of the watched locks' waits: they count as locks
    // unless the cycle may have begun after a stall (the first one may: the
    // cycle before it was not timed).
    template <typename Tick> CycleCallCounts Count(Tick&& tick)
    {
        long const waitsBefore = WatchedWaitingLockCalls(m_WorkLock);
        Clock::time_point const start = Clock::now();
        CycleCallCounts counts = CountCalls(tick);
        bool const afterStall = !m_Timed || Clock::now() - m_LastStart >= m_Stall;
        m_Timed = true;
        m_LastStart = start;
        long const waited = WatchedWaitingLockCalls(m_WorkLock) - waitsBefore;
        counts.watchedWaits -= waited;
        if (waited != 0 && afterStall) {
            ++m_HeldUp;
        } else {
            counts.locks += waited;
        }
        return counts;
    }
    // The cycles that waited on the work lock after a stall so far.
    int HeldUp() const { return m_HeldUp; }

private:
    using Clock = std::chrono::steady_clock;
    std::chrono::milliseconds const m_Stall;
    std::size_t const m_WorkLock;
    bool m_Timed = false;
    Clock::time_point m_LastStart{};
    int m_HeldUp = 0;
};

} // namespace Corvane::Test
