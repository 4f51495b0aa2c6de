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
    Stop();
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
    m_StopRequest = false;
    m_Thread = std::thread(&TimerLinux::Run, this);
}

void TimerLinux::Stop()
{
    m_StopRequest = true;
    if (!m_Thread.joinable()) {
        return;
    }
    if (m_Thread.get_id() == std::this_thread::get_id()) {
        // Stop from inside the callback: the loop ends after it returns.
        return;
    }
    m_Thread.join();
}

Timer::Clock::time_point TimerLinux::NextDeadline(TimerPrecision precision, std::int64_t periodNs,
                                                  Clock::time_point now, Clock::time_point previous)
{
    auto const period = std::chrono::nanoseconds(periodNs);
    if (precision != BusyWaitTimeSlot) {
        return previous + period;
    }
    std::int64_t const periodUs = periodNs / 1000;
    if (periodUs <= 0) {
        // No time slots below one microsecond.
        return now + period;
    }
    std::int64_t const nowUs = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    return now + period - std::chrono::microseconds(nowUs % periodUs);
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

// Sleeps until `deadline`, resuming after signals; any other failure ends
// the wait early.
void SleepUntil(Timer::Clock::time_point deadline)
{
    auto const now = Timer::Clock::now();
    if (now >= deadline) {
        return;
    }
    auto const remaining = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
    timespec request{};
    request.tv_sec = static_cast<time_t>(remaining / 1'000'000'000);
    request.tv_nsec = static_cast<long>(remaining % 1'000'000'000);
    timespec rest{};
    while (nanosleep(&request, &rest) == -1 && errno == EINTR) {
        request = rest;
    }
}

} // namespace

void TimerLinux::Run()
{
    SetRealTimePriority();

    Clock::time_point previous = Clock::now();
    while (!m_StopRequest.load(std::memory_order_acquire)) {
        std::int64_t const period = m_Period.load();
        TimerPrecision const precision = m_Precision.load();

        Clock::time_point const deadline = NextDeadline(precision, period, Clock::now(), previous);
        if (precision == Simulation) {
            SleepUntil(deadline);
            previous = Clock::now();
        } else {
            Clock::time_point now = Clock::now();
            while (now < deadline) {
                sched_yield();
                now = Clock::now();
            }
            previous = now;
        }

        m_Callback();
        CalculateCycleStatistics();
    }
    Log::instance().addInternal(Logging::DEBUG, "Stopping the timing loop...");
}

} // namespace Corvane
