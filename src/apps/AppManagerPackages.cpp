// The package side of the app registry: removing apps, the one install or
// backup job at a time, and the work of installing and backing up.

#include <unistd.h>

#include <exception>
#include <stdexcept>
#include <system_error>

#include "apps/AppManager.h"
#include "foundation/Log.h"
#include "foundation/ResolveInside.h"

namespace Corvane::Apps {

// Looks the app up, refuses it while it is enabled or running, deletes its folder and then takes
// it out of m_apps. The shared pointer keeps the App alive through the whole call, even once the
// map entry is gone.
void AppManager::RemoveApp(std::string const& name)
{
    Log::instance().addInternal(Logging::INFO, "AppManager: Removing app \"%s\"...", name);
    std::shared_ptr<App> const app = GetApp(name);
    if (!app) {
        Log::instance().addInternal(Logging::ERROR, "AppManager: Could not remove app \"%s\": app not found", name);
        return;
    }
    if (app->IsEnabled() || app->IsRunning()) {
        Log::instance().addInternal(Logging::ERROR, "AppManager: Could not remove app \"%s\": app is enabled", name);
        return;
    }
    // Only a folder below the apps folder is ever deleted.
    if (!app->Directory().empty()) {
        // With an apps folder /apps, the directory /apps/clock becomes "clock", while /etc becomes
        // "../etc", which leads outside and ends as operation_not_permitted instead of a delete.
        auto const inside = Foundation::ResolveInside(m_appsDirectory, app->Directory().lexically_relative(m_appsDirectory));
        std::error_code error;
        if (!inside) {
            error = std::make_error_code(std::errc::operation_not_permitted);
        } else {
            std::filesystem::remove_all(inside.path, error);
        }
        // remove_all does not count a missing folder as an error. A real failure is logged, and
        // the app still leaves the map below.
        if (error) {
            Log::instance().addInternal(Logging::ERROR, "AppManager: Failed to remove directory \"%s\" of app \"%s\": %s",
                                        app->Directory().string(), name, error.message());
        }
    }
    {
        std::lock_guard lock(m_appsMutex);
        auto const found = m_apps.find(name);
        // The lock was not held since GetApp, so the name may by now belong to another App.
        // Comparing the pointers leaves such a newer entry alone.
        if (found != m_apps.end() && found->second == app) {
            m_apps.erase(found);
        }
    }
    ::sync();
}

// Runs job on a new thread if m_busyMutex is free and busy otherwise, so a second request is
// answered at once and never queued. The lock is taken on the new thread because a std::mutex must
// be unlocked by the thread that locked it.
void AppManager::RunExclusive(std::function<void()> job, std::function<void()> busy)
{
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, job = std::move(job), busy = std::move(busy), finished] {
        std::unique_lock lock(m_busyMutex, std::try_to_lock);
        try {
            if (lock.owns_lock()) {
                job();
            } else {
                busy();
            }
        } catch (std::exception const& e) {
            Log::instance().addInternal(Logging::ERROR, "AppManager: %s", e.what());
        }
        finished->store(true);
    });
    std::lock_guard lock(m_workersMutex);
    // Each new job sweeps out the threads that have ended. The join must come before the erase,
    // since destroying a joinable std::thread ends the program.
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

// Either callback may be empty, and both run on the worker thread. The arguments are captured by
// copy because the caller's references may be gone by the time the job runs.
void AppManager::InstallAppAsync(std::filesystem::path const& package, InstallSuccess success, InstallFailure failure,
                                 bool update)
{
    RunExclusive(
        [this, package, success, failure, update] {
            try {
                InstallPackage(package, update);
                if (success) {
                    success();
                }
            } catch (std::exception const& e) {
                if (failure) {
                    failure(package, e.what());
                }
            }
        },
        [package, failure] {
            if (failure) {
                failure(package, BUSY_MESSAGE);
            }
        });
}

void AppManager::BackupAppAsync(std::string const& name, BackupSuccess success, BackupFailure failure)
{
    RunExclusive(
        [this, name, success, failure] {
            try {
                std::string const archive = BackupApp(name);
                if (success) {
                    success(name, archive);
                }
            } catch (std::exception const& e) {
                if (failure) {
                    failure(name, e.what());
                }
            }
        },
        [name, failure] {
            if (failure) {
                failure(name, BUSY_MESSAGE);
            }
        });
}

void AppManager::InstallPackage(std::filesystem::path const& /*package*/, bool /*update*/)
{
    // Apps are not installed from packages yet: the request fails openly.
    throw std::runtime_error("installing app packages is not supported");
}

std::string AppManager::BackupApp(std::string const& name)
{
    // An unknown name gets its own message, so the caller can tell it from the general refusal
    // below.
    if (!GetApp(name)) {
        throw std::runtime_error("Could not create backup of app \"" + name + "\": does not exist or is not loaded");
    }
    // Backups are not made yet: the request fails openly.
    throw std::runtime_error("Could not create backup of app \"" + name + "\": backups are not supported");
}

} // namespace Corvane::Apps
