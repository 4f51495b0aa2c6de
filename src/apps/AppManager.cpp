/*
 * Takes apps from their folders into a registry and switches, starts and stops them by name until
 * shutdown. Loading reads a folder's description, builds the app, gives it the process settings,
 * API port and event signal, and registers it; the calls by name then look it up there. Enabling
 * sets a flag and starts the app, while plain starting and stopping leave the flag alone. Process
 * settings are copied at load and callbacks at each switch, so both must be set beforehand to take
 * effect. Shutdown ends the app API first, then waits for package jobs, then stops the apps.
 */
#include "apps/AppManager.h"

#include <unistd.h>

#include <exception>
#include <stdexcept>

#include "apps/ConnectionGuard.h"
#include "foundation/Log.h"

namespace Corvane::Apps {

AppManager::AppManager() : AppManager(std::filesystem::current_path() / "Data" / "Apps") {}

// The loader handed to the packages uses `this`, so what LoadApp reads (registry, process
// settings, port, action wake) is declared before m_packages and still exists while that member is
// destroyed.
AppManager::AppManager(std::filesystem::path appsDirectory)
    : m_appsDirectory(std::move(appsDirectory)),
      m_packages(m_appsDirectory, m_registry,
                 [this](std::filesystem::path const& folder) { return LoadApp(folder); })
{
}

// The API goes first so that no call is being served while apps stop. Jobs come next because they
// can load apps into the registry, and one added after the loop would not be stopped.
AppManager::~AppManager()
{
    StopServing();
    m_packages.WaitForJobs();
    m_registry.ForEach([](std::shared_ptr<App> const& app) {
        if (app->IsRunning()) {
            app->Stop();
            Log::instance().addInternal(Logging::INFO, "Stopped App \"%s\".", app->Name());
        }
    });
}

void AppManager::StopServing()
{
    // Every loop of the app API ends at its next look; calls still running
    // after the grace time are cancelled.
    m_serving = false;
    std::lock_guard lock(m_serverMutex);
    // The state streams end at once, with OK.
    if (m_stateFeed) {
        m_stateFeed->Stop();
    }
    // No connection is handed over any more.
    if (m_connectionGuard) {
        m_connectionGuard->Stop();
        m_connectionGuard.reset();
    }
    if (m_server) {
        m_server->Shutdown(std::chrono::system_clock::now() + SHUTDOWN_GRACE);
        m_server.reset();
        Log::addInfo("Stopped gRPC server.");
    }
    // Every action stream has ended.
    m_actionWake->Stop();
}

void AppManager::SetCallbacks(Callbacks callbacks)
{
    std::lock_guard lock(m_callbacksMutex);
    m_callbacks = std::move(callbacks);
}

// Returns a copy so that callers run the callbacks without holding m_callbacksMutex; a callback
// may then call SetCallbacks without a deadlock.
AppManager::Callbacks AppManager::CurrentCallbacks() const
{
    std::lock_guard lock(m_callbacksMutex);
    return m_callbacks;
}

void AppManager::SetProcessSettings(ProcessSettings settings) { m_processSettings = std::move(settings); }

void AppManager::LoadApps() { LoadApps(CheckFolderForApps(m_appsDirectory)); }

void AppManager::LoadApps(std::vector<std::filesystem::path> const& folders)
{
    for (std::filesystem::path const& folder : folders) {
        LoadApp(folder);
    }
}

std::vector<std::filesystem::path> AppManager::CheckFolderForApps(std::filesystem::path const& folder)
{
    return AppPackages::CheckFolderForApps(folder);
}

std::shared_ptr<App> AppManager::LoadApp(std::filesystem::path const& folder)
{
    if (!std::filesystem::is_directory(folder)) {
        return nullptr;
    }
    // Filesystem errors derive from std::runtime_error, so they too end in the log line and a null
    // result, like the throws below.
    try {
        std::filesystem::path const description = folder / APP_CONFIG_FILE_NAME;
        if (!std::filesystem::is_regular_file(description)) {
            throw std::runtime_error("Did not find \"cvapp.xml\".");
        }
        auto const top = Configuration::Configuration::LoadFromXMLFile(description);
        auto const apps = top->GetSubConfig("App");
        // Two tags are refused like none, with the same message.
        if (apps.size() != 1) {
            throw std::runtime_error("No \"App\" tag in \"cvapp.xml\".");
        }
        return LoadApp(apps[0], folder);
    } catch (std::runtime_error const& e) {
        Log::instance().addInternal(Logging::ERROR, "Can't load app in folder \"%s\": %s",
                                    std::filesystem::absolute(folder).string(), e.what());
        return nullptr;
    }
}

std::shared_ptr<App> AppManager::LoadApp(std::shared_ptr<Configuration::Configuration> appNode,
                                         std::filesystem::path const& folder)
{
    // Made absolute once, so a later change of the working directory does not move the app's
    // folder.
    std::filesystem::path const absolute = std::filesystem::absolute(folder);
    std::shared_ptr<App> app;
    try {
        app = App::FromConfig(appNode, absolute);
    } catch (Configuration::Configuration::ParameterNotFoundException const& e) {
        Log::instance().addInternal(Logging::ERROR, "Could not load app from directory \"%s\": %s", absolute.string(),
                                    e.what());
        return nullptr;
    }
    if (!app) {
        Log::instance().addInternal(Logging::ERROR, "Could not load app from directory \"%s\".", absolute.string());
        return nullptr;
    }
    ProcessSettings settings = m_processSettings;
    // Hands over the shared atomic, not its number: an app loaded while it still holds -1 can see
    // the port stored later.
    settings.apiPort = m_grpcPort;
    app->SetProcessSettings(std::move(settings));
    app->SetEventSignal([wake = m_actionWake] { wake->Notify(); });
    app->LoadUIDocument(absolute / APP_UI_FILE_NAME);
    // Registered last, so whoever finds the app by name gets it with settings, signal and UI
    // document already handled.
    if (!m_registry.Add(app)) {
        Log::instance().addInternal(
            Logging::ERROR, "Could not load app \"%s\": an app with the same name already exists!", app->Name());
    }
    return app;
}

bool AppManager::UnloadApp(std::string const& name) { return m_registry.Unload(name); }

std::shared_ptr<App> AppManager::GetApp(std::string const& name) const { return m_registry.Find(name); }

bool AppManager::IsAppEnabled(std::string const& name) const { return m_registry.IsEnabled(name); }

void AppManager::InstallApp(std::shared_ptr<App> app)
{
    // An app handed in need not have come through LoadApp, so its signal is set here; the lambda
    // owns a share of the wake and does not need the manager.
    app->SetEventSignal([wake = m_actionWake] { wake->Notify(); });
    m_registry.Put(std::move(app));
}

void AppManager::UninstallApp(std::string const& name) { m_registry.Remove(name); }

void AppManager::ForEachApp(AppVisitor const& fn) const { m_registry.ForEach(fn); }

void AppManager::ForEachEnabledApp(AppVisitor const& fn) const { m_registry.ForEachEnabled(fn); }

std::unordered_set<std::shared_ptr<App>> AppManager::GetEnabledApps(bool enabled) const
{
    return m_registry.Enabled(enabled);
}

AppResult AppManager::EnableApp(std::string const& name)
{
    std::shared_ptr<App> const app = GetApp(name);
    if (!app) {
        return AppResult::NotFound;
    }
    if (app->IsEnabled()) {
        return AppResult::Unchanged;
    }
    Log::instance().addInternal(Logging::INFO, "AppManager: Enabling app \"%s\"...", name);
    app->SetEnabled(true);
    app->Start();
    Callbacks const callbacks = CurrentCallbacks();
    if (callbacks.appEnabled) {
        callbacks.appEnabled(name);
    }
    if (callbacks.appsChanged) {
        callbacks.appsChanged();
    }
    return AppResult::Done;
}

void AppManager::EnableApps(std::set<std::string> const& names)
{
    // Unknown and already enabled names are passed over. appsChanged runs once per app switched,
    // so three known names with one already enabled give two calls.
    for (std::string const& name : names) {
        EnableApp(name);
    }
}

AppResult AppManager::DisableApp(std::string const& name)
{
    std::shared_ptr<App> const app = GetApp(name);
    if (!app) {
        return AppResult::NotFound;
    }
    if (!app->IsEnabled()) {
        return AppResult::Unchanged;
    }
    Log::instance().addInternal(Logging::INFO, "AppManager: Disabling app \"%s\"...", name);
    // Cleared before the stop, so CheckServable answers Disabled while the processes are still
    // ending.
    app->SetEnabled(false);
    app->Stop();
    Callbacks const callbacks = CurrentCallbacks();
    if (callbacks.appDisabled) {
        callbacks.appDisabled(name);
    }
    if (callbacks.appsChanged) {
        callbacks.appsChanged();
    }
    return AppResult::Done;
}

AppResult AppManager::CheckServable(std::string const& name) const
{
    std::shared_ptr<App> const app = GetApp(name);
    if (!app) {
        return AppResult::NotFound;
    }
    // An enabled app that is not running counts as Disabled too, for example after StopApp, which
    // leaves the flag set.
    return app->IsEnabled() && app->IsRunning() ? AppResult::Done : AppResult::Disabled;
}

void AppManager::StartApp(std::string const& name)
{
    m_registry.ForEach([&name](std::shared_ptr<App> const& app) {
        // An unknown, disabled or already running app is passed over without a log line. Start
        // runs inside the registry's visit, so it must not call the registry.
        if (app->Name() == name && app->IsEnabled() && !app->IsRunning()) {
            Log::instance().addInternal(Logging::INFO, "Starting App \"%s\".", name);
            app->Start();
        }
    });
}

void AppManager::StartAllApps()
{
    m_registry.ForEachEnabled([](std::shared_ptr<App> const& app) {
        if (!app->IsRunning()) {
            Log::instance().addInternal(Logging::INFO, "Starting App \"%s\".", app->Name());
            app->Start();
        }
    });
}

void AppManager::StopApp(std::string const& name)
{
    std::shared_ptr<App> const app = GetApp(name);
    if (app) {
        Log::instance().addInternal(Logging::INFO, "Stopping App \"%s\".", name);
        app->Stop();
    }
}

void AppManager::StopAllApps()
{
    // Stopping waits for the children; the registry stays free meanwhile
    // (the control cycle looks apps up).
    std::vector<std::shared_ptr<App>> apps;
    m_registry.ForEach([&apps](std::shared_ptr<App> app) { apps.push_back(std::move(app)); });
    for (std::shared_ptr<App> const& app : apps) {
        Log::instance().addInternal(Logging::INFO, "Stopping App \"%s\".", app->Name());
        app->Stop();
    }
}

AppResult AppManager::SetSplitScreen(std::string const& name, bool on)
{
    AppResult result = AppResult::NotFound;
    // One pass both sets and clears. With A on the split screen, turning it on for B clears A and
    // sets B; turning it on for an unknown name still clears A, and the result stays NotFound.
    m_registry.ForEach([&](std::shared_ptr<App> const& app) {
        if (app->Name() == name) {
            app->SetSplitScreen(on);
            result = AppResult::Done;
        } else if (on) {
            app->SetSplitScreen(false);
        }
    });
    return result;
}

} // namespace Corvane::Apps
