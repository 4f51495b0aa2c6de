#pragma once

#include <memory>
#include <string>

namespace Corvane::Cri {
class RequestContext;
}

namespace Corvane::Apps {
class App;
class AppManager;
} // namespace Corvane::Apps

namespace Corvane::Cri {

// The app messages one connection receives: registrations, the app list
// and the results of the installs and backups it asked for. Every message
// is queued on the connection; nothing here waits for the client.
class AppMessages {
public:
    // "APP <name> Register <description>", then "APP <name> UIRegister
    // <ui definition>" when the app has a UI definition. A description that
    // cannot be read throws.
    static void PublishApp(RequestContext& connection, Apps::App const& app);
    // PublishApp for the named app when it is installed and enabled.
    static void RegisterApp(RequestContext& connection, Apps::AppManager& apps, std::string const& name);
    static void UnregisterApp(RequestContext& connection, std::string const& name);
    // PublishApp for every enabled app, in name order.
    static void PublishApps(RequestContext& connection, Apps::AppManager& apps);

    // "APP List" and one entry per installed app with its processes.
    static std::string AppsListText(Apps::AppManager& apps);
    static void SendAppsList(RequestContext& connection, Apps::AppManager& apps);

    // Hands the package to the app manager; its result reaches this
    // connection only, if it is still connected then.
    static void InstallAppAsync(RequestContext& connection, Apps::AppManager& apps, std::string const& package,
                                bool update);
    static void BackupAppAsync(RequestContext& connection, Apps::AppManager& apps, std::string const& name);
};

} // namespace Corvane::Cri
