#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "apps/App.h"
#include "apps/AppRegistry.h"
#include "apps/AppResult.h"
#include "foundation/Compression.h"

namespace Corvane::Apps {

// The package work on the apps folder: installing and updating the apps of a
// zip package, packing an app into a backup archive, removing an app's
// folder, and the temporary folder (Temp) all of it works in. One install or
// backup runs at a time, on a worker thread of its own.
//
// The registry is the app manager's; an app folder is loaded into it through
// the loader handed in, so the apps installed are set up as every other.
//
// Threads: any; the jobs of the async calls run on their worker threads.
class AppPackages {
public:
    // Loads and registers the app of one folder; null when the folder holds
    // none that can be used.
    using LoadApp = std::function<std::shared_ptr<App>(std::filesystem::path const&)>;
    using InstallSuccess = std::function<void()>;
    using InstallFailure = std::function<void(std::filesystem::path const& package, std::string const& message)>;
    using BackupSuccess = std::function<void(std::string const& name, std::string const& archive)>;
    using BackupFailure = std::function<void(std::string const& name, std::string const& message)>;

    static constexpr std::string_view APP_CONFIG_FILE_NAME = "cvapp.xml";
    static constexpr std::string_view APP_UI_FILE_NAME = "ui.xml";
    static constexpr std::string_view APP_DATA_DIR = "AppData";
    static constexpr char const* BUSY_MESSAGE = "another app is still being processed";

    // Clears the temporary folder of the apps folder and makes it anew (a
    // failure is logged).
    AppPackages(std::filesystem::path appsDirectory, AppRegistry& registry, LoadApp loadApp);
    // WaitForJobs.
    ~AppPackages();
    AppPackages(AppPackages const&) = delete;
    AppPackages& operator=(AppPackages const&) = delete;

    // The direct sub-folders of `folder` holding a description, in the order
    // the file system lists them.
    static std::vector<std::filesystem::path> CheckFolderForApps(std::filesystem::path const& folder);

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
    // Marks every executable the folder's description lists executable;
    // paths that leave the folder or are links are skipped.
    static void MakeBinariesExecutable(std::filesystem::path const& folder);
    // Returns once every job started so far has ended.
    void WaitForJobs();
    // How far a package may expand (total, one file, ratio to its size); a
    // package beyond is refused while it is unpacked and leaves nothing
    // behind. For the installs started afterwards.
    void SetUnzipLimits(Compression::UnzipLimits const& limits);

private:
    // An installed app folder a package updates, kept as it was until the
    // whole package is in.
    struct UpdatedApp {
        std::filesystem::path target;
        std::filesystem::path previous;
        bool loaded = false;
    };
    Compression::UnzipLimits CurrentUnzipLimits() const;

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    void InstallAppFromDirectory(std::filesystem::path const& source, std::filesystem::path const& target);
    UpdatedApp KeepPreviousVersion(std::filesystem::path const& target, std::filesystem::path const& copy);
    void RestorePreviousVersion(UpdatedApp const& app);
    void UpdateAppFromDirectory(std::filesystem::path const& source, std::filesystem::path const& target);
    // The temporary folder (created with the apps folder), a fresh work
    // folder in it, and its removal.
    std::filesystem::path CreateTempBaseDir();
    std::filesystem::path CreateTempUniqueDir();
    void DeleteTempBaseDir();
    void RemoveWorkFolder(std::filesystem::path const& work);
    std::filesystem::path DataDirectory() const { return m_appsDirectory.parent_path(); }
    // Runs job on a worker thread while it holds the busy mutex, then, with
    // the mutex released, the report job returned; busy() when another job
    // holds it.
    void RunExclusive(std::function<std::function<void()>()> job, std::function<void()> busy);

    std::filesystem::path const m_appsDirectory;
    std::filesystem::path const m_tempDirectory;
    AppRegistry& m_registry;
    LoadApp const m_loadApp;

    std::mutex m_busyMutex;    // held by the install or backup job
    std::mutex m_workersMutex; // guards m_workers
    std::vector<Worker> m_workers;
    mutable std::mutex m_limitsMutex; // guards m_unzipLimits
    Compression::UnzipLimits m_unzipLimits;
};

} // namespace Corvane::Apps
