#include "apps/AppManager.h"

#include <unistd.h>

#include <exception>
#include <stdexcept>

#include "foundation/Log.h"
#include "programs/ProgramMemory.h"

namespace Corvane::Apps {

AppManager& AppManager::Instance()
{
    static AppManager manager;
    return manager;
}

AppManager::~AppManager()
{
    std::vector<Worker> workers;
    {
        std::lock_guard lock(m_WorkersMutex);
        workers.swap(m_Workers);
    }
    for (Worker& worker : workers) {
        worker.thread.join();
    }
}

void AppManager::SetCallbacks(Callbacks callbacks)
{
    std::lock_guard lock(m_Mutex);
    m_Callbacks = std::move(callbacks);
}

std::shared_ptr<App> AppManager::GetApp(std::string const& name) const
{
    std::lock_guard lock(m_Mutex);
    auto const found = m_Apps.find(name);
    return found == m_Apps.end() ? nullptr : found->second;
}

void AppManager::InstallApp(std::shared_ptr<App> app)
{
    std::lock_guard lock(m_Mutex);
    std::string const name = app->Name();
    m_Apps[name] = std::move(app);
}

void AppManager::UninstallApp(std::string const& name)
{
    std::lock_guard lock(m_Mutex);
    auto const found = m_Apps.find(name);
    if (found != m_Apps.end()) {
        m_Apps.erase(found);
    }
}

void AppManager::ForEachApp(AppVisitor const& fn) const
{
    std::lock_guard lock(m_Mutex);
    for (auto const& [name, app] : m_Apps) {
        fn(app);
    }
}

void AppManager::ForEachEnabledApp(AppVisitor const& fn) const
{
    std::lock_guard lock(m_Mutex);
    for (auto const& [name, app] : m_Apps) {
        if (app->IsEnabled()) {
            fn(app);
        }
    }
}

void AppManager::EnableApp(std::string const& name)
{
    std::shared_ptr<App> const app = GetApp(name);
    if (!app || app->IsEnabled()) {
        return;
    }
    Log::instance().addInternal(Logging::INFO, "AppManager: Enabling app \"%s\"...", name);
    app->Start();
    Callbacks callbacks;
    {
        std::lock_guard lock(m_Mutex);
        callbacks = m_Callbacks;
    }
    if (callbacks.appEnabled) {
        callbacks.appEnabled(name);
    }
    if (callbacks.appsChanged) {
        callbacks.appsChanged();
    }
}

void AppManager::DisableApp(std::string const& name)
{
    std::shared_ptr<App> const app = GetApp(name);
    if (!app || !app->IsEnabled()) {
        return;
    }
    Log::instance().addInternal(Logging::INFO, "AppManager: Disabling app \"%s\"...", name);
    app->Stop();
    Callbacks callbacks;
    {
        std::lock_guard lock(m_Mutex);
        callbacks = m_Callbacks;
    }
    if (callbacks.appDisabled) {
        callbacks.appDisabled(name);
    }
    if (callbacks.appsChanged) {
        callbacks.appsChanged();
    }
}

void AppManager::SetSplitScreen(std::string const& name, bool on)
{
    std::lock_guard lock(m_Mutex);
    for (auto const& [key, app] : m_Apps) {
        if (key == name) {
            app->SetSplitScreen(on);
        } else if (on) {
            app->SetSplitScreen(false);
        }
    }
}

void AppManager::RemoveApp(std::string const& name)
{
    Log::instance().addInternal(Logging::INFO, "AppManager: Removing app \"%s\"...", name);
    std::shared_ptr<App> const app = GetApp(name);
    if (!app) {
        Log::instance().addInternal(Logging::ERROR, "AppManager: Could not remove app \"%s\": app not found", name);
        return;
    }
    if (app->IsEnabled()) {
        Log::instance().addInternal(Logging::ERROR, "AppManager: Could not remove app \"%s\": app is enabled", name);
        return;
    }
    {
        std::lock_guard lock(m_Mutex);
        auto const found = m_Apps.find(name);
        if (found != m_Apps.end() && found->second == app) {
            m_Apps.erase(found);
        }
    }
    ::sync();
}

void AppManager::RunExclusive(std::function<void()> job, std::function<void()> busy)
{
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, job = std::move(job), busy = std::move(busy), finished] {
        std::unique_lock lock(m_BusyMutex, std::try_to_lock);
        if (lock.owns_lock()) {
            job();
        } else {
            busy();
        }
        finished->store(true);
    });
    std::lock_guard lock(m_WorkersMutex);
    for (auto it = m_Workers.begin(); it != m_Workers.end();) {
        if (it->finished->load()) {
            it->thread.join();
            it = m_Workers.erase(it);
        } else {
            ++it;
        }
    }
    m_Workers.push_back({std::move(thread), std::move(finished)});
}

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
    if (!GetApp(name)) {
        throw std::runtime_error("Could not create backup of app \"" + name + "\": does not exist or is not loaded");
    }
    // Apps have no folder to pack yet.
    throw std::runtime_error("Could not create backup of app \"" + name + "\": backups are not supported");
}

void AppManager::QueueProgramVariable(Programs::MemoryPosition variable, Programs::StoreContentType content)
{
    std::lock_guard lock(m_Mutex);
    m_Variables.emplace_back(std::move(variable), content);
}

void AppManager::UpdateProgramMemory(Programs::ProgramMemory& memory)
{
    std::vector<std::pair<Programs::MemoryPosition, Programs::StoreContentType>> variables;
    {
        std::lock_guard lock(m_Mutex);
        variables.swap(m_Variables);
    }
    for (auto const& [variable, content] : variables) {
        memory.SetVariable(variable, content);
    }
}

} // namespace Corvane::Apps
