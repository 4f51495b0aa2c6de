#pragma once

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "apps/ActionStreamWake.h"
#include "apps/App.h"
#include "apps/AppVariableInbox.h"
#include "apps/GrpcHandOff.h"
#include "apps/GrpcReaction.h"
#include "corvaneapp.grpc.pb.h"

namespace Corvane::Apps {

// One action stream of the app API on the callback API. The app's first
// action names it; each action read sets program variables, applies UI
// changes, reports functions done and asks for UI states. Written back, one
// write at a time: the app's queued events (function calls), the UI changes
// it does not know yet, the UI states it asked for, and a disconnect request
// once the app stops. New events are taken when the ActionStreamWake calls,
// when the app has them, never on a timer.
//
// Ends with OK when the app closes the stream, CANCELLED when the app is
// unknown or stopped, or the stream breaks. Deletes itself when gRPC is done
// with it.
//
// Life cycle: Finish is called once, by whoever claims the end (ClaimEnd)
// while no write is under way and no read is being started, so no operation
// is ever started on a finished stream; Close leaves the wake before
// Finish, so the wake's thread never calls a stream that gRPC may be done
// with.
class ActionStreamReactor final : public grpc::ServerBidiReactor<corvaneapp::AppAction, corvaneapp::Event>,
                                  public ActionStreamWake::Listener {
public:
    // What the stream needs of the app manager.
    struct Context {
        // The app the API serves, or the status to refuse it with.
        std::function<std::shared_ptr<App>(std::string const& name, grpc::Status& status)> checkApp;
        // Queues a variable the app set.
        std::function<AppVariableInbox::PushResult(corvaneapp::ProgramVariable const&)> setVariable;
        // Cleared when the server stops: no further action is applied.
        std::atomic<bool> const* serving = nullptr;
        std::shared_ptr<ActionStreamWake> wake;
    };

    explicit ActionStreamReactor(Context context);

    void OnReadDone(bool ok) override;
    void OnWriteDone(bool ok) override;
    void OnCancel() override;
    void OnDone() override;
    void OnAppEvents() override;

private:
    bool Serving() const { return m_Context.serving == nullptr || m_Context.serving->load(); }
    // Applies the action just read.
    void Apply(corvaneapp::AppAction const& action);
    // Queues what waits for this connection and starts the next write.
    void Pump();
    // Starts the next read unless the stream is ending; then finishes if it
    // began to end meanwhile.
    void ReadNext();
    // Finishes when the stream is ending and nothing is under way.
    void EndIfIdle();
    // Starts writing the first queued event when none is being written;
    // m_Mutex held. The event to write, or null.
    corvaneapp::Event const* NextWrite();
    bool Ending();
    std::shared_ptr<App> TheApp();
    // Ends once no write is under way.
    void EndWhenIdle(grpc::Status const& status);
    // Ends now unless a write is under way or the stream ended already.
    void End(grpc::Status const& status);
    // With m_Mutex held: true (and no write or read is started any more)
    // when this caller is to close the stream.
    bool ClaimEnd();
    // Leaves the wake and the app and finishes; never with m_Mutex held, as
    // the wake may be calling OnAppEvents meanwhile.
    void Close(grpc::Status const& status);

    // The library's order of this stream's steps, for the thread checker.
    struct HandOffKeys {
        char made = 0;
        char read = 0;
        char write = 0;
        char done = 0;
    };

    HandOffKeys const m_Keys;
    Context const m_Context;
    corvaneapp::AppAction m_Action; // the read buffer

    std::mutex m_Mutex;         // guards the members below
    std::shared_ptr<App> m_App; // set by the first action, then kept
    App::SentTimes m_KnownUiTimes;
    std::deque<corvaneapp::Event> m_Outbox; // the front one is being written while m_Writing
    bool m_Writing = false;
    bool m_ReadDeferred = false;  // the next read waits for the outbox to drain
    bool m_StartingRead = false;  // a read is being started: no Finish meanwhile
    bool m_Disconnecting = false; // the disconnect request is queued
    bool m_Broken = false;        // a write failed
    bool m_Ending = false;        // finish once the outbox is written
    grpc::Status m_EndStatus;
    bool m_Finished = false;
};

} // namespace Corvane::Apps
