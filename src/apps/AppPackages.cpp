/*
 * Installs, updates, backs up and removes apps that live as folders below one apps folder.
 * Installs and backups run on worker threads through RunExclusive, which lets one job work at a
 * time and answers another with a busy message; removal runs in the caller's thread. An install
 * unpacks into a fresh folder under Temp, puts the app folders it finds into place and loads them
 * once the whole package has succeeded, or else rolls everything back. The registry is asked
 * whether an app is known or enabled and unloads it before its files change. The destructor joins
 * the workers.
 */
#include "apps/AppPackages.h"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <tinyxml2.h>

#include "apps/AppFiles.h"
#include "foundation/Compression.h"
#include "foundation/Log.h"
#include "foundation/ResolveInside.h"
#include "foundation/uuid.h"

namespace Corvane::Apps {

namespace {

std::string Quoted(std::filesystem::path const& path)
{
    std::ostringstream text;
    text << path; // in double quotes, with " and \ escaped
    return text.str();
}

} // namespace

// The Temp path is built from the member m_appsDirectory because the parameter has already been
// moved from, so that member must be declared first. Emptying Temp at the start also drops the
// archives that earlier backups left there. A failure is logged and not passed on, as
// CreateTempUniqueDir tries to make Temp again when a job needs it.
AppPackages::AppPackages(std::filesystem::path appsDirectory, AppRegistry& registry, LoadApp loadApp)
    : m_appsDirectory(std::move(appsDirectory)), m_tempDirectory(m_appsDirectory / "Temp"), m_registry(registry),
      m_loadApp(std::move(loadApp))
{
    try {
        DeleteTempBaseDir();
        CreateTempBaseDir();
    } catch (std::exception const& e) {
        Log::instance().addInternal(Logging::WARN, "AppManager: Could not reset temporary app directory: %s", e.what());
    }
}

// The worker threads capture this, so they must have ended before the members are destroyed.
AppPackages::~AppPackages() { WaitForJobs(); }

// Takes the list out under the lock but joins without it. A report that starts another job needs
// m_workersMutex in RunExclusive, so holding it while joining that thread would leave both waiting
// forever. A report must not call this method itself, as its thread would then join itself.
void AppPackages::WaitForJobs()
{
    std::vector<Worker> workers;
    {
        std::lock_guard lock(m_workersMutex);
        workers.swap(m_workers);
    }
    for (Worker& worker : workers) {
        worker.thread.join();
    }
}

// Lists the direct subfolders that hold a description file; deeper levels are not searched. A
// missing folder gives a warning and an empty list. The order is that of the file system and links
// to folders are listed too, so InstallApp sorts the result and refuses links itself.
std::vector<std::filesystem::path> AppPackages::CheckFolderForApps(std::filesystem::path const& folder)
{
    Log::instance().addInternal(Logging::INFO, "Checking %s for apps.", folder.string());
    std::vector<std::filesystem::path> folders;
    if (std::filesystem::is_directory(folder)) {
        for (auto const& entry : std::filesystem::directory_iterator(folder)) {
            // With an error code, an entry that cannot be examined is passed over instead of
            // ending the scan with an exception.
            std::error_code error;
            if (entry.is_directory(error) && std::filesystem::exists(entry.path() / APP_CONFIG_FILE_NAME, error)) {
                folders.push_back(entry.path());
            }
        }
    } else {
        Log::instance().addInternal(Logging::WARN, "Apps folder \"%s\" not found", folder.string());
    }
    if (folders.empty()) {
        Log::addInfo("Found no apps.");
    } else {
        Log::instance().addInternal(Logging::INFO, "Found %d apps:", static_cast<int>(folders.size()));
        for (std::filesystem::path const& found : folders) {
            Log::instance().addInternal(Logging::INFO, "\t%s", Quoted(found));
        }
    }
    return folders;
}

// The checks come before any change, so NotFound and Enabled mean that nothing was touched. Failed
// means that the folder could not be deleted, though the app has still been taken out of the
// registry.
AppResult AppPackages::RemoveApp(std::string const& name)
{
    Log::instance().addInternal(Logging::INFO, "AppManager: Removing app \"%s\"...", name);
    std::shared_ptr<App> const app = m_registry.Find(name);
    if (!app) {
        Log::instance().addInternal(Logging::ERROR, "AppManager: Could not remove app \"%s\": app not found", name);
        return AppResult::NotFound;
    }
    if (app->IsEnabled() || app->IsRunning()) {
        Log::instance().addInternal(Logging::ERROR, "AppManager: Could not remove app \"%s\": app is enabled", name);
        return AppResult::Enabled;
    }
    // Only a folder below the apps folder is ever deleted.
    AppResult result = AppResult::Done;
    if (!app->Directory().empty()) {
        // lexically_relative works on the text alone: for an apps folder /apps, the directory
        // /apps/../etc gives "../etc". ResolveInside then decides whether the result may be
        // deleted.
        auto const inside =
            Foundation::ResolveInside(m_appsDirectory, app->Directory().lexically_relative(m_appsDirectory));
        std::error_code error;
        if (!inside) {
            error = std::make_error_code(std::errc::operation_not_permitted);
        } else {
            std::filesystem::remove_all(inside.path, error);
        }
        if (error) {
            result = AppResult::Failed;
            Log::instance().addInternal(Logging::ERROR,
                                        "AppManager: Failed to remove directory \"%s\" of app \"%s\": %s",
                                        app->Directory().string(), name, error.message());
        }
    }
    m_registry.Remove(name, app);
    ::sync();
    return result;
}

// Splits a job in two: the work runs under m_busyMutex and returns the function that reports its
// result. If the lock is taken, busy becomes the report and nothing waits. For example, a backup
// requested during an install has its failure callback called with BUSY_MESSAGE straight away, on
// its own thread.
void AppPackages::RunExclusive(std::function<std::function<void()>()> job, std::function<void()> busy)
{
    // The flag is shared by the thread and its entry in m_workers, so it stays valid while entries
    // move within the vector and whichever side ends first.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, job = std::move(job), busy = std::move(busy), finished] {
        try {
            // The result is reported once the work is released, so a client
            // told it is done may start the next job at once.
            std::function<void()> report;
            {
                std::unique_lock lock(m_busyMutex, std::try_to_lock);
                if (lock.owns_lock()) {
                    report = job();
                } else {
                    report = busy;
                }
            }
            // A job returns an empty function when the caller gave no callback, and calling an
            // empty std::function would throw.
            if (report) {
                report();
            }
        } catch (std::exception const& e) {
            Log::instance().addInternal(Logging::ERROR, "AppManager: %s", e.what());
        }
        // This must stay the last step: RunExclusive joins a thread whose flag is set while
        // holding m_workersMutex, and that join is short only if nothing is left to run.
        finished->store(true);
    });
    std::lock_guard lock(m_workersMutex);
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (it->finished->load()) {
            it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
    m_workers.push_back({std::move(thread), std::move(finished)});
}

// Either callback may be empty. The one that is called runs on the worker thread, after the lock
// has been released.
void AppPackages::InstallAppAsync(std::filesystem::path const& package, InstallSuccess success, InstallFailure failure,
                                 bool update)
{
    RunExclusive(
        [this, package, success, failure, update]() -> std::function<void()> {
            try {
                InstallApp(package, update);
                // The callback is returned and not called here, so an exception it throws is
                // logged by RunExclusive and not mistaken for a failed install.
                return success;
            } catch (std::exception const& e) {
                if (!failure) {
                    return {};
                }
                // The text is copied into the lambda because the exception no longer exists when
                // the report runs.
                return [failure, package, message = std::string(e.what())] { failure(package, message); };
            }
        },
        [package, failure] {
            if (failure) {
                failure(package, BUSY_MESSAGE);
            }
        });
}

// Hands the success callback the app's name and the archive's path relative to the data folder.
// The archive stays in Temp, which the next constructor run empties, so it has to be fetched
// before then.
void AppPackages::BackupAppAsync(std::string const& name, BackupSuccess success, BackupFailure failure)
{
    RunExclusive(
        [this, name, success, failure]() -> std::function<void()> {
            try {
                std::filesystem::path const archive = BackupApp(name);
                if (!success) {
                    return {};
                }
                // The data folder is made canonical because BackupApp returns a resolved path, and
                // comparing it with an unresolved one would give a wrong relative path. With the
                // data folder /data, the archive /data/apps/Temp/x/clock.zip becomes
                // "apps/Temp/x/clock.zip".
                std::string const relative =
                    archive.lexically_relative(std::filesystem::canonical(DataDirectory())).string();
                return [success, name, relative] { success(name, relative); };
            } catch (std::exception const& e) {
                if (!failure) {
                    return {};
                }
                return [failure, name, message = std::string(e.what())] { failure(name, message); };
            }
        },
        [name, failure] {
            if (failure) {
                failure(name, BUSY_MESSAGE);
            }
        });
}

namespace {

// The name of the App element of a description and its executables' paths;
// empty for a description that cannot be read.
std::pair<std::string, std::set<std::string>> DescribedExecutables(std::filesystem::path const& description)
{
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    // The result of the load needs no test: a document that failed to load has no App element, so
    // the check below returns the empty pair.
    document.LoadFile(description.c_str());
    std::pair<std::string, std::set<std::string>> result;
    tinyxml2::XMLElement const* app = document.FirstChildElement("App");
    if (app == nullptr) {
        return result;
    }
    // Attribute returns null when the attribute is missing. The name then stays empty, which
    // UpdateAppFromDirectory takes as a sign that it cannot ask the registry about the app.
    if (char const* name = app->Attribute("name")) {
        result.first = name;
    }
    for (auto const* executable = app->FirstChildElement("executable"); executable != nullptr;
         executable = executable->NextSiblingElement("executable")) {
        if (char const* path = executable->Attribute("path")) {
            result.second.insert(path);
        }
    }
    return result;
}

// Links in a package may only point inside their app folder: the folder is
// packed again by backups, which follow links.
void RefuseOutwardLinks(std::filesystem::path const& folder)
{
    for (auto const& entry : std::filesystem::recursive_directory_iterator(folder)) {
        // relative resolves links in both paths first, so it tells where the link leads and not
        // where it lies. A link to /var/log gives a path starting with "..", while a link to a
        // file in the same app folder gives a path without it. The iterator lists links to folders
        // but does not enter them.
        if (entry.is_symlink() && !Foundation::ResolveInside(folder, std::filesystem::relative(entry.path(), folder))) {
            throw std::runtime_error("Could not install app directory \"" + folder.filename().string() + "\": link \"" +
                                     entry.path().filename().string() + "\" leaves the app folder");
        }
    }
}

// symlink_status looks at the entry itself, so a link is not a plain file even when it points to
// one. A missing path gives false.
bool IsPlainFile(std::filesystem::path const& path)
{
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(path));
}

} // namespace

// Works in two stages. Inside the try, the package is unpacked and its folders are put into place
// one by one, with notes on how to undo each step; after it, the apps are loaded. With folders A
// and B where B is already installed and update is false, A is moved in, B is refused, A is
// deleted again and neither is loaded.
void AppPackages::InstallApp(std::filesystem::path const& package, bool update)
{
    Log::addInfo("AppManager: Installing app...");
    std::vector<std::filesystem::path> targets;
    // The app folders this call created, and the installed ones it updated
    // with a copy of each as it was: a refused package takes the new ones
    // away and puts the updated ones back, so it changes nothing at all.
    std::vector<std::filesystem::path> created;
    std::vector<UpdatedApp> updated;
    std::filesystem::path work;
    std::filesystem::path previous;
    try {
        // The package must be a file in the data folder.
        std::filesystem::path name = package;
        // An absolute path is made relative to the data folder, since ResolveInside is given paths
        // below its root. With the data folder /data, /data/in/a.zip becomes "in/a.zip" and
        // /tmp/a.zip becomes "../tmp/a.zip".
        if (name.is_absolute()) {
            name = name.lexically_relative(DataDirectory());
        }
        auto const archive = Foundation::ResolveInside(DataDirectory(), name, Foundation::PathKind::RegularFile);
        if (!archive) {
            throw std::runtime_error("Could not install app: package \"" + package.string() +
                                     "\" is not a file in the data folder");
        }
        work = CreateTempUniqueDir();
        Compression::Unzip(m_appsDirectory, archive.path, work, Compression::UNZIP_TIMEOUT_SECONDS,
                           CurrentUnzipLimits());
        // In name order, so that what a package does does not depend on the
        // order in which the file system lists its folders.
        std::vector<std::filesystem::path> folders = CheckFolderForApps(work);
        std::sort(folders.begin(), folders.end());
        for (std::filesystem::path const& folder : folders) {
            std::string const folderName = folder.filename().string();
            // A folder called Temp would land on the work area that this install is using. A link
            // would be moved as a link, leaving the app's real files in the work folder that is
            // deleted at the end.
            if (folderName == "Temp" || folderName == "." || folderName == ".." ||
                std::filesystem::is_symlink(folder)) {
                throw std::runtime_error("Could not install app directory \"" + folderName +
                                         "\", it is no app folder name");
            }
            RefuseOutwardLinks(folder);
            std::filesystem::path const target = m_appsDirectory / folderName;
            Log::instance().addInternal(Logging::INFO, "Installing app directory \"%s\"", target.string());
            // symlink_status also finds a dangling link under this name, which a plain exists
            // would report as free.
            if (std::filesystem::exists(std::filesystem::symlink_status(target))) {
                if (!update) {
                    throw std::runtime_error("Could not install app directory \"" + folderName +
                                             "\", it already exists");
                }
                // Made once, at the first folder to be updated, and shared by the later ones. It
                // is separate from work because work already holds folders of the same names.
                if (previous.empty()) {
                    previous = CreateTempUniqueDir();
                }
                // The copy must be complete and noted before the update changes anything. If
                // copying throws, the installed folder is still untouched and needs no restoring.
                updated.push_back(KeepPreviousVersion(target, previous / folderName));
                UpdateAppFromDirectory(folder, target);
            } else {
                // Noted before the move, because the install can still fail after the folder is in
                // place. Nothing existed under this name, so the rollback deletes nothing older,
                // and removing a target that was never created does no harm.
                created.push_back(target);
                InstallAppFromDirectory(folder, target);
            }
            targets.push_back(target);
        }
        RemoveWorkFolder(work);
        if (!previous.empty()) {
            RemoveWorkFolder(previous);
        }
    } catch (std::exception const& e) {
        Log::instance().addInternal(Logging::ERROR, "AppManager: %s", e.what());
        for (std::filesystem::path const& target : created) {
            std::error_code ignored;
            std::filesystem::remove_all(target, ignored);
        }
        // Restoring comes before previous is deleted, as the copies lie in it. The newest update
        // is undone first.
        for (auto app = updated.rbegin(); app != updated.rend(); ++app) {
            RestorePreviousVersion(*app);
        }
        // The paths are still empty if the failure came before the folders were made, for instance
        // when the package was not found.
        if (!work.empty()) {
            RemoveWorkFolder(work);
        }
        if (!previous.empty()) {
            RemoveWorkFolder(previous);
        }
        // Callers get a std::runtime_error with the same text, whatever type was thrown inside.
        throw std::runtime_error(e.what());
    }
    // Loading waits until all folders are in place, so no new app of a refused package is ever
    // loaded. It lies outside the try: an exception from here reaches the caller without a
    // rollback.
    for (std::filesystem::path const& target : targets) {
        m_loadApp(target);
    }
    ::sync();
}

void AppPackages::SetUnzipLimits(Compression::UnzipLimits const& limits)
{
    std::lock_guard<std::mutex> const lock(m_limitsMutex);
    m_unzipLimits = limits;
}

// Returns a copy taken under the lock, so a change made during an unzip applies from the next
// install on.
Compression::UnzipLimits AppPackages::CurrentUnzipLimits() const
{
    std::lock_guard<std::mutex> const lock(m_limitsMutex);
    return m_unzipLimits;
}

// A failed delete is logged and not thrown, so leftovers do not turn a finished install into a
// failed one. The next constructor run tries to clear them with the rest of Temp.
void AppPackages::RemoveWorkFolder(std::filesystem::path const& work)
{
    std::error_code error;
    std::filesystem::remove_all(work, error);
    if (error) {
        Log::instance().addInternal(Logging::ERROR,
                                    "AppManager: Could not delete temporary extraction directory \"%s\" after "
                                    "installing app: %s",
                                    work.string(), error.message());
    }
}

// Must run before UpdateAppFromDirectory, which unloads the app: the loaded flag records whether
// the registry knew it until then. Links are copied as links, so the copy has the same shape as
// the original and does not take in what they point to.
AppPackages::UpdatedApp AppPackages::KeepPreviousVersion(std::filesystem::path const& target,
                                                       std::filesystem::path const& copy)
{
    auto const [name, executables] = DescribedExecutables(target / APP_CONFIG_FILE_NAME);
    UpdatedApp app{target, copy, !name.empty() && m_registry.Find(name) != nullptr};
    std::filesystem::copy(target, copy,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    return app;
}

void AppPackages::RestorePreviousVersion(UpdatedApp const& app)
{
    // The half-updated folder has to go first, because a rename onto a folder that is not empty
    // fails. Error codes are used so that trouble with one app does not keep InstallApp from
    // restoring the others.
    std::error_code error;
    std::filesystem::remove_all(app.target, error);
    if (!error) {
        std::filesystem::rename(app.previous, app.target, error);
    }
    if (error) {
        Log::instance().addInternal(Logging::ERROR, "AppManager: Could not restore app directory \"%s\": %s",
                                    app.target.filename().string(), error.message());
        return;
    }
    Log::instance().addInternal(Logging::INFO, "AppManager: Restored app directory \"%s\"",
                                app.target.filename().string());
    // An app that was not loaded before the update stays that way. A failed load is logged here
    // for the same reason as above: the remaining rollback must go on.
    if (app.loaded) {
        try {
            m_loadApp(app.target);
        } catch (std::exception const& e) {
            Log::instance().addInternal(Logging::ERROR, "AppManager: %s", e.what());
        }
    }
}

// Moves the folder out of the work area, so deleting that area later does not touch it. Temp lies
// below the apps folder because a rename cannot cross file systems. If a later step throws,
// InstallApp removes the target.
void AppPackages::InstallAppFromDirectory(std::filesystem::path const& source, std::filesystem::path const& target)
{
    Log::instance().addInternal(Logging::INFO, "AppManager: Installing app directory \"%s\"",
                                target.filename().string());
    std::filesystem::rename(source, target);
    MakeBinariesExecutable(target);
}

// Reads the executables from the app's own description. A missing description is an error, one
// without an App element leaves nothing to do, and a path for which ExecutableInside gives no file
// is skipped.
void AppPackages::MakeBinariesExecutable(std::filesystem::path const& folder)
{
    std::filesystem::path const description = folder / APP_CONFIG_FILE_NAME;
    if (!std::filesystem::exists(description)) {
        throw std::runtime_error("Could not find configuration file \"" + description.string() + "\"");
    }
    auto const apps = Configuration::Configuration::LoadFromXMLFile(description)->GetSubConfig("App");
    if (apps.empty()) {
        return;
    }
    for (auto const& executable : apps.front()->GetSubConfig("executable")) {
        std::string const path = executable->GetParameter<std::string>("path");
        if (auto const file = ExecutableInside(folder, path)) {
            MakeBinaryExecutable(*file);
        }
    }
}

// Replaces the parts of an installed app in place: description and UI file, executables, then the
// data folder. The checks that the app is installed, not enabled and can be unloaded come before
// the first file changes. A later failure leaves a mix of both versions, which InstallApp undoes
// with the copy from KeepPreviousVersion.
void AppPackages::UpdateAppFromDirectory(std::filesystem::path const& source, std::filesystem::path const& target)
{
    Log::instance().addInternal(Logging::INFO, "AppManager: Updating app directory \"%s\"", target.filename().string());
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(target))) {
        throw std::runtime_error("Could not update app, it is not installed");
    }
    // Read before the description is replaced below, so the name and the executable paths are
    // those of the installed version.
    auto const [name, executables] = DescribedExecutables(target / APP_CONFIG_FILE_NAME);
    if (name.empty()) {
        Log::instance().addInternal(Logging::WARN,
                                    "AppManager: Could not read name of app in path \"%s\", trying to update it "
                                    "without checking whether it is running!",
                                    target.string());
    } else {
        if (m_registry.IsEnabled(name)) {
            throw std::runtime_error("app \"" + name + "\" is enabled");
        }
        Log::instance().addInternal(Logging::INFO, "AppManager: Updating app \"%s\"...", name);
        // The app may have been enabled since the check above, so a false from Unload stops the
        // update in the same way.
        if (!m_registry.Unload(name)) {
            throw std::runtime_error("app \"" + name + "\" is enabled");
        }
    }
    for (std::string_view const file : {APP_CONFIG_FILE_NAME, APP_UI_FILE_NAME}) {
        // A file that the package lacks, or holds as a link, leaves the installed one as it is.
        if (IsPlainFile(source / file)) {
            Log::instance().addInternal(Logging::INFO, "AppManager: Updating file \"%s\"...", std::string(file));
            ReplaceFile(source / file, target / file);
        }
    }
    for (std::string const& path : executables) {
        auto const installed = ExecutableInside(target, path);
        if (!installed) {
            continue;
        }
        // The package side is checked separately from the installed side, as its folders may
        // contain other links. A failed check keeps the installed file and goes on with the next
        // path.
        if (!IsPlainFile(source / path) || !Foundation::ResolveInside(source, path)) {
            Log::instance().addInternal(Logging::WARN,
                                        "AppManager: app executable \"%s\" is defined in \"%s\" but does not exist "
                                        "in the app archive. Keeping the original file (if present).",
                                        path, std::string(APP_CONFIG_FILE_NAME));
            continue;
        }
        Log::instance().addInternal(Logging::INFO, "AppManager: Updating executable \"%s\"...", path);
        ReplaceFile(source / path, *installed);
        // Has to follow the replacement, so that it applies to the file now in place.
        MakeBinaryExecutable(*installed);
    }
    std::filesystem::path const data = target / APP_DATA_DIR;
    // The old data folder is removed whole and not merged, so files that the new version dropped
    // do not linger. If the package brings no data folder, the app has none afterwards.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(data))) {
        Log::instance().addInternal(Logging::INFO, "AppManager: Clearing directory \"%s\"...",
                                    std::string(APP_DATA_DIR));
        std::filesystem::remove_all(data);
    }
    if (std::filesystem::is_directory(std::filesystem::symlink_status(source / APP_DATA_DIR))) {
        Log::instance().addInternal(Logging::INFO, "AppManager: Updating directory \"%s\"...",
                                    std::string(APP_DATA_DIR));
        // Whatever is still here is no real folder but a file or a link. remove takes away the
        // link itself and not its target, and clears the name for the rename.
        if (std::filesystem::exists(std::filesystem::symlink_status(data))) {
            std::filesystem::remove(data);
        }
        std::filesystem::rename(source / APP_DATA_DIR, data);
    }
    Log::instance().addInternal(Logging::INFO, "AppManager: Update of app \"%s\" finished", name);
}

// Packs the app's folder into a zip of the app's name in its own new Temp folder and returns the
// resolved path. The app must be in the registry; a folder on disk alone is not enough. Failures
// are logged here and thrown on as std::runtime_error.
std::filesystem::path AppPackages::BackupApp(std::string const& name)
{
    Log::instance().addInternal(Logging::INFO, "AppManager: Creating backup of app \"%s\"...", name);
    try {
        std::shared_ptr<App> const app = m_registry.Find(name);
        if (!app) {
            throw std::runtime_error("Could not create backup of app \"" + name +
                                     "\": does not exist or is not loaded");
        }
        auto const folder =
            Foundation::ResolveInside(m_appsDirectory, app->Directory().lexically_relative(m_appsDirectory));
        if (!folder || !std::filesystem::is_directory(folder.path)) {
            throw std::runtime_error("Could not zip app directory \"" + app->Directory().string() +
                                     "\": does not exist");
        }
        std::filesystem::path const work = CreateTempUniqueDir();
        auto const archive = Foundation::ResolveInside(work, name + ".zip");
        // The archive must lie directly in the work folder. The name "clock" gives clock.zip
        // there, but "a/b" would give b.zip in a subfolder a and is refused.
        if (!archive || archive.path.parent_path() != std::filesystem::canonical(work)) {
            throw std::runtime_error("Could not create backup of app \"" + name + "\": no archive name");
        }
        Compression::Zip(std::filesystem::canonical(m_appsDirectory), folder.path, archive.path);
        if (!std::filesystem::exists(archive.path)) {
            throw std::runtime_error("Target zip file does not exist");
        }
        return archive.path;
    } catch (std::exception const& e) {
        Log::instance().addInternal(Logging::ERROR, "AppManager: %s", e.what());
        throw std::runtime_error(e.what());
    }
}

// Can be called again at any time: create_directory accepts a folder that already exists. A file
// in the place of Temp is reported and not deleted.
std::filesystem::path AppPackages::CreateTempBaseDir()
{
    if (!std::filesystem::exists(m_appsDirectory)) {
        std::filesystem::create_directories(m_appsDirectory);
    }
    if (std::filesystem::exists(m_tempDirectory) && !std::filesystem::is_directory(m_tempDirectory)) {
        throw std::runtime_error("Failed to create temporary directory: \"" + m_tempDirectory.string() +
                                 "\" exists but is no directory");
    }
    std::filesystem::create_directory(m_tempDirectory);
    return m_tempDirectory;
}

std::filesystem::path AppPackages::CreateTempUniqueDir()
{
    // Static, so that it is shared by all AppPackages objects and not only by the threads of one.
    static std::mutex uuidMutex; // the generator is not thread-safe
    std::filesystem::path const base = CreateTempBaseDir();
    std::filesystem::path folder;
    {
        std::lock_guard lock(uuidMutex);
        // Draws again if the name is taken, so a job does not get a folder that already holds
        // another job's files.
        do {
            folder = base / uuid::generate_uuid_v4();
        } while (std::filesystem::exists(folder));
    }
    std::filesystem::create_directory(folder);
    return folder;
}

void AppPackages::DeleteTempBaseDir()
{
    // symlink_status also notices a dangling link called Temp. remove_all deletes such a link
    // itself and does not follow it.
    if (!std::filesystem::exists(std::filesystem::symlink_status(m_tempDirectory))) {
        return;
    }
    Log::instance().addInternal(Logging::INFO, "AppManager: Removing temporary directory \"%s\"...",
                                m_tempDirectory.string());
    try {
        std::filesystem::remove_all(m_tempDirectory);
    } catch (std::filesystem::filesystem_error const& e) {
        Log::instance().addInternal(Logging::ERROR, "AppManager: Failed remove temporary directory: %s", e.what());
    }
}

} // namespace Corvane::Apps
