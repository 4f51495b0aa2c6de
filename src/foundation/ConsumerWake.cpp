#include "foundation/ConsumerWake.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

#include "foundation/CycleThread.h"

namespace Corvane::Foundation {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the futex word is the state itself");

namespace {

std::uint32_t* FutexWord(std::atomic<std::uint32_t>& state) { return reinterpret_cast<std::uint32_t*>(&state); }

} // namespace

void ConsumerWake::Notify()
{
    // A read-modify-write that changes nothing: it pairs with the exchange
    // in Sleep (see there), as a plain load could not.
    if (m_State.fetch_add(0, std::memory_order_acq_rel) != ASLEEP) {
        return;
    }
    // Of several producers only the one that takes the state wakes.
    std::uint32_t expected = ASLEEP;
    if (m_State.compare_exchange_strong(expected, AWAKE, std::memory_order_acq_rel)) {
        m_Wakes.fetch_add(1, std::memory_order_relaxed);
        FutexWake();
    }
}

void ConsumerWake::NotifyOrMark()
{
    if (CycleThread::IsCurrent()) {
        Mark();
    } else {
        Notify();
    }
}

void ConsumerWake::WakeIfMarked()
{
    if (!m_Marked.load(std::memory_order_acquire)) {
        return;
    }
    // Acquire: the work published before the mark is visible to this thread,
    // so Notify's pairing with the consumer's announcement covers it.
    if (m_Marked.exchange(false, std::memory_order_acq_rel)) {
        Notify();
    }
}

void ConsumerWake::Kick()
{
    m_Kicked.store(true, std::memory_order_release);
    if (m_State.exchange(AWAKE, std::memory_order_acq_rel) != AWAKE) {
        FutexWake();
    }
}

bool ConsumerWake::Linger(std::chrono::nanoseconds duration)
{
    auto const noWork = [] { return false; };
    return Sleep(LINGERING, duration, noWork);
}

bool ConsumerWake::TakeKick()
{
    return m_Kicked.load(std::memory_order_relaxed) && m_Kicked.exchange(false, std::memory_order_acquire);
}

void ConsumerWake::FutexWait(std::uint32_t how, std::chrono::nanoseconds duration)
{
    using Clock = std::chrono::steady_clock;
    bool const timed = duration != std::chrono::nanoseconds::max();
    Clock::time_point const end = timed ? Clock::now() + duration : Clock::time_point::max();
    // Sleeps while the state is still the announced one: a wake-up sets it
    // back to AWAKE first, so a wake between the announcement and the wait
    // makes the wait return at once (EAGAIN). Signals and spurious returns
    // go round again.
    while (m_State.load(std::memory_order_relaxed) == how) {
        timespec wait{};
        timespec const* timeout = nullptr;
        if (timed) {
            auto const left = std::chrono::duration_cast<std::chrono::nanoseconds>(end - Clock::now()).count();
            if (left <= 0) {
                return;
            }
            wait = timespec{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
            timeout = &wait;
        }
        syscall(SYS_futex, FutexWord(m_State), FUTEX_WAIT_PRIVATE, how, timeout, nullptr, 0);
    }
}

void ConsumerWake::FutexWake() { syscall(SYS_futex, FutexWord(m_State), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

} // namespace Corvane::Foundation
