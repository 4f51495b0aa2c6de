#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "apps/AppStateRelay.h"
#include "corvaneapp.pb.h"
#include "foundation/RobotState.h"

namespace Corvane::Apps {

// The robot state for every state stream of the app API: each newly
// published state (only while a stream listens) is converted to its message
// once and handed to every listener. A stream needs no thread of its own and
// never waits for the control cycle.
//
// The control cycle wakes nobody: it only counts its publications. The feed
// has no thread and no timer of its own: an AppStateRelay, which watches the
// count around the time each publication is due, tells it that the count
// moved, and the feed looks and hands the new states over right there, on
// the relay's thread, so a listener may start writing a state to its app
// at once, with no thread in between. The relay rests while no
// stream listens. A newcomer joins at the relay's next word (at most about a
// period on). Every published state reaches the listeners, in order, each
// once: a look that finds several new ones (the relay was held up) takes
// those it missed from the publisher's history of recent states.
//
// Threads: Subscribe, Unsubscribe, Current and Stop from any thread; the
// listeners are called on the relay's thread, one at a time, never after
// Unsubscribe returned; they must not wait there (see AppStateRelay).
//
// A state is converted into a message handed over before that no listener
// holds any more (up to MessagePool::POOLED are kept for that), reusing its
// inputs, outputs, joints and names: a fresh message took some 290
// allocations on the relay's thread for each publication, a reused one a
// dozen, and the conversion was a third of the publication's hand-over.
class AppStateFeed : private AppStateRelay::Client {
public:
    using Message = std::shared_ptr<corvaneapp::RobotState const>;
    // The robot state last published, and how many states were published so
    // far (counting up; read without waiting).
    using ReadState = std::function<void(DataTypes::RobotState&)>;
    using PublishedCount = std::function<std::uint64_t()>;
    // State number n of that count, while the publisher still keeps it;
    // false once it does not.
    using ReadPublication = std::function<bool(std::uint64_t n, DataTypes::RobotState&)>;

    // Told of each new state, and once of the feed's end.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void OnState(Message const& message) = 0;
        virtual void OnFeedEnd() = 0;
    };

    // The most states one look sends (the newest ones).
    static constexpr std::uint64_t MAX_CATCH_UP = 64;
    // The period of the control cycle unless another is given.
    static constexpr std::chrono::microseconds DEFAULT_PERIOD{4000};

    // Woken by `relay` (shared by the feeds of one publisher), which reads
    // the same count. `history`: the states published before the latest;
    // none: a wake that finds several new states sends only the latest.
    AppStateFeed(ReadState read, PublishedCount published, std::shared_ptr<AppStateRelay> relay,
                 ReadPublication history = {});
    // With a relay of its own for a publisher that gives no time of
    // publication: `period` is how often the state is published (the
    // control cycle's period); each state is told within about a period.
    AppStateFeed(ReadState read, PublishedCount published, std::chrono::microseconds period = DEFAULT_PERIOD,
                 ReadPublication history = {});
    // Stop.
    ~AppStateFeed();
    AppStateFeed(AppStateFeed const&) = delete;
    AppStateFeed& operator=(AppStateFeed const&) = delete;

    // The state published last, as a message.
    Message Current() const;
    // From the next state on; `first` is what the listener sent already (a
    // state published since then reaches it as well). False (nothing
    // registered) once the feed has ended.
    bool Subscribe(Listener* listener, Message first);
    // Returns once the feed no longer calls the listener.
    void Unsubscribe(Listener* listener);
    // Ends the feed: every listener is told (OnFeedEnd) and dropped.
    void Stop();
    std::size_t ListenerCount() const;

private:
    struct Newcomer {
        Listener* listener;
        Message first;
    };

    // The relay's call: the count moved. Looks and delivers.
    void OnPublished(std::uint64_t count) override;
    // A stream listens or joins.
    bool Listening() const override;
    // State number n as a message, or null when the history lacks it.
    Message At(std::uint64_t n) const;
    // States seen + 1 to published, each from the history, the last one the
    // current state when the history lacks it. Returns the publication the
    // listeners now have: `published`, or where the current state was sent
    // instead, the count read after it (that state may be newer than
    // `published`, and no state older than it may follow).
    std::uint64_t DeliverSince(std::uint64_t seen, std::uint64_t published, std::vector<Listener*> const& to);
    // Hands `message` to the listeners still registered (those of
    // m_Listeners, or the newcomers given).
    void Deliver(Message const& message, std::vector<Listener*> const& to);
    bool IsListening(Listener* listener) const;

    // The messages handed over, reused once no listener holds them any more.
    class MessagePool;

    // `state` as a message of the pool.
    Message Convert(DataTypes::RobotState const& state) const;

    ReadState m_Read;
    PublishedCount m_Published;
    ReadPublication m_History;
    std::shared_ptr<AppStateRelay> const m_Relay;
    // Shared with the messages out.
    std::shared_ptr<MessagePool> const m_Pool;
    mutable std::mutex m_Mutex; // guards m_Listeners, m_Newcomers and m_Stopped
    std::vector<Listener*> m_Listeners;
    std::vector<Newcomer> m_Newcomers;
    bool m_Stopped = false;
    // Held while the listeners are called, so Unsubscribe can wait for it.
    // Lock order: the relay's lock, m_Delivering, m_Mutex.
    std::mutex m_Delivering;
    // The thread calling the listeners while it does (a listener that
    // unsubscribes itself does not wait for its own call).
    std::atomic<std::thread::id> m_DeliveringOn{};
    // The publication the listeners have: the count read before the state
    // was, so a state published meanwhile is sent again rather than missed.
    // Under m_Delivering.
    std::uint64_t m_Seen = 0;
    // Copies of the listener lists for a look, under m_Delivering.
    std::vector<Listener*> m_To;
    std::vector<Newcomer> m_Joining;
};

} // namespace Corvane::Apps
