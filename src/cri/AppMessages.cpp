#include "cri/AppMessages.h"

#include <filesystem>
#include <utility>
#include <vector>

#include "apps/AppManager.h"
#include "cri/CRIServer.h"
#include "cri/CRIServerManager.h"
#include "foundation/Log.h"

namespace Corvane::Cri {

namespace {

char const* Digit(bool flag) { return flag ? "1" : "0"; }

// The connection while its manager still lists it; null without a manager.
std::shared_ptr<CRIServer> StillConnected(CRIServerManager* manager, CRIServer const* connection)
{
    return manager != nullptr ? manager->GetValidServer(connection) : nullptr;
}

// The text in double quotes, a backslash before each quote and backslash.
std::string Quoted(std::string const& text)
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

void AppMessages::PublishApp(CRIServer& connection, Apps::App const& app)
{
    connection.SendToClient("APP " + app.Name() + " Register " + app.GetConfigurationXml());
    std::string const ui = app.GetXmlUIDefinition();
    if (!ui.empty()) {
        connection.SendToClient("APP " + app.Name() + " UIRegister " + ui);
    }
}

void AppMessages::RegisterApp(CRIServer& connection, Apps::AppManager& apps, std::string const& name)
{
    std::shared_ptr<Apps::App> const app = apps.GetApp(name);
    if (app && app->IsEnabled()) {
        PublishApp(connection, *app);
    }
}

void AppMessages::UnregisterApp(CRIServer& connection, std::string const& name)
{
    connection.SendToClient("APP " + name + " Unregister");
}

void AppMessages::PublishApps(CRIServer& connection, Apps::AppManager& apps)
{
    apps.ForEachEnabledApp([&connection](std::shared_ptr<Apps::App> app) { PublishApp(connection, *app); });
}

std::string AppMessages::AppsListText(Apps::AppManager& apps)
{
    std::string text = "APP List";
    apps.ForEachApp([&text](std::shared_ptr<Apps::App> app) {
        text += " APP \"" + app->Name() + "\" ";
        text += Digit(app->IsEnabled());
        text += ' ';
        text += Digit(app->IsRunning());
        text += ' ';
        text += Digit(app->IsSplitScreen());
        for (auto const& [file, running] : app->ExecutableStates()) {
            text += " PROC \"" + Quoted(file) + "\" ";
            text += Digit(running);
        }
    });
    return text;
}

void AppMessages::SendAppsList(CRIServer& connection, Apps::AppManager& apps)
{
    connection.SendToClient(AppsListText(apps));
}

void AppMessages::InstallAppAsync(CRIServer& connection, Apps::AppManager& apps, std::string const& package,
                                  bool update)
{
    CRIServer const* const self = &connection;
    CRIServerManager* const manager = connection.manager;
    std::string const kind = update ? "Update" : "Install";
    apps.InstallAppAsync(
        package,
        [manager, self, kind] {
            if (auto const client = StillConnected(manager, self)) {
                client->SendToClient("APP " + kind + " success");
            } else {
                Log::instance().addInternal(Logging::WARN,
                                            "CRI-Server: Got app installation success response but CRI server was closed");
            }
        },
        [manager, self, kind](std::filesystem::path const&, std::string const& message) {
            if (auto const client = StillConnected(manager, self)) {
                client->SendToClient("APP " + kind + " failed " + message);
            } else {
                Log::instance().addInternal(
                    Logging::WARN, "CRI-Server: Got app installation failure response (%s) but CRI server was closed",
                    message);
            }
        },
        update);
}

void AppMessages::BackupAppAsync(CRIServer& connection, Apps::AppManager& apps, std::string const& name)
{
    CRIServer const* const self = &connection;
    CRIServerManager* const manager = connection.manager;
    apps.BackupAppAsync(
        name,
        [manager, self](std::string const& app, std::string const& archive) {
            if (auto const client = StillConnected(manager, self)) {
                client->SendToClient("APP " + app + " Backup " + archive);
            } else {
                Log::instance().addInternal(Logging::WARN,
                                            "CRI-Server: Got app backup success response but CRI server was closed");
            }
        },
        [manager, self](std::string const& app, std::string const& message) {
            if (auto const client = StillConnected(manager, self)) {
                client->SendToClient("APP " + app + " Backup failed " + message);
            } else {
                Log::instance().addInternal(
                    Logging::WARN, "CRI-Server: Got app backup failure response (%s) but CRI server was closed", message);
            }
        });
}

} // namespace Corvane::Cri
