#pragma once

#include <chrono>

#include "robotmaster/CycleMailbox.h"
#include "robotmaster/RobotMaster.h"
#include "support/RobotMasterProbe.h"

namespace Corvane::Test {

// A test's counted cycles run at a normal priority: on a loaded machine one
// may be held up past the mailbox's stall time. A client whose command waits
// then applies it itself, and the next cycle waits for it on the mailbox's
// work lock, which lends the client the cycle's priority: the one lock a
// cycle takes by design. A cycle begun after such a stall began at least the
// stall time after the one before it, so at least that time lies between the
// start of the cycle before and the end of this one; the clock tells the
// cycles for which it does.
class StallClock {
public:
    explicit StallClock(RobotMaster& master)
        : m_Stall(CycleMailbox::StallTime(RobotMasterProbe(master).CycleTimeMS()))
    {
    }

    // Runs the cycle; whether it may have begun after a stall (the first one
    // may: the cycle before it was not timed).
    template <typename Cycle> bool Run(Cycle&& cycle)
    {
        Clock::time_point const start = Clock::now();
        cycle();
        bool const afterStall = !m_Timed || Clock::now() - m_LastStart >= m_Stall;
        m_Timed = true;
        m_LastStart = start;
        return afterStall;
    }

private:
    using Clock = std::chrono::steady_clock;
    std::chrono::milliseconds const m_Stall;
    bool m_Timed = false;
    Clock::time_point m_LastStart{};
};

} // namespace Corvane::Test
