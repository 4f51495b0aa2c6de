#include "foundation/TimerLinux.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <ctime>
#include <stdexcept>
#include <utility>

#include "foundation/Log.h"

namespace Corvane {

TimerLinux::TimerLinux(std::function<void()> callback) : Timer(std::move(callback)) {}

TimerLinux::~TimerLinux()
{
    if (m_Thread.joinable() && m_Thread.get_id() == std::this_thread::get_id()) {
        // Released from inside the callback: the thread cannot wait for
        // itself. It sees the flag when the callback returns and ends.
        m_Loop->released.store(true, std::memory_order_release);
        m_Loop->stopRequest = true;
        m_Thread.detach();
    } else {
        Stop();
    }
    m_Callback = nullptr;
}

void TimerLinux::Start()
{
    if (m_Thread.joinable()) {
        throw std::logic_error("Timer already started");
    }
    if (!m_Callback) {
        throw std::invalid_argument("Timer started without a callback");
    }
    Log::instance().addInternal(Logging::INFO, "Starting timer with precision mode \"%s\"",
                                TimerPrecisionToString(m_Precision.load()));
    auto const loop = std::make_shared<Loop>(m_Callback);
    m_Loop = loop;
    m_Thread = std::thread(&TimerLinux::Run, this, loop);
    // Once the thread runs on, it may release this timer: only the local copy
    // of the loop is used from here on.
    loop->started.store(true, std::memory_order_release);
    loop->started.notify_one();
}

void TimerLinux::Stop()
{
    if (!m_Loop) {
        return;
    }
    m_Loop->stopRequest = true;
    if (!m_Thread.joinable() || m_Thread.get_id() == std::this_thread::get_id()) {
        // Not running, or Stop from inside the callback: the loop ends after it returns.
        return;
    }
    m_Thread.join();
}

TimerLinux::Deadline TimerLinux::NextDeadline(TimerPrecision precision, std::int64_t periodNs, Clock::time_point now,
                                              Clock::time_point previous)
{
    auto const period = std::chrono::nanoseconds(periodNs);
    if (precision == BusyWaitTimeSlot) {
        std::int64_t const periodUs = periodNs / 1000;
        if (periodUs <= 0) {
            // No time slots below one microsecond.
            return {now + period, false};
        }
        std::int64_t const nowUs =
            std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
        Clock::time_point const at = now + period - std::chrono::microseconds(nowUs % periodUs);
        // The slot after the previous one was skipped.
        return {at, at > previous + period + period / 2};
    }
    Clock::time_point const at = previous + period;
    if (at < now) {
        return {now, periodNs > 0};
    }
    return {at, false};
}

namespace {

void SetRealTimePriority()
{
    sched_param param{};
    param.sched_priority = 1;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) {
        Log::instance().addInternal(Logging::INFO, "Set real time priority");
    } else {
        Log::instance().addInternal(Logging::ERROR, "Could not set real time priority");
    }
}

// Sleeps until `wakeUp` on CLOCK_MONOTONIC (the clock the steady clock reads
// on Linux), resuming after signals; any other failure ends the sleep early.
void SleepUntil(Timer::Clock::time_point wakeUp)
{
    std::int64_t const ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(wakeUp.time_since_epoch()).count();
    if (ns <= 0) {
        return;
    }
    timespec const at{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

// Waits for `deadline` the way the precision asks: Simulation only sleeps;
// the other modes sleep until shortly before it and spin, yielding the
// processor, for the last stretch, which a sleep would likely overshoot.
void WaitFor(Timer::TimerPrecision precision, Timer::Clock::time_point deadline)
{
    if (precision == Timer::Simulation) {
        SleepUntil(deadline);
        return;
    }
    SleepUntil(deadline - TimerLinux::SPIN_MARGIN);
    while (Timer::Clock::now() < deadline) {
        sched_yield();
    }
}

} // namespace

void TimerLinux::Run(std::shared_ptr<Loop> loop)
{
    loop->started.wait(false, std::memory_order_acquire);
    // Named, so that tools and tests find the cycle among the threads.
    ::pthread_setname_np(::pthread_self(), "cycle");
    SetRealTimePriority();

    Clock::time_point deadline = Clock::now();
    while (!loop->stopRequest.load(std::memory_order_acquire)) {
        TimerPrecision const precision = m_Precision.load();
        Deadline const next = NextDeadline(precision, m_Period.load(), Clock::now(), deadline);
        if (next.overrun) {
            m_Overruns.fetch_add(1, std::memory_order_relaxed);
        }
        deadline = next.at;
        WaitFor(precision, deadline);

        loop->callback();
        if (loop->released.load(std::memory_order_acquire)) {
            // The callback released the timer: `this` is gone.
            break;
        }
        CalculateCycleStatistics();
    }
    Log::instance().addInternal(Logging::DEBUG, "Stopping the timing loop...");
}

} // namespace Corvane
