#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "corvaneapp.pb.h"
#include "foundation/RobotState.h"

namespace Corvane::Apps {

// The robot state for every state stream of the app API: one thread waits
// for each newly published state (only while a stream listens), converts it
// to its message once and hands that message to every listener. A stream
// needs no thread of its own and never waits for the control cycle.
//
// Threads: Subscribe, Unsubscribe, Current and Stop from any thread; the
// listeners are called on the feed's thread, one at a time, never after
// Unsubscribe returned.
class AppStateFeed {
public:
    using Message = std::shared_ptr<corvaneapp::RobotState const>;
    // The robot state last published; waits until the next one is published
    // (true) or the time-out passed (false; a time-out of 0 only looks). The
    // wait is called on the feed's thread only.
    using ReadState = std::function<void(DataTypes::RobotState&)>;
    using WaitForNewState = std::function<bool(std::chrono::milliseconds)>;

    // Told of each new state, and once of the feed's end.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void OnState(Message const& message) = 0;
        virtual void OnFeedEnd() = 0;
    };

    // The longest the feed waits for a new state before it looks whether
    // it is to end.
    static constexpr std::chrono::milliseconds STATE_WAIT{100};

    AppStateFeed(ReadState read, WaitForNewState wait);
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

    void Run();
    // Hands `message` to the listeners still registered (those of
    // m_Listeners, or the newcomers given).
    void Deliver(Message const& message, std::vector<Listener*> const& to);
    bool IsListening(Listener* listener) const;

    ReadState m_Read;
    WaitForNewState m_Wait;
    mutable std::mutex m_Mutex; // guards m_Listeners and m_Stopped
    std::condition_variable m_Listening;
    std::vector<Listener*> m_Listeners;
    std::vector<Newcomer> m_Newcomers;
    bool m_Stopped = false;
    // Held while the listeners are called, so Unsubscribe can wait for it.
    std::mutex m_Delivering;
    std::thread m_Thread;
};

} // namespace Corvane::Apps
