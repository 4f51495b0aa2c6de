#pragma once

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "apps/AppStateFeed.h"
#include "corvaneapp.pb.h"

namespace Corvane::Apps {

// One robot-state stream of the app API, written by the thread that serves
// it (a synchronous handler of the server's pool): the state at once, then
// each new state the feed hands over, in order. The feed hands a state over
// on the relay's thread, which only queues it here and wakes the stream's
// thread; that thread writes it itself, so the write goes out on the thread
// the relay woke, with no further hand-off.
//
// While a write is under way (the app still takes an earlier state), up to
// MAX_WAITING states wait; an app further behind loses the oldest of them
// (the newest always reaches it). A write stays under way as long as the
// app's flow control holds it: it ends when the app reads on, goes, or
// stops reading its connection (the server closes that), or when the server
// stops. The stream ends with CANCELLED when the app goes and with OK when
// the feed ends (the server stops); while no state comes, the thread looks
// whether the app went every CANCEL_LOOK.
//
// While it serves, the stream's thread runs at a raised nice value
// (SERVING_NICE, where the process may raise it), so the relay's word wakes
// it ahead of the machine's other ordinary work; it stays an ordinary
// thread, which the control cycle's real-time thread always goes before. It
// gets back its own nice value before Run returns (the thread goes back to
// the server's pool). Only MAX_RAISED streams of a server at once (the count
// they share), so streams opened by many apps cannot take the processors from
// the other servers; those beyond run at the thread's own nice value. A write
// held by the app's flow control sleeps; only the conversion and the
// hand-over to the socket take processor time at that level.
//
// Threads: Run on the stream's thread; OnState and OnFeedEnd from the
// feed's, never waiting there longer than it takes to queue.
class StateStreamWriter final : public AppStateFeed::Listener {
public:
    static constexpr std::size_t MAX_WAITING = 8;
    static constexpr std::chrono::milliseconds CANCEL_LOOK{100};
    static constexpr int MAX_RAISED = 4;
    static constexpr int SERVING_NICE = -10;

    // Where the stream goes: the handler's writer and call.
    class Sink {
    public:
        virtual ~Sink() = default;
        // Blocks until the message is on its way; false once the app has
        // gone (the call is cancelled).
        virtual bool Write(corvaneapp::RobotState const& message) = 0;
        virtual bool Cancelled() const = 0;
    };

    // `realTime`: how many streams of the server run at real-time priority
    // now (shared by them); none: the stream keeps its thread's priority.
    StateStreamWriter(AppStateFeed& feed, Sink& sink, std::atomic<int>* realTime = nullptr);
    StateStreamWriter(StateStreamWriter const&) = delete;
    StateStreamWriter& operator=(StateStreamWriter const&) = delete;

    // Serves the stream until it ends; the status to finish it with. The
    // feed no longer calls this writer once it returns.
    grpc::Status Run();

    void OnState(AppStateFeed::Message const& message) override;
    void OnFeedEnd() override;

private:
    // Writes the states handed over until the feed ends or the app goes.
    grpc::Status Serve();

    AppStateFeed& m_Feed;
    Sink& m_Sink;
    std::atomic<int>* const m_RealTime;
    std::mutex m_Mutex; // guards the members below; never held while writing
    std::condition_variable m_Changed;
    std::deque<AppStateFeed::Message> m_Waiting; // oldest first
    bool m_FeedEnded = false;
};

} // namespace Corvane::Apps
