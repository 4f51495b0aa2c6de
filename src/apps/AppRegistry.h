#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "apps/App.h"

namespace Corvane::Apps {

// The installed apps by name, and their lookup. Every call takes the
// registry's lock for its own span only; the visitors run under it and must
// not call the registry.
//
// Threads: any.
class AppRegistry {
public:
    using AppVisitor = std::function<void(std::shared_ptr<App>)>;

    // The app with exactly this name; empty when there is none.
    std::shared_ptr<App> Find(std::string const& name) const;
    bool IsEnabled(std::string const& name) const;
    // Registers the app unless its name is taken (false: the registered one
    // stays).
    bool Add(std::shared_ptr<App> app);
    // Registers the app, replacing one of the same name.
    void Put(std::shared_ptr<App> app);
    void Remove(std::string const& name);
    // Removes the name only while it still stands for this app.
    void Remove(std::string const& name, std::shared_ptr<App> const& app);
    // Drops a disabled app that does not run; false (kept, with a log line)
    // for one enabled or running. An unknown name is gone already: true.
    bool Unload(std::string const& name);

    // Every app (every enabled one) in name order, with the lock held.
    void ForEach(AppVisitor const& fn) const;
    void ForEachEnabled(AppVisitor const& fn) const;
    std::unordered_set<std::shared_ptr<App>> Enabled(bool enabled) const;

private:
    mutable std::mutex m_Mutex; // guards m_Apps
    std::map<std::string, std::shared_ptr<App>, std::less<>> m_Apps;
};

} // namespace Corvane::Apps
