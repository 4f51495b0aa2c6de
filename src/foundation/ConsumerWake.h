#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace Corvane::Foundation {

// Lets one consumer thread sleep until there is work, with producers that
// never block: a producer that has published work calls Notify, which costs
// one atomic read-modify-write, and makes a system call (one futex wake) only
// when the consumer has announced that it sleeps until woken. A consumer that has just
// had work may Linger instead: a timed sleep producers do not interrupt, so
// that a steady stream of work is taken in batches without a wake-up per item.
//
// A producer that must not make a system call at all (the control cycle)
// calls Mark instead of Notify: one atomic store. A thread that is awake
// anyway (the main loop's pass) then calls WakeIfMarked, which wakes a
// sleeping consumer on the producer's behalf; a consumer that is awake or
// lingering takes the work at its next look without it. NotifyOrMark picks
// Mark on the control cycle's thread and Notify elsewhere.
//
// Kick is for threads other than the producers (flush, stop, reconfigure):
// it always ends the consumer's sleep, a Linger as well, and the next wait
// returns at once if the consumer was not asleep at that moment.
//
// `hasWork` is the consumer's own look at its queue; it is called after the
// consumer has announced its sleep, so work published before a Notify that
// found the consumer awake is never missed.
class ConsumerWake {
public:
    // Producer side, any thread, lock-free and wait-free.
    void Notify();
    // Producer side without a system call: the work waits for the
    // consumer's next look or for WakeIfMarked.
    void Mark() { m_Marked.store(true, std::memory_order_release); }
    // Mark on the control cycle's thread, Notify on any other.
    void NotifyOrMark();
    // Any thread but the consumer (and never the control cycle): wakes a
    // sleeping consumer if work was marked since it last woke. One atomic
    // load when nothing was marked.
    void WakeIfMarked();
    // Work was marked and the consumer has not woken since.
    bool Marked() const { return m_Marked.load(std::memory_order_acquire); }

    // Any thread except the consumer.
    void Kick();

    // Consumer side. Sleeps until Notify or Kick (or `hasWork` is already
    // true); true when woken by Kick or a Kick was pending.
    template <typename HasWork> bool WaitForWork(HasWork&& hasWork)
    {
        return Sleep(ASLEEP, std::chrono::nanoseconds::max(), hasWork);
    }
    // WaitForWork that also ends after `timeout`.
    template <typename HasWork> bool WaitForWork(HasWork&& hasWork, std::chrono::nanoseconds timeout)
    {
        return Sleep(ASLEEP, timeout, hasWork);
    }

    // Sleeps for `duration` or until Kick; producers' Notify does not end
    // it. True when ended by Kick or a Kick was pending.
    bool Linger(std::chrono::nanoseconds duration);

    // How often a producer's Notify made a system call: a measure for tests
    // and benchmarks of how often the consumer had to be woken.
    std::uint64_t Wakes() const { return m_Wakes.load(std::memory_order_relaxed); }

private:
    static constexpr std::uint32_t AWAKE = 0;
    static constexpr std::uint32_t ASLEEP = 1;    // until Notify or Kick
    static constexpr std::uint32_t LINGERING = 2; // until the time passes or Kick

    template <typename HasWork> bool Sleep(std::uint32_t how, std::chrono::nanoseconds duration, HasWork& hasWork)
    {
        // The announcement and Notify's look are read-modify-writes of the
        // one state word, so one of them comes first in its order: either
        // the producer sees the announced sleep, or this exchange reads the
        // producer's later value and so sees the work published before it.
        m_State.exchange(how, std::memory_order_acq_rel);
        bool const kicked = TakeKick();
        if (!kicked && !hasWork()) {
            FutexWait(how, duration);
        }
        m_State.store(AWAKE, std::memory_order_relaxed);
        // Cleared before the consumer looks at its queue: work marked from
        // now on is either seen by that look or marked again for the next.
        // Acquire: a mark taken here brings the work published before it.
        if (m_Marked.load(std::memory_order_relaxed)) {
            m_Marked.exchange(false, std::memory_order_acquire);
        }
        return kicked || TakeKick();
    }

    bool TakeKick();
    void FutexWait(std::uint32_t how, std::chrono::nanoseconds duration);
    void FutexWake();

    std::atomic<std::uint32_t> m_State{AWAKE};
    std::atomic<bool> m_Kicked{false};
    std::atomic<bool> m_Marked{false};
    std::atomic<std::uint64_t> m_Wakes{0};
};

} // namespace Corvane::Foundation
