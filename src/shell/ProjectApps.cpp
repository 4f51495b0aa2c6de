/*
 * Connects the app manager with the project and the CRI server at start-up and supplies the app
 * list for saving. Start loads the apps, installs the callbacks, then applies the project's
 * entries. List switches its source from the project values to the manager once Start has
 * finished.
 */
#include "shell/ProjectApps.h"

#include <exception>
#include <utility>

#include "shell/ProjectManager.h"
#include "apps/AppManager.h"
#include "cri/CriServer.h"
#include "foundation/Log.h"

namespace Corvane::Shell {

ProjectApps::ProjectApps(Apps::AppManager& apps, Cri::CriServer* cri) : m_Apps(apps), m_Cri(cri) {}

void ProjectApps::Start(std::shared_ptr<ProjectManager> const& project)
{
    try {
        m_Apps.LoadApps();
    } catch (std::exception const& e) {
        // An unreadable apps folder leaves the controller without apps.
        Log::instance().addInternal(Logging::ERROR, "AppManager: Could not load the apps: %s", e.what());
    }
    Apps::AppManager::Callbacks callbacks;
    // The weak pointer keeps the callback from prolonging the project manager's life; a change
    // reported after its end is ignored.
    callbacks.appsChanged = [weak = std::weak_ptr(project)] {
        if (auto const manager = weak.lock()) {
            manager->QueueUpdateProjectFile();
        }
    };
    // The callbacks hold the plain pointer, so the server must outlive their use.
    if (Cri::CriServer* const cri = m_Cri) {
        callbacks.appEnabled = [cri](std::string const& name) { cri->CallRegisterApp(name); };
        callbacks.appDisabled = [cri](std::string const& name) { cri->CallUnregisterApp(name); };
    }
    // Installed before the loop so that the apps enabled there are reported too.
    m_Apps.SetCallbacks(std::move(callbacks));
    for (auto const& [name, entry] : project->GetValues().apps) {
        if (entry.enabled) {
            m_Apps.EnableApp(name);
        }
        // An app the project lists but that is not installed has no object to take the flag.
        if (auto const app = m_Apps.GetApp(name)) {
            app->SetSplitScreen(entry.splitScreen);
        }
    }
    // Set last: a save during the loop still gets the file's full list, not a half-enabled one.
    m_Started = true;
}

std::vector<EnabledApp> ProjectApps::List(ProjectValues const& values) const
{
    std::vector<EnabledApp> apps;
    if (m_Started) {
        m_Apps.ForEachEnabledApp([&apps](std::shared_ptr<Apps::App> app) {
            apps.push_back({app->Name(), true, app->IsSplitScreen()});
        });
        return apps;
    }
    for (auto const& [name, entry] : values.apps) {
        apps.push_back({name, entry.enabled, entry.splitScreen});
    }
    return apps;
}

} // namespace Corvane::Shell
