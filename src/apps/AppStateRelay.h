#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Corvane::Apps {

// Tells the app state streams of each state the control cycle publishes,
// soon after it is published, without the cycle waking anyone: the cycle
// only counts its publications and stamps the time of the latest. One
// thread of the relay sleeps (clock_nanosleep to an absolute time) until
// the next publication is due on the cycle's grid (a period after the
// latest one's point on it; the grid follows the earliest of the recent
// time stamps, as a late publication does not delay the next one), then
// watches the count for a short while (Watch: a tenth of the period,
// between SPIN and LONGEST_SPIN, yielding between its reads); once it
// moves, the clients are told. A publication that does not come within
// that while (its publisher woke late) is looked for again every LATE_LOOK
// for CLOSE_LOOKS, then at twice the interval each time (at most a quarter
// period) until the next one is due; so one up to CLOSE_LOOKS late is told
// within LATE_LOOK, a later one within about as long again as it was late,
// and every one within a period even when the cycle does not publish on
// time.
//
// The thread sleeps on a condition variable, never waking, while no client
// is attached or none of those attached listens (Client::Listening). It asks for real-time scheduling at the control cycle's
// level (SCHED_FIFO, REAL_TIME_PRIORITY; threads of one level do not
// preempt each other, so it never interrupts the cycle); where the process
// may not have it, it runs at normal priority. The log says which, once.
//
// Threads: Attach, Detach, Wakes and Relayed from any thread; a client is
// called on the relay's thread (Listening also on the caller's of Attach and
// Detach), never after Detach returned, and must not call Detach from there
// (Attach is taken). What a client does when told runs on the relay's thread, at
// its priority: it must not wait for long.
class AppStateRelay {
public:
    using Clock = std::chrono::steady_clock;

    // What the relay reads of the publisher, without waiting: how many
    // states were published so far, when the latest was (the time of that
    // count or a later one; the epoch when the publisher does not say) and
    // the period it publishes at.
    struct Schedule {
        std::uint64_t count = 0;
        Clock::time_point at{};
        std::chrono::nanoseconds period{0};
    };
    using ReadSchedule = std::function<Schedule()>;

    // How the relay reads the time and sleeps; the steady clock and
    // clock_nanosleep on CLOCK_MONOTONIC unless a test gives its own (then
    // the relay keeps normal priority).
    struct Timing {
        std::function<Clock::time_point()> now;
        std::function<void(Clock::time_point)> sleepUntil;
    };

    // Told of each new count (states may have been published meanwhile; a
    // count is told once), and of the count at the first wake after it was
    // attached.
    class Client {
    public:
        virtual ~Client() = default;
        virtual void OnPublished(std::uint64_t count) = 0;
        // Whether the client wants to be told now; the relay rests while
        // none of its clients does. One that wants to again calls Attach,
        // which wakes the relay (an Attach of a client that does not want
        // to be told wakes nothing). Read with the relay's lock held.
        virtual bool Listening() const { return true; }
    };

    // The control cycle's level (the lowest real-time one).
    static constexpr int REAL_TIME_PRIORITY = 1;
    // How long the relay watches the count from the time a publication is
    // due, at most: a tenth of the period within these bounds (a publisher
    // woken late by its machine is seen as it publishes, not at a later
    // look, at a cost bounded by the period); it wakes LEAD before that
    // time.
    static constexpr std::chrono::microseconds SPIN{200};
    static constexpr std::chrono::microseconds LONGEST_SPIN{1000};
    static constexpr std::chrono::nanoseconds Watch(std::chrono::nanoseconds period)
    {
        return std::clamp<std::chrono::nanoseconds>(period / 10, SPIN, LONGEST_SPIN);
    }
    static constexpr std::chrono::microseconds LEAD{50};
    // How often the relay looks for a publication later than the watch, for
    // CLOSE_LOOKS after it (then less often).
    static constexpr std::chrono::microseconds LATE_LOOK{100};
    static constexpr std::chrono::microseconds CLOSE_LOOKS{1000};
    // A period outside these bounds is taken as the bound.
    static constexpr std::chrono::microseconds MIN_PERIOD{100};
    static constexpr std::chrono::seconds MAX_PERIOD{1};

    explicit AppStateRelay(ReadSchedule read, Timing timing = {});
    // Stops the thread (at most one period after).
    ~AppStateRelay();
    AppStateRelay(AppStateRelay const&) = delete;
    AppStateRelay& operator=(AppStateRelay const&) = delete;

    // The first client (that listens) starts the relay watching; once the
    // last is detached or none listens it sleeps until one is attached
    // again. Attaching a client already attached wakes the relay and has it
    // tell the count at its next wake, as for a new one. Detach returns once
    // the client is no longer called.
    void Attach(Client* client);
    void Detach(Client* client);

    // How often the relay's thread woke (from a sleep or from its idle
    // wait), and how many counts it told, so far.
    std::uint64_t Wakes() const { return m_Wakes.load(std::memory_order_relaxed); }
    std::uint64_t Relayed() const { return m_Relayed.load(std::memory_order_relaxed); }

private:
    void Run();
    // Watches while a client is attached.
    void Watch();
    bool Active() const;
    // Some client listens; with m_Mutex held.
    bool AnyListening() const;
    void Tell(std::uint64_t count);
    std::chrono::nanoseconds PeriodOf(Schedule const& schedule) const;

    ReadSchedule m_Read;
    Timing m_Timing;
    bool const m_RealTime; // on the real clock: asks for real-time priority
    mutable std::mutex m_Mutex; // guards m_Clients and m_Stopping; held while clients are told
    std::condition_variable m_Attached;
    std::vector<Client*> m_Clients;
    bool m_Stopping = false;
    std::atomic<bool> m_Joined{false};   // a client attached: told of the count at the next wake
    std::atomic<std::uint64_t> m_Wakes{0};
    std::atomic<std::uint64_t> m_Relayed{0};
    std::thread m_Thread;
};

} // namespace Corvane::Apps
