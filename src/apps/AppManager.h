#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "apps/App.h"
#include "apps/AppResult.h"
#include "foundation/Configuration.h"
#include "programs/MemoryPosition.h"
#include "programs/StoreContentType.h"

namespace Corvane::Programs {
class ProgramMemory;
}

namespace Corvane::Apps {

// The registry of installed apps: one folder per app under the apps folder
// (Data/Apps), loaded at start-up, enabled and disabled by clients; the
// package work on them; the program variables apps set, waiting to be
// applied to the program memory.
//
// An app's enabled flag (kept in the project file) is apart from whether its
// processes run: stopping the apps at shutdown leaves them enabled, so the
// project saved afterwards still lists them.
class AppManager {
public:
    // Handed in by the start-up code before the first app is enabled; an
    // empty member is skipped.
    struct Callbacks {
        std::function<void()> appsChanged;                   // the enabled set changed: save the project
        std::function<void(std::string const&)> appEnabled;  // announce the app to clients
        std::function<void(std::string const&)> appDisabled; // withdraw the app from clients
    };
    using AppVisitor = std::function<void(std::shared_ptr<App>)>;
    using InstallSuccess = std::function<void()>;
    using InstallFailure = std::function<void(std::filesystem::path const& package, std::string const& message)>;
    using BackupSuccess = std::function<void(std::string const& name, std::string const& archive)>;
    using BackupFailure = std::function<void(std::string const& name, std::string const& message)>;

    static constexpr std::string_view APP_CONFIG_FILE_NAME = "cvapp.xml";
    static constexpr std::string_view APP_UI_FILE_NAME = "ui.xml";
    static constexpr std::string_view APP_DATA_DIR = "AppData";
    static constexpr char const* BUSY_MESSAGE = "another app is still being processed";
    // The app API port apps are given while no server listens.
    static constexpr int DEFAULT_API_PORT = 5000;

    // The process-wide manager, created on first use.
    static AppManager& Instance();

    // Apps folder: working directory / "Data" / "Apps".
    AppManager();
    explicit AppManager(std::filesystem::path appsDirectory);
    // Waits for a running install or backup, then stops every app.
    ~AppManager();
    AppManager(AppManager const&) = delete;
    AppManager& operator=(AppManager const&) = delete;

    std::filesystem::path const& AppsDirectory() const { return m_appsDirectory; }
    void SetCallbacks(Callbacks callbacks);

    // The port the app API server listens on; -1 while there is none. Apps
    // started later are given it.
    int GrpcPort() const { return m_grpcPort->load(); }
    void SetGrpcPort(int port) { m_grpcPort->store(port); }
    // Before LoadApps: how the executables of the apps loaded are run.
    void SetProcessSettings(ProcessSettings settings);

    // Loads every app of the apps folder; all start disabled.
    void LoadApps();
    void LoadApps(std::vector<std::filesystem::path> const& folders);
    // The direct sub-folders of `folder` holding a description, in the order
    // the file system lists them.
    std::vector<std::filesystem::path> CheckFolderForApps(std::filesystem::path const& folder);
    // Loads and registers the app of one folder; null (with a log line) when
    // the folder holds none that can be used. A name already registered
    // keeps its app.
    std::shared_ptr<App> LoadApp(std::filesystem::path const& folder);
    std::shared_ptr<App> LoadApp(std::shared_ptr<Configuration::Configuration> appNode,
                                 std::filesystem::path const& folder);
    // Drops a disabled app from the registry (its files stay); false for an
    // enabled app.
    bool UnloadApp(std::string const& name);

    // The installed app with exactly this name; empty when there is none.
    std::shared_ptr<App> GetApp(std::string const& name) const;
    bool IsAppEnabled(std::string const& name) const;
    // Registers a built app, replacing one of the same name.
    void InstallApp(std::shared_ptr<App> app);
    void UninstallApp(std::string const& name);

    // Calls fn for every app (every enabled app) in name order with the
    // registry locked: fn must not call the registry.
    void ForEachApp(AppVisitor const& fn) const;
    void ForEachEnabledApp(AppVisitor const& fn) const;
    std::unordered_set<std::shared_ptr<App>> GetEnabledApps(bool enabled) const;

    // Enables a disabled app and starts it (disables an enabled one and
    // stops it), then announces it to clients and asks for a project save:
    // Done; an app already in that state: Unchanged; NotFound.
    AppResult EnableApp(std::string const& name);
    void EnableApps(std::set<std::string> const& names);
    AppResult DisableApp(std::string const& name);
    // Whether the app API serves the app: Done for an enabled app, else
    // NotFound or Disabled.
    AppResult CheckServable(std::string const& name) const;
    // Start enabled apps whose processes do not run / stop apps, without
    // announcement or project save; stopped apps stay enabled.
    void StartApp(std::string const& name);
    void StartAllApps();
    void StopApp(std::string const& name);
    void StopAllApps();
    // On: the named app gets the split screen and every other app loses it
    // (NotFound: none keeps it); off: only the named app loses it.
    AppResult SetSplitScreen(std::string const& name, bool on);
    // Removes a disabled app (its folder and its registry entry): Done, or
    // Failed when its folder could not be deleted (the entry goes all the
    // same); refuses unknown (NotFound) and enabled (Enabled) apps with a
    // log line.
    AppResult RemoveApp(std::string const& name);

    // Installs (or, with update, updates) the apps of a package, a path
    // relative to the data folder, on a worker thread of its own; then
    // success() or failure(package, message), on that thread. One install or
    // backup at a time: a second one fails with BUSY_MESSAGE.
    void InstallAppAsync(std::filesystem::path const& package, InstallSuccess success, InstallFailure failure,
                         bool update);
    // Packs the app into an archive on a worker thread; then success(name,
    // archive path relative to the data folder) or failure(name, message).
    void BackupAppAsync(std::string const& name, BackupSuccess success, BackupFailure failure);

    // The package work itself, on the caller's thread. A package is a zip
    // archive holding app folders, each installed as the apps folder's
    // folder of the same name; with update an installed one gets the
    // package's description, UI file, executables and data folder. Loads
    // the apps installed, disabled. Throws std::runtime_error with the reason.
    void InstallApp(std::filesystem::path const& package, bool update);
    // Packs the app's folder into Temp/<uuid>/<name>.zip; the archive's
    // absolute path. Throws std::runtime_error with the reason.
    std::filesystem::path BackupApp(std::string const& name);
    void InstallAppFromDirectory(std::filesystem::path const& source, std::filesystem::path const& target);
    void UpdateAppFromDirectory(std::filesystem::path const& source, std::filesystem::path const& target);
    // Marks every executable the folder's description lists executable;
    // paths that leave the folder or are links are skipped.
    void MakeBinariesExecutable(std::filesystem::path const& folder);
    // The temporary folder (created with the apps folder), a fresh work
    // folder in it, and its removal.
    std::filesystem::path CreateTempBaseDir();
    std::filesystem::path CreateTempUniqueDir();
    void DeleteTempBaseDir();

    // A variable an app has set; kept until the next UpdateProgramMemory.
    void QueueProgramVariable(Programs::MemoryPosition variable, Programs::StoreContentType content);
    // Applies the queued variables in their order (creating missing ones) and
    // clears the queue.
    void UpdateProgramMemory(Programs::ProgramMemory& memory);

private:
    Callbacks CurrentCallbacks() const;
    std::filesystem::path DataDirectory() const { return m_appsDirectory.parent_path(); }
    void RemoveWorkFolder(std::filesystem::path const& work);
    // Runs job on a worker thread while it holds the busy mutex; busy() when
    // another job holds it.
    void RunExclusive(std::function<void()> job, std::function<void()> busy);

    std::filesystem::path const m_appsDirectory;
    std::filesystem::path const m_tempDirectory;
    std::shared_ptr<std::atomic<int>> const m_grpcPort = std::make_shared<std::atomic<int>>(-1);
    ProcessSettings m_processSettings;

    mutable std::mutex m_callbacksMutex;
    Callbacks m_callbacks;

    mutable std::mutex m_appsMutex; // guards m_apps
    std::map<std::string, std::shared_ptr<App>, std::less<>> m_apps;

    std::mutex m_variablesMutex; // guards m_variables
    std::vector<std::pair<Programs::MemoryPosition, Programs::StoreContentType>> m_variables;

    std::mutex m_busyMutex; // held by the install or backup job
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::mutex m_workersMutex; // guards m_workers
    std::vector<Worker> m_workers;
};

} // namespace Corvane::Apps
