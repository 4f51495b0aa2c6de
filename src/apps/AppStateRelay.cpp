#include "apps/AppStateRelay.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>

#include "foundation/Log.h"

namespace Corvane::Apps {

namespace {

void SleepOnMonotonicClock(AppStateRelay::Clock::time_point until)
{
    std::int64_t const ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
    if (ns <= 0) {
        return;
    }
    timespec const at{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

// The first time after `now` of the grid through `due` in steps of `period`
// (`due` itself when it is later).
AppStateRelay::Clock::time_point NextOnGrid(AppStateRelay::Clock::time_point due, std::chrono::nanoseconds period,
                                            AppStateRelay::Clock::time_point now)
{
    if (due > now) {
        return due;
    }
    return due + ((now - due) / period + 1) * period;
}

// The cycle's grid of publications: the cycle publishes on a schedule of its
// own, so a late publication does not delay the next one. The grid follows
// the earliest recent publications: one earlier than the grid (by at most a
// quarter period) moves it there at once; one later leaves it, and only a run
// of LATER_RUN later ones in a row moves it on, by the least of their delays
// (the cycle's phase moved).
class PublicationGrid {
public:
    static constexpr int LATER_RUN = 8;

    // The time the publication after the one at `at` is due.
    AppStateRelay::Clock::time_point After(AppStateRelay::Clock::time_point at, std::chrono::nanoseconds period)
    {
        if (!m_Anchored || at < m_Anchor) {
            m_Anchored = true;
            m_Anchor = at;
            m_LaterRun = 0;
            return at + period;
        }
        // The grid's point at or before `at`, and how far `at` is past it.
        AppStateRelay::Clock::time_point const point = m_Anchor + ((at - m_Anchor) / period) * period;
        std::chrono::nanoseconds const past = at - point;
        if (past >= period - period / 4) {
            // Early for the next point.
            m_Anchor = at;
            m_LaterRun = 0;
        } else if (past > std::chrono::nanoseconds::zero()) {
            m_LeastLater = m_LaterRun == 0 ? past : std::min(m_LeastLater, past);
            m_Anchor = point;
            if (++m_LaterRun >= LATER_RUN) {
                m_Anchor = point + m_LeastLater;
                m_LaterRun = 0;
            }
        } else {
            m_Anchor = point;
            m_LaterRun = 0;
        }
        return m_Anchor + period;
    }

private:
    bool m_Anchored = false;
    AppStateRelay::Clock::time_point m_Anchor{};
    int m_LaterRun = 0;
    std::chrono::nanoseconds m_LeastLater{0};
};

} // namespace

AppStateRelay::AppStateRelay(ReadSchedule read, Timing timing)
    : m_Read(std::move(read)), m_Timing(std::move(timing)), m_RealTime(!m_Timing.sleepUntil)
{
    if (!m_Timing.now) {
        m_Timing.now = [] { return Clock::now(); };
    }
    if (!m_Timing.sleepUntil) {
        m_Timing.sleepUntil = SleepOnMonotonicClock;
    }
    m_Thread = std::thread([this] { Run(); });
}

AppStateRelay::~AppStateRelay()
{
    {
        std::lock_guard lock(m_Mutex);
        m_Stopping = true;
    }
    m_Attached.notify_all();
    m_Thread.join();
}

void AppStateRelay::Attach(Client* client)
{
    if (std::this_thread::get_id() == m_Thread.get_id()) {
        // From a client's call (something its work set off there calls
        // back): the relay holds its lock already, and Tell goes by index.
        if (std::find(m_Clients.begin(), m_Clients.end(), client) == m_Clients.end()) {
            m_Clients.push_back(client);
        }
        m_Joined.store(true);
        return;
    }
    bool listening = false;
    {
        std::lock_guard lock(m_Mutex);
        if (std::find(m_Clients.begin(), m_Clients.end(), client) == m_Clients.end()) {
            m_Clients.push_back(client);
        }
        m_Joined.store(true);
        listening = client->Listening();
    }
    // Only a client that wants to be told gives a resting relay work: one
    // that does not yet (a feed without streams) leaves it asleep.
    if (listening) {
        m_Attached.notify_all();
    }
}

void AppStateRelay::Detach(Client* client)
{
    std::lock_guard lock(m_Mutex);
    m_Clients.erase(std::remove(m_Clients.begin(), m_Clients.end(), client), m_Clients.end());
}

bool AppStateRelay::AnyListening() const
{
    return std::any_of(m_Clients.begin(), m_Clients.end(), [](Client const* client) { return client->Listening(); });
}

bool AppStateRelay::Active() const
{
    std::lock_guard lock(m_Mutex);
    return !m_Stopping && AnyListening();
}

void AppStateRelay::Tell(std::uint64_t count)
{
    std::lock_guard lock(m_Mutex);
    // By index: a client's call may attach one (Attach).
    for (std::size_t i = 0; i < m_Clients.size(); ++i) {
        m_Clients[i]->OnPublished(count);
    }
    m_Relayed.fetch_add(1, std::memory_order_relaxed);
}

std::chrono::nanoseconds AppStateRelay::PeriodOf(Schedule const& schedule) const
{
    return std::clamp<std::chrono::nanoseconds>(schedule.period, MIN_PERIOD, MAX_PERIOD);
}

void AppStateRelay::Run()
{
    pthread_setname_np(pthread_self(), "app-state-relay");
    bool prioritySet = false;
    std::unique_lock lock(m_Mutex);
    for (;;) {
        while (!m_Stopping && !AnyListening()) {
            m_Attached.wait(lock);
            m_Wakes.fetch_add(1, std::memory_order_relaxed);
        }
        if (m_Stopping) {
            return;
        }
        lock.unlock();
        if (!prioritySet && m_RealTime) {
            // Once, when the first stream opens.
            prioritySet = true;
            sched_param param{};
            param.sched_priority = REAL_TIME_PRIORITY;
            if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) {
                Log::instance().addInternal(Logging::INFO, "AppStateRelay: relays the published states at real-time priority %d",
                                            REAL_TIME_PRIORITY);
            } else {
                // Wakes as close to the due time as normal scheduling allows.
                prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
                Log::instance().addInternal(Logging::INFO,
                                            "AppStateRelay: may not have real-time priority, relays the published "
                                            "states at normal priority");
            }
        }
        Watch();
        lock.lock();
    }
}

void AppStateRelay::Watch()
{
    Schedule schedule = m_Read();
    std::uint64_t seen = schedule.count;
    std::chrono::nanoseconds period = PeriodOf(schedule);
    Clock::time_point const epoch{};
    // When the next state is due, and when the relay wakes next: LEAD
    // before it, or soon after a watch that found nothing (lateLook).
    PublicationGrid grid;
    Clock::time_point due = schedule.at != epoch ? grid.After(schedule.at, period) : m_Timing.now() + period;
    Clock::time_point wake = due - LEAD;
    bool late = false;
    std::chrono::nanoseconds lateLook = LATE_LOOK;
    Clock::time_point watchEnded{}; // of the last watch that found nothing
    while (Active()) {
        m_Timing.sleepUntil(wake);
        m_Wakes.fetch_add(1, std::memory_order_relaxed);
        if (!Active()) {
            return;
        }
        // Watched until Watch(period) after the due time, or after waking
        // when the wake came later; a look for a late state only reads the
        // count.
        Clock::time_point const end = late ? epoch : std::max(due, m_Timing.now()) + Watch(period);
        schedule = m_Read();
        while (schedule.count == seen && m_Timing.now() < end) {
            std::this_thread::yield();
            schedule = m_Read();
        }
        period = PeriodOf(schedule);
        bool const joined = m_Joined.exchange(false);
        if (schedule.count == seen) {
            if (joined) {
                // A client attached since the watch began may not have seen
                // a state published before the relay read the count.
                Tell(seen);
            }
            // Late, or nothing published: looked for again every LATE_LOOK
            // for CLOSE_LOOKS after the watch (a state late by its
            // publisher's wake-up is told within LATE_LOOK), then half as
            // often each time (up to every quarter period) until the next
            // one is due.
            Clock::time_point const now = m_Timing.now();
            if (!late) {
                watchEnded = now;
                lateLook = std::min<std::chrono::nanoseconds>(LATE_LOOK, period / 4);
            } else if (now - watchEnded >= CLOSE_LOOKS) {
                lateLook = std::min<std::chrono::nanoseconds>(2 * lateLook, period / 4);
            }
            due = NextOnGrid(due, period, now);
            late = due - LEAD - now > lateLook + period / 8;
            wake = late ? now + lateLook : due - LEAD;
            continue;
        }
        Clock::time_point const seenAt = m_Timing.now();
        seen = schedule.count;
        Tell(seen);
        // The next one is due on the cycle's grid a period on: the latest's
        // time (without it, when it was seen) tells where the grid is.
        due = grid.After(schedule.at != epoch ? schedule.at : seenAt, period);
        wake = due - LEAD;
        late = false;
    }
}

} // namespace Corvane::Apps
