#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "foundation/Timer.h"

namespace Corvane {

// The periodic timer on a POSIX thread and the steady clock (CLOCK_MONOTONIC).
// The timer thread asks for real-time scheduling (SCHED_FIFO, priority 1) for
// itself; without it the timer runs at normal priority.
//
// Every mode waits for an absolute deadline, so waking late in one cycle
// does not shift the later ones. Simulation sleeps until the deadline; the
// other modes sleep until SPIN_MARGIN before it and spin, yielding, for the
// rest.
class TimerLinux : public Timer {
public:
    // The stretch before a deadline that the spinning modes spin instead of
    // sleeping. A wake-up from sleep at SCHED_FIFO priority 1 came 40-80 us
    // late at the median, so with this margin most cycles start within a
    // microsecond of their deadline; the spinning costs at most 2.5 % of a
    // core at a 4 ms period, 10 % at 1 ms.
    static constexpr std::chrono::nanoseconds SPIN_MARGIN{100'000};

    explicit TimerLinux(std::function<void()> callback);
    // Stops the timer. From inside its own callback the thread is let go and
    // ends as soon as the callback returns, without touching this object.
    ~TimerLinux() override;

    // Starts the timer thread with a copy of the callback. Throws
    // std::logic_error while the thread of an earlier Start still exists and
    // std::invalid_argument for an empty callback.
    void Start() override;
    // Asks the loop to end and waits for the thread; the loop notices the
    // request before its next wait. Returns at once on a timer never started,
    // and without waiting when called from the callback.
    void Stop() override;

    // The deadline of the next cycle.
    struct Deadline {
        Clock::time_point at;
        // The cycle was due before `now`: it runs at once and later cycles
        // count from now (there is no catching up).
        bool overrun = false;
    };
    // BusyWaitTimeSlot: the next boundary of the period's time slots on the
    // steady clock after `now`; an overrun when a slot was skipped. Every
    // other precision: one period after `previous` (the previous deadline),
    // or `now` when that has passed.
    static Deadline NextDeadline(TimerPrecision precision, std::int64_t periodNs, Clock::time_point now,
                                 Clock::time_point previous);

private:
    // What the timer thread shares with its owner. The thread holds it too,
    // so it outlives a timer released from its own callback.
    struct Loop {
        explicit Loop(std::function<void()> cb) : callback(std::move(cb)) {}
        std::function<void()> const callback;
        // Set by Start once the thread object is stored, so that the thread
        // may use it (to let itself go when released from its callback).
        std::atomic<bool> started{false};
        std::atomic<bool> stopRequest{false};
        // The timer object is gone: the thread must not touch it again.
        std::atomic<bool> released{false};
    };

    void Run(std::shared_ptr<Loop> loop);

    std::shared_ptr<Loop> m_Loop;
    std::thread m_Thread;
};

} // namespace Corvane
