#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "shell/ProjectTarget.h"
#include "shell/ProjectValues.h"

namespace Corvane::Apps {
class AppManager;
}

namespace Corvane {
namespace Cri {
class CriServer;
}
class ProjectManager;
}

namespace Corvane::Shell {

// The project's app list and the app manager: at start-up the installed apps
// are loaded and those the project lists enabled; from then on the project
// file records the manager's enabled apps. Before that (a project that failed
// to load) it keeps the file's list, so a repair does not lose it.
class ProjectApps {
public:
    // cri: told when an app is enabled or disabled (null: no CRI clients).
    explicit ProjectApps(Apps::AppManager& apps, Cri::CriServer* cri = nullptr);

    // Loads the apps, asks the project for a save whenever the enabled set
    // changes, enables the project's enabled apps and sets the split-screen
    // flags of the installed ones.
    void Start(std::shared_ptr<ProjectManager> const& project);
    // The list the project file writes.
    std::vector<EnabledApp> List(ProjectValues const& values) const;

private:
    Apps::AppManager& m_Apps;
    Cri::CriServer* m_Cri;
    std::atomic<bool> m_Started{false};
};

} // namespace Corvane::Shell
