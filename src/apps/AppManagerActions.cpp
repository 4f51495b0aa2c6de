// The action stream of the app API: per connection the gRPC thread reads and
// applies the app's actions, a sender thread writes the events for it.
//
// Writes to a stream are serialised by the connection's own write lock, never
// under the app's lock: an app that stops reading blocks only its own
// connection, while the control cycle keeps starting calls.

#include <grpcpp/grpcpp.h>

#include <exception>
#include <thread>

#include "apps/AppManager.h"
#include "foundation/Log.h"

namespace Corvane::Apps {

namespace {

constexpr std::chrono::milliseconds PASS{5};

} // namespace

struct AppManager::Connection {
    std::atomic<bool> connectionActive{false};
    std::mutex connectionMutex; // guards knownUiTimes
    App::SentTimes knownUiTimes;
    std::mutex writeMutex; // one write to the stream at a time
    std::thread senderThread;
};

void AppManager::SendUIUpdates(corvaneapp::Event const& event, Connection& connection,
                               grpc::ServerReaderWriter<corvaneapp::Event, corvaneapp::AppAction>* stream)
{
    if (event.ui_updates().empty()) {
        return;
    }
    std::lock_guard lock(connection.writeMutex);
    stream->Write(event);
}

void AppManager::SendEvents(std::shared_ptr<App> app, Connection& connection,
                            grpc::ServerReaderWriter<corvaneapp::Event, corvaneapp::AppAction>* stream)
{
    while (connection.connectionActive) {
        for (corvaneapp::Event const& event : app->TakeEventsFor(&connection)) {
            std::lock_guard lock(connection.writeMutex);
            stream->Write(event);
        }
        corvaneapp::Event updates;
        {
            std::lock_guard lock(connection.connectionMutex);
            app->AddUpdatedUIElements(updates, connection.knownUiTimes);
        }
        SendUIUpdates(updates, connection, stream);
        if (!app->IsStarted()) {
            break;
        }
        std::this_thread::sleep_for(PASS);
    }
    // Also when the reader saw the stop first and ended the connection: a
    // stopped app is always asked to disconnect.
    if (!app->IsStarted()) {
        corvaneapp::Event disconnect;
        disconnect.mutable_disconnect_request()->set_reason("app disabled");
        std::lock_guard lock(connection.writeMutex);
        stream->Write(disconnect);
    }
}

grpc::Status AppManager::RecieveActions(grpc::ServerContext*,
                                        grpc::ServerReaderWriter<corvaneapp::Event, corvaneapp::AppAction>* stream)
{
    corvaneapp::AppAction action;
    if (!stream->Read(&action)) {
        Log::addError("AppManager: Read failed (connection closed?)");
        return grpc::Status::OK;
    }
    grpc::Status status;
    std::shared_ptr<App> const app = CheckApp(action.app_name(), status);
    if (!app) {
        return status;
    }
    app->ConnectionOpened();
    Log::instance().addInternal(Logging::INFO, "AppManager: App '%s' connected to actions api", app->Name());
    Connection connection;
    connection.connectionActive = true;
    connection.senderThread = std::thread([this, app, &connection, stream] { SendEvents(app, connection, stream); });
    try {
        while (true) {
            for (corvaneapp::ProgramVariable const& variable : action.set_variables()) {
                if (!m_serving) {
                    break;
                }
                if (!SetVariable(variable)) {
                    Log::instance().addInternal(Logging::ERROR,
                                                "AppManager: Program variable \"%s\" of app '%s' not set: too many "
                                                "program variables waiting to be applied",
                                                variable.name(), app->Name());
                    break;
                }
            }
            for (corvaneapp::AppUIElement const& change : action.ui_changes()) {
                if (!m_serving) {
                    break;
                }
                if (change.element_name().empty()) {
                    continue;
                }
                // Noted as known together with the change, so the sender
                // never echoes it to this connection.
                std::lock_guard lock(connection.connectionMutex);
                app->SaveUIChange(change);
                if (auto const changed = app->UIChangeTime(change.element_name())) {
                    connection.knownUiTimes[change.element_name()] = *changed;
                }
            }
            for (long id : action.done_functions()) {
                if (!m_serving) {
                    break;
                }
                app->FunctionIsDone(id);
            }
            corvaneapp::Event requested;
            {
                std::lock_guard lock(connection.connectionMutex);
                app->AddRequestedUIElements(requested, connection.knownUiTimes, action);
            }
            SendUIUpdates(requested, connection, stream);
            std::this_thread::sleep_for(PASS);
            if (!m_serving || !app->IsStarted() || !stream->Read(&action)) {
                break;
            }
        }
    } catch (std::exception const& e) {
        Log::instance().addInternal(Logging::ERROR, "AppManager: Exception ocurred: %s", std::string(e.what()));
    }
    connection.connectionActive = false;
    connection.senderThread.join();
    Log::instance().addInternal(Logging::INFO, "AppManager: App '%s' disconnected from actions api", app->Name());
    app->ConnectionClosed(&connection);
    return app->IsStarted() ? grpc::Status::OK : grpc::Status::CANCELLED;
}

} // namespace Corvane::Apps
