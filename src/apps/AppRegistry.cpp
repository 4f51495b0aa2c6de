/*
 * Keeps the apps in a map by name, with each access to the map made under one mutex. Lookups hand
 * out shared pointers, so an app removed here lives on while a caller still holds it. Adding keeps
 * an existing entry, putting replaces it, and unloading refuses an app in use.
 */
#include "apps/AppRegistry.h"

#include <utility>

#include "foundation/Log.h"

namespace Corvane::Apps {

std::shared_ptr<App> AppRegistry::Find(std::string const& name) const
{
    std::lock_guard lock(m_Mutex);
    auto const found = m_Apps.find(name);
    return found == m_Apps.end() ? nullptr : found->second;
}

bool AppRegistry::IsEnabled(std::string const& name) const
{
    // Find has released the lock by now; the pointer keeps the app alive while it is asked.
    std::shared_ptr<App> const app = Find(name);
    return app && app->IsEnabled();
}

bool AppRegistry::Add(std::shared_ptr<App> app)
{
    std::lock_guard lock(m_Mutex);
    // Copied first, because app is moved from in the next statement.
    std::string name = app->Name();
    return m_Apps.try_emplace(std::move(name), std::move(app)).second;
}

void AppRegistry::Put(std::shared_ptr<App> app)
{
    std::lock_guard lock(m_Mutex);
    std::string const name = app->Name();
    m_Apps[name] = std::move(app);
}

void AppRegistry::Remove(std::string const& name)
{
    std::lock_guard lock(m_Mutex);
    m_Apps.erase(name);
}

void AppRegistry::Remove(std::string const& name, std::shared_ptr<App> const& app)
{
    std::lock_guard lock(m_Mutex);
    auto const found = m_Apps.find(name);
    // Compares the pointer, so an app put under the same name in the meantime stays registered.
    if (found != m_Apps.end() && found->second == app) {
        m_Apps.erase(found);
    }
}

bool AppRegistry::Unload(std::string const& name)
{
    std::lock_guard lock(m_Mutex);
    auto const found = m_Apps.find(name);
    if (found == m_Apps.end()) {
        return true;
    }
    // Checked and erased under one lock, so the entry cannot be replaced in between.
    if (found->second->IsEnabled() || found->second->IsRunning()) {
        Log::instance().addInternal(Logging::ERROR, "Could not unload app \"%s\", it is enabled", name);
        return false;
    }
    m_Apps.erase(found);
    return true;
}

void AppRegistry::ForEach(AppVisitor const& fn) const
{
    std::lock_guard lock(m_Mutex);
    for (auto const& [name, app] : m_Apps) {
        fn(app);
    }
}

void AppRegistry::ForEachEnabled(AppVisitor const& fn) const
{
    std::lock_guard lock(m_Mutex);
    for (auto const& [name, app] : m_Apps) {
        if (app->IsEnabled()) {
            fn(app);
        }
    }
}

std::unordered_set<std::shared_ptr<App>> AppRegistry::Enabled(bool enabled) const
{
    std::unordered_set<std::shared_ptr<App>> apps;
    std::lock_guard lock(m_Mutex);
    for (auto const& [name, app] : m_Apps) {
        if (app->IsEnabled() == enabled) {
            apps.insert(app);
        }
    }
    return apps;
}

} // namespace Corvane::Apps
