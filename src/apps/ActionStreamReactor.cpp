#include "apps/ActionStreamReactor.h"

#include <exception>
#include <utility>

#include "foundation/Log.h"
#include "foundation/LogText.h"

namespace Corvane::Apps {

ActionStreamReactor::ActionStreamReactor(Context context) : m_Context(std::move(context))
{
    GrpcHandOff::Release(&m_Keys.made);
    GrpcHandOff::Release(&m_Keys.read);
    StartRead(&m_Action);
}

std::shared_ptr<App> ActionStreamReactor::TheApp()
{
    std::lock_guard lock(m_Mutex);
    return m_App;
}

void ActionStreamReactor::OnReadDone(bool ok)
{
    GrpcReaction const reaction(m_Keys.made, m_Keys.read, m_Keys.done);
    if (!TheApp()) {
        if (!ok) {
            if (!Ending()) {
                Log::addError("AppManager: Read failed (connection closed?)");
            }
            End(grpc::Status::OK);
            return;
        }
        grpc::Status status;
        std::shared_ptr<App> app = m_Context.checkApp(m_Action.app_name(), status);
        if (!app) {
            End(status);
            return;
        }
        {
            // A cancel that ended the stream meanwhile closed it without
            // the app.
            std::lock_guard lock(m_Mutex);
            if (m_Finished) {
                return;
            }
            m_App = app;
            // Before the stream can close with the app, so Close always
            // finds it registered.
            m_Context.wake->Add(this);
        }
        app->ConnectionOpened();
        Log::instance().addInternal(Logging::INFO, "AppManager: App '%s' connected to actions api", app->Name());
    }
    if (!ok) {
        // The app closed its side (or went).
        EndWhenIdle(m_App->IsStarted() ? grpc::Status::OK : grpc::Status::CANCELLED);
        return;
    }
    try {
        Apply(m_Action);
    } catch (std::exception const& e) {
        Log::instance().addInternal(Logging::ERROR, "AppManager: Exception ocurred: %s", std::string(e.what()));
        Pump();
        EndWhenIdle(m_App->IsStarted() ? grpc::Status::OK : grpc::Status::CANCELLED);
        return;
    }
    Pump();
    if (!Serving() || !m_App->IsStarted() || Ending()) {
        EndWhenIdle(m_App->IsStarted() ? grpc::Status::OK : grpc::Status::CANCELLED);
        return;
    }
    {
        // An app that asks for UI states and does not read the answers is
        // read again only once they are written, so its answers never pile
        // up here.
        std::lock_guard lock(m_Mutex);
        if (m_Outbox.size() > 1) {
            m_ReadDeferred = true;
            return;
        }
    }
    ReadNext();
}

void ActionStreamReactor::ReadNext()
{
    {
        // Claimed together with the check, so a cancel that comes while the
        // read is being started leaves the Finish to this thread (no read
        // is ever started on a finished stream).
        std::lock_guard lock(m_Mutex);
        if (m_Ending || m_Finished) {
            return;
        }
        m_StartingRead = true;
    }
    GrpcHandOff::Release(&m_Keys.read);
    StartRead(&m_Action);
    {
        std::lock_guard lock(m_Mutex);
        m_StartingRead = false;
    }
    EndIfIdle();
}

void ActionStreamReactor::EndIfIdle()
{
    grpc::Status status;
    bool end = false;
    {
        std::lock_guard lock(m_Mutex);
        end = m_Ending && ClaimEnd();
        status = m_EndStatus;
    }
    if (end) {
        Close(status);
    }
}

void ActionStreamReactor::Apply(corvaneapp::AppAction const& action)
{
    for (corvaneapp::ProgramVariable const& variable : action.set_variables()) {
        if (!Serving()) {
            break;
        }
        if (AppVariableInbox::PushResult const queued = m_Context.setVariable(variable);
            queued != AppVariableInbox::PushResult::Queued) {
            Log::instance().addInternal(Logging::ERROR, "AppManager: Program variable \"%s\" of app '%s' not set: %s",
                                        StringUtils::ForLog(variable.name()), m_App->Name(),
                                        AppVariableInbox::Refusal(queued));
            break;
        }
    }
    for (corvaneapp::AppUIElement const& change : action.ui_changes()) {
        if (!Serving()) {
            break;
        }
        if (change.element_name().empty()) {
            continue;
        }
        // Noted as known together with the change, so this connection is
        // never sent its own change back.
        std::lock_guard lock(m_Mutex);
        m_App->SaveUIChange(change);
        if (auto const changed = m_App->UIChangeTime(change.element_name())) {
            m_KnownUiTimes[change.element_name()] = *changed;
        }
    }
    for (long id : action.done_functions()) {
        if (!Serving()) {
            break;
        }
        m_App->FunctionIsDone(id);
    }
    corvaneapp::Event requested;
    std::lock_guard lock(m_Mutex);
    m_App->AddRequestedUIElements(requested, m_KnownUiTimes, action);
    if (!requested.ui_updates().empty()) {
        m_Outbox.push_back(std::move(requested));
    }
}

void ActionStreamReactor::OnAppEvents() { Pump(); }

bool ActionStreamReactor::Ending()
{
    std::lock_guard lock(m_Mutex);
    return m_Ending || m_Finished;
}

void ActionStreamReactor::Pump()
{
    corvaneapp::Event const* start = nullptr;
    {
        std::lock_guard lock(m_Mutex);
        if (m_Finished || !m_App || m_Disconnecting || m_Broken) {
            return;
        }
        // Taken once what was taken before is written: what a connection
        // has not written yet waits in the app's queue, not here.
        if (m_Writing) {
            return;
        }
        for (corvaneapp::Event& event : m_App->TakeEventsFor(this)) {
            m_Outbox.push_back(std::move(event));
        }
        corvaneapp::Event updates;
        m_App->AddUpdatedUIElements(updates, m_KnownUiTimes);
        if (!updates.ui_updates().empty()) {
            m_Outbox.push_back(std::move(updates));
        }
        // A stopped app is asked to disconnect, and the stream ends once
        // that is written.
        if (!m_App->IsStarted()) {
            corvaneapp::Event disconnect;
            disconnect.mutable_disconnect_request()->set_reason("app disabled");
            m_Outbox.push_back(std::move(disconnect));
            m_Disconnecting = true;
            if (!m_Ending) {
                m_Ending = true;
                m_EndStatus = grpc::Status::CANCELLED;
            }
        }
        start = NextWrite();
    }
    if (start != nullptr) {
        GrpcHandOff::Release(&m_Keys.write);
        StartWrite(start);
    }
}

corvaneapp::Event const* ActionStreamReactor::NextWrite()
{
    if (m_Writing || m_Outbox.empty()) {
        return nullptr;
    }
    m_Writing = true;
    return &m_Outbox.front();
}

void ActionStreamReactor::OnWriteDone(bool ok)
{
    GrpcReaction const reaction(m_Keys.made, m_Keys.write, m_Keys.done);
    corvaneapp::Event const* start = nullptr;
    bool read = false;
    {
        std::lock_guard lock(m_Mutex);
        m_Writing = false;
        m_Outbox.pop_front();
        if (!ok) {
            // The app has gone: nothing more is written.
            m_Broken = true;
            m_Outbox.clear();
            if (!m_Ending) {
                m_Ending = true;
                m_EndStatus = grpc::Status::CANCELLED;
            }
        }
        start = NextWrite();
        read = m_Outbox.size() <= 1 && m_ReadDeferred;
        if (read) {
            m_ReadDeferred = false;
        }
    }
    if (read) {
        ReadNext();
    }
    if (start != nullptr) {
        GrpcHandOff::Release(&m_Keys.write);
        StartWrite(start);
        return;
    }
    // What came while the write was under way (a stopped app's disconnect
    // request too), then the end once all is written.
    Pump();
    EndIfIdle();
}

void ActionStreamReactor::OnCancel()
{
    GrpcReaction const reaction(m_Keys.made, m_Keys.made, m_Keys.done);
    EndWhenIdle(grpc::Status::CANCELLED);
}

void ActionStreamReactor::EndWhenIdle(grpc::Status const& status)
{
    // A stopped app is still asked to disconnect when the app side ended
    // first.
    std::shared_ptr<App> const app = TheApp();
    if (app && !app->IsStarted()) {
        Pump();
    }
    bool end = false;
    grpc::Status final;
    {
        std::lock_guard lock(m_Mutex);
        if (!m_Ending) {
            m_Ending = true;
            m_EndStatus = status;
        }
        end = ClaimEnd();
        final = m_EndStatus;
    }
    // A write under way ends the stream when it is done.
    if (end) {
        Close(final);
    }
}

bool ActionStreamReactor::ClaimEnd()
{
    if (m_Finished || m_Writing || m_StartingRead) {
        return false;
    }
    m_Finished = true;
    return true;
}

void ActionStreamReactor::End(grpc::Status const& status)
{
    {
        std::lock_guard lock(m_Mutex);
        if (!ClaimEnd()) {
            return;
        }
    }
    Close(status);
}

void ActionStreamReactor::Close(grpc::Status const& status)
{
    if (std::shared_ptr<App> const app = TheApp()) {
        m_Context.wake->Remove(this);
        Log::instance().addInternal(Logging::INFO, "AppManager: App '%s' disconnected from actions api", app->Name());
        app->ConnectionClosed(this);
    }
    GrpcHandOff::Release(&m_Keys.done);
    Finish(status);
}

void ActionStreamReactor::OnDone()
{
    GrpcHandOff::Acquire(&m_Keys.made);
    GrpcHandOff::Acquire(&m_Keys.done);
    delete this;
}

} // namespace Corvane::Apps
