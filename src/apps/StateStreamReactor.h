#pragma once

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>

#include "apps/AppStateFeed.h"
#include "apps/GrpcHandOff.h"
#include "corvaneapp.grpc.pb.h"

namespace Corvane::Apps {

// One robot-state stream of the app API on the callback API: the state at
// once, then each new state the feed hands over, in order. While the app
// still takes an earlier one, up to MAX_WAITING wait; an app further behind
// loses the oldest of them (the newest always reaches it). It ends with CANCELLED when the app goes
// or stops reading the stream, and with OK when the feed ends (the server
// stops). Deletes itself when gRPC is done with it.
//
// The feed hands a state over on the relay's thread (see AppStateFeed), and
// the write starts right there: StartWrite never waits, and with one write
// under way the state waits here for OnWriteDone to start it.
class StateStreamReactor final : public grpc::ServerWriteReactor<corvaneapp::RobotState>,
                                 public AppStateFeed::Listener {
public:
    static constexpr std::size_t MAX_WAITING = 8;

    // `running` counts the streams until each is done.
    StateStreamReactor(AppStateFeed& feed, std::atomic<int>& running);

    void OnState(AppStateFeed::Message const& message) override;
    void OnFeedEnd() override;
    void OnWriteDone(bool ok) override;
    void OnCancel() override;
    void OnDone() override;

private:
    // Stops listening (unless the feed ended) and finishes once; never
    // with m_Mutex held, as the feed may be calling OnState meanwhile.
    void End(grpc::Status const& status);

    // The library's order of this stream's steps, for the thread checker
    // (see GrpcHandOff).
    struct HandOffKeys {
        char made = 0;
        char write = 0;
        char done = 0;
    };
    // Made, and the write's start, before a reaction; the reaction before
    // OnDone.
    void Reacting(char const& operation) const;
    void Reacted() const;
    // Starts writing `message` (kept in m_Writing).
    void Write(corvaneapp::RobotState const* message);

    HandOffKeys const m_Keys;
    AppStateFeed& m_Feed;
    std::atomic<int>& m_Running;
    std::mutex m_Mutex; // guards the members below
    AppStateFeed::Message m_Writing; // the message gRPC is writing
    std::deque<AppStateFeed::Message> m_Waiting; // oldest first
    bool m_Ending = false;           // no further write is started
    bool m_FeedEnded = false;        // the feed dropped this stream
    bool m_Finished = false;         // Finish was called
};

} // namespace Corvane::Apps
