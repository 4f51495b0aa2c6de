#include "apps/AppStateFeed.h"

#include <pthread.h>

#include <algorithm>
#include <utility>

#include "apps/Utils.h"

namespace Corvane::Apps {

AppStateFeed::AppStateFeed(ReadState read, PublishedCount published, std::shared_ptr<AppStateRelay> relay,
                           ReadPublication history)
    : m_Read(std::move(read)), m_Published(std::move(published)), m_History(std::move(history)),
      m_Relay(std::move(relay)), m_Thread([this] { Run(); })
{
}

AppStateFeed::AppStateFeed(ReadState read, PublishedCount published, std::chrono::microseconds period,
                           ReadPublication history)
    : AppStateFeed(std::move(read), published,
                   std::make_shared<AppStateRelay>([published, period] {
                       return AppStateRelay::Schedule{published(), {}, period};
                   }),
                   std::move(history))
{
}

AppStateFeed::~AppStateFeed()
{
    Stop();
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
}

AppStateFeed::Message AppStateFeed::Current() const
{
    DataTypes::RobotState state;
    m_Read(state);
    auto message = std::make_shared<corvaneapp::RobotState>();
    Utils::convert_to_grpc_type(state, *message);
    return message;
}

AppStateFeed::Message AppStateFeed::At(std::uint64_t n) const
{
    if (!m_History) {
        return nullptr;
    }
    DataTypes::RobotState state;
    if (!m_History(n, state)) {
        return nullptr;
    }
    auto message = std::make_shared<corvaneapp::RobotState>();
    Utils::convert_to_grpc_type(state, *message);
    return message;
}

std::uint64_t AppStateFeed::DeliverSince(std::uint64_t seen, std::uint64_t published,
                                         std::vector<Listener*> const& to)
{
    if (to.empty() || published <= seen) {
        return published;
    }
    // No publisher keeps more; a feed held up longer goes on from there.
    std::uint64_t const first = std::max(seen + 1, published > MAX_CATCH_UP ? published - MAX_CATCH_UP + 1 : 1);
    for (std::uint64_t n = first; n <= published; ++n) {
        Message message = At(n);
        if (!message && n == published) {
            // Held up past what the history keeps: the state now, which may
            // be newer than `published`, so the listeners go on after it.
            message = Current();
            std::uint64_t const after = m_Published();
            Deliver(message, to);
            return std::max(after, published);
        }
        if (message) {
            Deliver(message, to);
        }
    }
    return published;
}

bool AppStateFeed::Subscribe(Listener* listener, Message first)
{
    std::lock_guard lock(m_Mutex);
    if (m_Stopped) {
        return false;
    }
    m_Newcomers.push_back({listener, std::move(first)});
    m_Listening.notify_all();
    return true;
}

void AppStateFeed::Unsubscribe(Listener* listener)
{
    {
        std::lock_guard lock(m_Mutex);
        m_Listeners.erase(std::remove(m_Listeners.begin(), m_Listeners.end(), listener), m_Listeners.end());
        m_Newcomers.erase(std::remove_if(m_Newcomers.begin(), m_Newcomers.end(),
                                         [listener](Newcomer const& n) { return n.listener == listener; }),
                          m_Newcomers.end());
        // The last one leaving lets the feed detach from the relay.
        m_Listening.notify_all();
    }
    // A delivery that began before holds this; the next one no longer finds
    // the listener. On the feed's own thread (a listener unsubscribing
    // itself) the delivery is the caller's.
    if (std::this_thread::get_id() != m_Thread.get_id()) {
        std::lock_guard delivering(m_Delivering);
    }
}

void AppStateFeed::Stop()
{
    // Held from before the listeners are taken out until each was told: a
    // listener that unsubscribes meanwhile waits, so none is gone (deleted)
    // while it is told.
    std::lock_guard delivering(m_Delivering);
    std::vector<Listener*> listeners;
    {
        std::lock_guard lock(m_Mutex);
        if (m_Stopped) {
            return;
        }
        m_Stopped = true;
        listeners.swap(m_Listeners);
        for (Newcomer const& n : m_Newcomers) {
            listeners.push_back(n.listener);
        }
        m_Newcomers.clear();
        m_Listening.notify_all();
    }
    for (Listener* listener : listeners) {
        listener->OnFeedEnd();
    }
}

std::size_t AppStateFeed::ListenerCount() const
{
    std::lock_guard lock(m_Mutex);
    return m_Listeners.size() + m_Newcomers.size();
}

bool AppStateFeed::IsListening(Listener* listener) const
{
    std::lock_guard lock(m_Mutex);
    return std::find(m_Listeners.begin(), m_Listeners.end(), listener) != m_Listeners.end();
}

void AppStateFeed::Deliver(Message const& message, std::vector<Listener*> const& to)
{
    for (Listener* listener : to) {
        // One that unsubscribed since the copy is skipped.
        if (IsListening(listener)) {
            listener->OnState(message);
        }
    }
}

namespace {

bool SameState(AppStateFeed::Message const& a, AppStateFeed::Message const& b)
{
    return a && b && a->SerializeAsString() == b->SerializeAsString();
}

} // namespace

void AppStateFeed::OnPublished(std::uint64_t)
{
    std::lock_guard lock(m_Mutex);
    m_News = true;
    m_Listening.notify_all();
}

void AppStateFeed::Run()
{
    pthread_setname_np(pthread_self(), "app-state-feed");
    std::vector<Newcomer> newcomers;
    std::vector<Listener*> listeners;
    // The publication the listeners have: the count read before the state
    // was, so a state published meanwhile is sent again rather than missed.
    std::uint64_t seen = m_Published();
    bool attached = false; // to the relay; never called holding m_Mutex
    for (;;) {
        bool joining = false;
        bool idle = false;
        {
            std::unique_lock lock(m_Mutex);
            idle = m_Listeners.empty() && m_Newcomers.empty();
        }
        if (idle && attached) {
            // No relay wakes while no stream listens.
            m_Relay->Detach(this);
            attached = false;
        }
        {
            std::unique_lock lock(m_Mutex);
            m_Listening.wait(lock, [this] { return m_Stopped || !m_Listeners.empty() || !m_Newcomers.empty(); });
            if (m_Stopped) {
                break;
            }
        }
        if (!attached) {
            m_Relay->Attach(this);
            attached = true;
        }
        {
            // Until the relay tells of a publication; a newcomer, the last
            // listener leaving and the stop end the wait too.
            std::unique_lock lock(m_Mutex);
            m_Listening.wait(lock, [this] {
                return m_Stopped || m_News || !m_Newcomers.empty() || m_Listeners.empty();
            });
            if (m_Stopped) {
                break;
            }
            if (m_Listeners.empty() && m_Newcomers.empty()) {
                continue;
            }
            joining = !m_Newcomers.empty();
            m_News = false;
        }
        std::uint64_t const published = m_Published();
        bool const fresh = published != seen;
        if (joining) {
            // The newcomers join with the state as it is now: everyone gets
            // it when it was published since the last look, a newcomer also
            // when its first message shows an older one. They move to the
            // listeners with the delivery lock held, so one leaving
            // meanwhile waits until it is no longer called.
            std::lock_guard delivering(m_Delivering);
            {
                std::lock_guard lock(m_Mutex);
                newcomers.swap(m_Newcomers);
                listeners = m_Listeners;
                for (Newcomer const& n : newcomers) {
                    m_Listeners.push_back(n.listener);
                }
            }
            seen = fresh ? DeliverSince(seen, published, listeners) : published;
            // Before the first publication there is nothing to join with:
            // the state read now could be one published meanwhile, which
            // the next look sends again.
            Message now = seen > 0 ? At(seen) : nullptr;
            if (!now && seen > 0) {
                // The history no longer has it: the state now, and the
                // listeners go on after it.
                now = Current();
                seen = std::max(seen, m_Published());
            }
            for (Newcomer const& n : newcomers) {
                if (now && !SameState(now, n.first)) {
                    Deliver(now, {n.listener});
                }
            }
            newcomers.clear();
            continue;
        }
        if (!fresh) {
            continue;
        }
        std::lock_guard delivering(m_Delivering);
        {
            std::lock_guard lock(m_Mutex);
            listeners = m_Listeners;
        }
        seen = DeliverSince(seen, published, listeners);
    }
    if (attached) {
        m_Relay->Detach(this);
    }
}

} // namespace Corvane::Apps
