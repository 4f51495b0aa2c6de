#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "foundation/Timer.h"

namespace Corvane {

// The periodic timer on a POSIX thread and the steady clock. The timer
// thread asks for real-time scheduling (SCHED_FIFO, priority 1) for itself;
// without it the timer runs at normal priority.
class TimerLinux : public Timer {
public:
    explicit TimerLinux(std::function<void()> callback);
    ~TimerLinux() override;

    // Starts the timer thread. Throws std::logic_error while the thread of an
    // earlier Start still exists and std::invalid_argument for an empty callback.
    void Start() override;
    // Asks the loop to end and waits for the thread; the loop notices the
    // request before its next wait. Returns at once on a timer never started.
    void Stop() override;

    // When the next cycle is due. BusyWaitTimeSlot: the next boundary of the
    // period's time slots on the steady clock after `now`; every other
    // precision: one period after `previous` (a late cycle delays all later
    // ones).
    static Clock::time_point NextDeadline(TimerPrecision precision, std::int64_t periodNs, Clock::time_point now,
                                          Clock::time_point previous);

private:
    void Run();

    std::atomic<bool> m_StopRequest{false};
    std::thread m_Thread;
};

} // namespace Corvane
