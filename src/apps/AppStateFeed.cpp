#include "apps/AppStateFeed.h"

#include <algorithm>
#include <utility>

#include "apps/Utils.h"

namespace Corvane::Apps {

// Keeps the messages given back by their last holder (on whatever thread
// drops it) for the next conversions: cleared, a message keeps its repeated
// fields' elements and their strings (the library makes only the singular
// ones anew), and converting the next state into it fills them again. Every
// message out holds the pool, so it may outlive the feed.
class AppStateFeed::MessagePool : public std::enable_shared_from_this<MessagePool> {
public:
    // More messages than this given back at once are deleted.
    static constexpr std::size_t POOLED = 16;

    Message Make(DataTypes::RobotState const& state)
    {
        std::unique_ptr<corvaneapp::RobotState> message;
        {
            std::lock_guard lock(m_Mutex);
            if (!m_Free.empty()) {
                message = std::move(m_Free.back());
                m_Free.pop_back();
            }
        }
        if (message) {
            message->Clear();
        } else {
            message = std::make_unique<corvaneapp::RobotState>();
        }
        Utils::convert_to_grpc_type(state, *message);
        return Message(message.release(), [pool = shared_from_this()](corvaneapp::RobotState const* done) {
            pool->Give(std::unique_ptr<corvaneapp::RobotState>(const_cast<corvaneapp::RobotState*>(done)));
        });
    }

private:
    void Give(std::unique_ptr<corvaneapp::RobotState> message)
    {
        std::lock_guard lock(m_Mutex);
        if (m_Free.size() < POOLED) {
            m_Free.push_back(std::move(message));
        }
    }

    std::mutex m_Mutex;
    std::vector<std::unique_ptr<corvaneapp::RobotState>> m_Free;
};

AppStateFeed::AppStateFeed(ReadState read, PublishedCount published, std::shared_ptr<AppStateRelay> relay,
                           ReadPublication history)
    : m_Read(std::move(read)), m_Published(std::move(published)), m_History(std::move(history)),
      m_Relay(std::move(relay)), m_Pool(std::make_shared<MessagePool>())
{
    m_Seen = m_Published();
    // Told only while a stream listens (Listening).
    m_Relay->Attach(this);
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

AppStateFeed::~AppStateFeed() { Stop(); }

AppStateFeed::Message AppStateFeed::Current() const
{
    DataTypes::RobotState state;
    m_Read(state);
    return Convert(state);
}

AppStateFeed::Message AppStateFeed::Convert(DataTypes::RobotState const& state) const { return m_Pool->Make(state); }

AppStateFeed::Message AppStateFeed::At(std::uint64_t n) const
{
    if (!m_History) {
        return nullptr;
    }
    DataTypes::RobotState state;
    if (!m_History(n, state)) {
        return nullptr;
    }
    return Convert(state);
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
    {
        std::lock_guard lock(m_Mutex);
        if (m_Stopped) {
            return false;
        }
        m_Newcomers.push_back({listener, std::move(first)});
    }
    // Wakes the relay, which tells the count (the newcomer's join) at its
    // next wake.
    m_Relay->Attach(this);
    return true;
}

bool AppStateFeed::Listening() const
{
    std::lock_guard lock(m_Mutex);
    return !m_Stopped && (!m_Listeners.empty() || !m_Newcomers.empty());
}

void AppStateFeed::Unsubscribe(Listener* listener)
{
    {
        std::lock_guard lock(m_Mutex);
        m_Listeners.erase(std::remove(m_Listeners.begin(), m_Listeners.end(), listener), m_Listeners.end());
        m_Newcomers.erase(std::remove_if(m_Newcomers.begin(), m_Newcomers.end(),
                                         [listener](Newcomer const& n) { return n.listener == listener; }),
                          m_Newcomers.end());
        // The last one leaving lets the relay rest (Listening).
    }
    // A delivery that began before holds this; the next one no longer finds
    // the listener. On the delivering thread (a listener unsubscribing
    // itself while it is called) the delivery is the caller's.
    if (m_DeliveringOn.load() != std::this_thread::get_id()) {
        std::lock_guard delivering(m_Delivering);
    }
}

void AppStateFeed::Stop()
{
    {
        // Held from before the listeners are taken out until each was told:
        // a listener that unsubscribes meanwhile waits, so none is gone
        // (deleted) while it is told.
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
        }
        for (Listener* listener : listeners) {
            listener->OnFeedEnd();
        }
    }
    // Outside m_Delivering: the relay may be waiting for it in a call.
    m_Relay->Detach(this);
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
    std::lock_guard delivering(m_Delivering);
    m_DeliveringOn.store(std::this_thread::get_id());
    bool joining = false;
    {
        std::lock_guard lock(m_Mutex);
        if (m_Stopped || (m_Listeners.empty() && m_Newcomers.empty())) {
            m_DeliveringOn.store({});
            return;
        }
        // The newcomers move to the listeners with the delivery lock held,
        // so one leaving meanwhile waits until it is no longer called.
        m_To = m_Listeners;
        joining = !m_Newcomers.empty();
        m_Joining.swap(m_Newcomers);
        for (Newcomer const& n : m_Joining) {
            m_Listeners.push_back(n.listener);
        }
    }
    std::uint64_t const published = m_Published();
    bool const fresh = published != m_Seen;
    if (!joining) {
        if (fresh) {
            m_Seen = DeliverSince(m_Seen, published, m_To);
        }
    } else {
        // The newcomers join with the state as it is now: everyone gets it
        // when it was published since the last look, a newcomer also when
        // its first message shows an older one.
        m_Seen = fresh ? DeliverSince(m_Seen, published, m_To) : published;
        // Before the first publication there is nothing to join with: the
        // state read now could be one published meanwhile, which the next
        // look sends again.
        Message now = m_Seen > 0 ? At(m_Seen) : nullptr;
        if (!now && m_Seen > 0) {
            // The history no longer has it: the state now, and the
            // listeners go on after it.
            now = Current();
            m_Seen = std::max(m_Seen, m_Published());
        }
        for (Newcomer const& n : m_Joining) {
            if (now && !SameState(now, n.first)) {
                Deliver(now, {n.listener});
            }
        }
        m_Joining.clear();
    }
    m_To.clear();
    m_DeliveringOn.store({});
}

} // namespace Corvane::Apps
