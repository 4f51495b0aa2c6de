#pragma once

#include <grpcpp/grpcpp.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>

#include "apps/AppStateFeed.h"
#include "corvaneapp.pb.h"

namespace Corvane::Apps {

// One robot-state stream of the app API, on the callback API: the state at
// once, then each new state the feed hands over, in order. No thread of its
// own: the feed hands a state over on the relay's thread, which starts its
// write right there when none is under way (the write itself returns at
// once; the library sends it and tells WriteDone on a thread of its own),
// so a state goes from the relay's look to the socket with no other thread
// woken. What the relay's thread does here never waits for the app. (A
// thread per stream on the synchronous API, woken by the relay and writing
// the state itself, puts that thread's wake-up between the relay's look and
// the write: in AppStateStreamBench its publish-to-app latency, median and
// p99, came out further above the bare service's than this one's, at normal
// as at real-time priority.)
//
// Starting a write (serialising the state, handing it to the socket) takes
// the relay's thread about a quarter of a millisecond, at the control
// cycle's priority: while the connection's transport is free, the library
// sends on the calling thread, the socket's send included (over loopback
// also the receiving side's part of it). AppStateStreamBench at 100 Hz: a
// median of 240 us, a p99 of 0.6-0.8 ms. So only MAX_DIRECT streams of a
// server at once (the count they share) start their writes there; for a
// stream beyond them the relay's thread only asks the library to call Resume
// on a thread of its own (Sink::Defer), which starts the write: one wake
// more, and the relay's work per state stays a few microseconds whatever the
// number of streams. Where
// the library cannot take that request yet (its previous call has not
// returned), the relay's thread starts that one write itself. Starting a
// write takes the lock of the library's completion queue for the callback
// API, which its own threads (normal priority) hold while they poll: at
// times the relay's thread waits there for one of them to be scheduled
// again (on a loaded machine up to about one state in a hundred, for a few
// milliseconds; AppStateStreamBench's handed_* beside seen_*).
//
// One write is under way at a time. While it is (the app still takes an
// earlier state), up to MAX_WAITING states wait in a ring made up front; an
// app further behind loses the oldest of them (the newest always reaches
// it). A write stays under way as long as the app's flow control holds it:
// it ends when the app reads on, goes, or stops reading its connection (the
// server closes that), or when the server stops. The stream ends with
// CANCELLED when the app goes and with OK when the feed ends (the server
// stops), after the write under way; it is finished (Sink::End) once, when
// no write is under way and no Resume is due.
//
// Threads: Start on the thread that makes the stream, before any other
// call; OnState and OnFeedEnd from the feed's (never waiting there longer
// than a lock held only for a few stores); WriteDone, Resume and Cancelled
// from the library's; Close once, after the stream was finished, from any thread but
// the feed's.
class StateStreamWriter final : public AppStateFeed::Listener {
public:
    static constexpr std::size_t MAX_WAITING = 8;
    static constexpr int MAX_DIRECT = 4;

    // Where the stream goes: the call's reactor.
    class Sink {
    public:
        virtual ~Sink() = default;
        // Starts writing the message and returns at once; the writer is told
        // WriteDone when it is on its way or failed. The message lives until
        // then.
        virtual void Write(corvaneapp::RobotState const& message) = 0;
        // Has Resume called soon on another thread and returns true at
        // once; false, asking nothing, when it cannot now (its previous
        // call has not returned yet): the writer then starts the write
        // itself.
        virtual bool Defer() = 0;
        // Finishes the call with `status` (no write under way).
        virtual void End(grpc::Status const& status) = 0;
    };

    // `direct`: how many streams of the server start their writes on the
    // relay's thread now (shared by them); none: this one always does.
    StateStreamWriter(AppStateFeed& feed, Sink& sink, std::atomic<int>* direct = nullptr);
    StateStreamWriter(StateStreamWriter const&) = delete;
    StateStreamWriter& operator=(StateStreamWriter const&) = delete;

    // Writes the state now and listens to the feed for the next ones (a feed
    // that has ended takes no listener: the state now is all the stream
    // sends).
    void Start();
    // The write under way is done; false: the app has gone.
    void WriteDone(bool ok);
    // The call Defer asked for: starts the next write.
    void Resume();
    // The app went (or the call was cancelled).
    void Cancelled();
    // The feed no longer calls this writer once it returns.
    void Close();

    void OnState(AppStateFeed::Message const& message) override;
    void OnFeedEnd() override;

private:
    // With m_Mutex held: the next state to write (taken off the ring and
    // under way), or null.
    corvaneapp::RobotState const* NextWrite();
    // With m_Mutex held: true when this caller is to finish the stream
    // (it is ending and no write is under way); nothing starts afterwards.
    bool ClaimEnd();
    // What a caller does once it let go of m_Mutex: start a write, finish
    // the stream, or nothing.
    struct Step {
        corvaneapp::RobotState const* write = nullptr;
        bool end = false;
        grpc::Status status;
    };
    // With m_Mutex held: the next write, else the end when it is this
    // caller's to finish.
    Step NextStep();
    // Without m_Mutex: carries the step out.
    void Take(Step const& step);
    void EndUnlessWriting(grpc::Status const& status);

    AppStateFeed& m_Feed;
    Sink& m_Sink;
    std::atomic<int>* const m_DirectCount;
    bool m_Direct = false; // holds one of the direct places (set by Start)
    std::mutex m_Mutex; // guards the members below; never held while the sink is called
    AppStateFeed::Message m_Writing; // the message under way, or null
    std::array<AppStateFeed::Message, MAX_WAITING> m_Waiting; // a ring, oldest at m_First
    std::size_t m_First = 0;
    std::size_t m_Count = 0;
    bool m_Listening = false; // subscribed to the feed
    bool m_Deferred = false;  // a Resume is due
    bool m_Ending = false;    // finish once the write under way is done
    grpc::Status m_EndStatus;
    bool m_Ended = false;     // finished: nothing is written any more
};

} // namespace Corvane::Apps
