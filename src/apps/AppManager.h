#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "apps/App.h"
#include "programs/MemoryPosition.h"
#include "programs/StoreContentType.h"

namespace Corvane::Programs {
class ProgramMemory;
}

namespace Corvane::Apps {

// The registry of installed apps, the operations clients call on them, and
// the program variables apps set, waiting to be applied to the program
// memory.
class AppManager {
public:
    // Handed in by the start-up code before the first app is enabled; an
    // empty member is skipped.
    struct Callbacks {
        std::function<void()> appsChanged;                     // the enabled set changed: save the project
        std::function<void(std::string const&)> appEnabled;    // announce the app to clients
        std::function<void(std::string const&)> appDisabled;   // withdraw the app from clients
    };
    using AppVisitor = std::function<void(std::shared_ptr<App>)>;
    using InstallSuccess = std::function<void()>;
    using InstallFailure = std::function<void(std::filesystem::path const& package, std::string const& message)>;
    using BackupSuccess = std::function<void(std::string const& name, std::string const& archive)>;
    using BackupFailure = std::function<void(std::string const& name, std::string const& message)>;

    static constexpr char const* BUSY_MESSAGE = "another app is still being processed";

    // The process-wide manager, created on first use.
    static AppManager& Instance();

    AppManager() = default;
    // Waits for a running install or backup.
    ~AppManager();
    AppManager(AppManager const&) = delete;
    AppManager& operator=(AppManager const&) = delete;

    void SetCallbacks(Callbacks callbacks);

    // The installed app with exactly this name; empty when there is none.
    std::shared_ptr<App> GetApp(std::string const& name) const;
    // Installs the app, replacing one of the same name.
    void InstallApp(std::shared_ptr<App> app);
    void UninstallApp(std::string const& name);

    // Calls fn for every app (every enabled app) in name order with the
    // registry locked: fn must not call the registry.
    void ForEachApp(AppVisitor const& fn) const;
    void ForEachEnabledApp(AppVisitor const& fn) const;

    // Enables a disabled app (disables an enabled one), then announces it to
    // clients and asks for a project save; an unknown name or an app already
    // in that state changes nothing.
    void EnableApp(std::string const& name);
    void DisableApp(std::string const& name);
    // On: the named app gets the split screen and every other app loses it;
    // off: only the named app loses it.
    void SetSplitScreen(std::string const& name, bool on);
    // Removes a disabled app (its folder and its registry entry); refuses
    // unknown and enabled apps with a log line.
    void RemoveApp(std::string const& name);

    // Installs (or, with update, updates) the apps of a package, a path
    // relative to the data folder, on a worker thread of its own; then
    // success() or failure(package, message), on that thread. One install or
    // backup at a time: a second one fails with BUSY_MESSAGE.
    void InstallAppAsync(std::filesystem::path const& package, InstallSuccess success, InstallFailure failure,
                         bool update);
    // Packs the app into an archive on a worker thread; then success(name,
    // archive path relative to the data folder) or failure(name, message).
    void BackupAppAsync(std::string const& name, BackupSuccess success, BackupFailure failure);

    // A variable an app has set; kept until the next UpdateProgramMemory.
    void QueueProgramVariable(Programs::MemoryPosition variable, Programs::StoreContentType content);
    // Applies the queued variables in their order (creating missing ones) and
    // clears the queue.
    void UpdateProgramMemory(Programs::ProgramMemory& memory);

private:
    // The package work itself; throws std::runtime_error with the reason.
    void InstallPackage(std::filesystem::path const& package, bool update);
    std::string BackupApp(std::string const& name);
    // Runs job on a worker thread while it holds the busy mutex; busy() when
    // another job holds it.
    void RunExclusive(std::function<void()> job, std::function<void()> busy);

    mutable std::mutex m_Mutex; // guards the three below
    std::map<std::string, std::shared_ptr<App>, std::less<>> m_Apps;
    std::vector<std::pair<Programs::MemoryPosition, Programs::StoreContentType>> m_Variables;
    Callbacks m_Callbacks;

    std::mutex m_BusyMutex; // held by the install or backup job
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::mutex m_WorkersMutex; // guards m_Workers
    std::vector<Worker> m_Workers;
};

} // namespace Corvane::Apps
