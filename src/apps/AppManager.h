#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "apps/App.h"
#include "programs/MemoryPosition.h"
#include "programs/StoreContentType.h"

namespace Corvane::Programs {
class ProgramMemory;
}

namespace Corvane::Apps {

// The installed apps and the program variables they set through the app API,
// waiting to be applied to the program memory.
class AppManager {
public:
    // The process-wide manager, created on first use.
    static AppManager& Instance();

    AppManager() = default;
    AppManager(AppManager const&) = delete;
    AppManager& operator=(AppManager const&) = delete;

    // The installed app with exactly this name; empty when there is none.
    std::shared_ptr<App> GetApp(std::string const& name) const;
    // Installs the app, replacing one of the same name.
    void InstallApp(std::shared_ptr<App> app);
    void UninstallApp(std::string const& name);

    // A variable an app has set; kept until the next UpdateProgramMemory.
    void QueueProgramVariable(Programs::MemoryPosition variable, Programs::StoreContentType content);
    // Applies the queued variables in their order (creating missing ones) and
    // clears the queue.
    void UpdateProgramMemory(Programs::ProgramMemory& memory);

private:
    mutable std::mutex m_Mutex; // guards the two below
    std::map<std::string, std::shared_ptr<App>, std::less<>> m_Apps;
    std::vector<std::pair<Programs::MemoryPosition, Programs::StoreContentType>> m_Variables;
};

} // namespace Corvane::Apps
