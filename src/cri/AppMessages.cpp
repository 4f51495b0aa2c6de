/*
 * Builds the "APP" lines for one connection and queues them there. Registrations and the app list
 * are written at once from what the app manager reports; installs and backups only start here, and
 * their callbacks write the result line later. Those callbacks hold a sender instead of the
 * connection, because the client may have left by the time the result comes.
 */
#include "cri/AppMessages.h"

#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "apps/AppManager.h"
#include "cri/RequestContext.h"
#include "foundation/Log.h"

namespace Corvane::Cri {

namespace {

char const* Digit(bool flag) { return flag ? "1" : "0"; }

// Sends to the connection while it still lives; false (nothing sent) once
// it has gone or without one.
bool SendLater(std::function<bool(std::string)> const& send, std::string text)
{
    // An empty std::function would throw when called, so it is tested first and counts as a client
    // that has gone.
    return send && send(std::move(text));
}

// The text in double quotes, a backslash before each quote and backslash.
std::string MessageQuoted(std::string const& text)
{
    std::string quoted = "\"";
    for (char const c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + '"';
}

} // namespace

void AppMessages::PublishApp(RequestContext& connection, Apps::App const& app)
{
    // The line is complete before anything is queued, so a description that throws leaves no half
    // registration behind. Register goes ahead of UIRegister for the same app.
    connection.SendToClient("APP " + app.Name() + " Register " + app.GetConfigurationXml());
    std::string const ui = app.GetXmlUIDefinition();
    if (!ui.empty()) {
        connection.SendToClient("APP " + app.Name() + " UIRegister " + ui);
    }
}

void AppMessages::RegisterApp(RequestContext& connection, Apps::AppManager& apps, std::string const& name)
{
    std::shared_ptr<Apps::App> const app = apps.GetApp(name);
    // An unknown or disabled app is passed over without a message. The shared pointer keeps the
    // app alive while it is published.
    if (app && app->IsEnabled()) {
        PublishApp(connection, *app);
    }
}

void AppMessages::UnregisterApp(RequestContext& connection, std::string const& name)
{
    connection.SendToClient("APP " + name + " Unregister");
}

void AppMessages::PublishApps(RequestContext& connection, Apps::AppManager& apps)
{
    apps.ForEachEnabledApp([&connection](std::shared_ptr<Apps::App> app) { PublishApp(connection, *app); });
}

std::string AppMessages::AppsListText(Apps::AppManager& apps)
{
    // The three digits are enabled, running and split screen, in that order: an enabled, stopped
    // app Demo without split screen gives APP List APP "Demo" 1 0 0.
    std::string text = "APP List";
    apps.ForEachApp([&text](std::shared_ptr<Apps::App> app) {
        text += " APP \"" + app->Name() + "\" ";
        text += Digit(app->IsEnabled());
        text += ' ';
        text += Digit(app->IsRunning());
        text += ' ';
        text += Digit(app->IsSplitScreen());
        for (auto const& [file, running] : app->ExecutableStates()) {
            text += " PROC \"" + MessageQuoted(file) + "\" ";
            text += Digit(running);
        }
    });
    return text;
}

void AppMessages::SendAppsList(RequestContext& connection, Apps::AppManager& apps)
{
    connection.SendToClient(AppsListText(apps));
}

void AppMessages::InstallAppAsync(RequestContext& connection, Apps::AppManager& apps, std::string const& package,
                                  bool update)
{
    // Taken now and copied into both callbacks. Capturing the connection by reference instead
    // would leave it dangling if the client disconnects before the installation ends.
    std::function<bool(std::string)> const send = connection.LaterSender();
    std::string const kind = update ? "Update" : "Install";
    apps.InstallAppAsync(
        package,
        [send, kind] {
            if (!SendLater(send, "APP " + kind + " success")) {
                Log::instance().addInternal(Logging::WARN,
                                            "CRI-Server: Got app installation success response but CRI server was closed");
            }
        },
        [send, kind](std::filesystem::path const&, std::string const& message) {
            if (!SendLater(send, "APP " + kind + " failed " + message)) {
                Log::instance().addInternal(
                    Logging::WARN, "CRI-Server: Got app installation failure response (%s) but CRI server was closed",
                    message);
            }
        },
        update);
}

void AppMessages::BackupAppAsync(RequestContext& connection, Apps::AppManager& apps, std::string const& name)
{
    std::function<bool(std::string)> const send = connection.LaterSender();
    // The callbacks put the app name they are given into the reply, so a client with several
    // backups under way can tell the results apart.
    apps.BackupAppAsync(
        name,
        [send](std::string const& app, std::string const& archive) {
            if (!SendLater(send, "APP " + app + " Backup " + archive)) {
                Log::instance().addInternal(Logging::WARN,
                                            "CRI-Server: Got app backup success response but CRI server was closed");
            }
        },
        [send](std::string const& app, std::string const& message) {
            if (!SendLater(send, "APP " + app + " Backup failed " + message)) {
                Log::instance().addInternal(
                    Logging::WARN, "CRI-Server: Got app backup failure response (%s) but CRI server was closed", message);
            }
        });
}

} // namespace Corvane::Cri
