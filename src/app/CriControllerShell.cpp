/*
 * Carries out the CRI server's requests by passing them to the project manager and the shutdown
 * functions. The project and the target are held by reference, so both must outlive this object. A
 * save either hands the target to the project manager or is queued there without it.
 */
#include "app/CriControllerShell.h"

#include <cstdlib>
#include <iostream>

#include "app/ProjectManager.h"
#include "app/Shutdown.h"
#include "app/Signals.h"
#include "foundation/Log.h"

namespace Corvane::App {

CriControllerShell::CriControllerShell(ProjectManager& project, ProjectTarget const& target)
    : m_Project(project), m_Target(target)
{
}

void CriControllerShell::SaveProject() { m_Project.UpdateConfiguration(m_Target, true); }

void CriControllerShell::QueueProjectSave() { m_Project.QueueUpdateProjectFile(); }

void CriControllerShell::Shutdown(ShutdownCode code)
{
    switch (code) {
    case ShutdownCode::Software:
        Shutdown::ShutdownSoftware(true, &flagStop);
        break;
    case ShutdownCode::System:
        Shutdown::ShutdownSystem(true);
        break;
    case ShutdownCode::Restart:
        Shutdown::RestartSystem(true);
        break;
    }
}

void CriControllerShell::Exit(int status)
{
    // _Exit runs no destructors or exit handlers, so log lines and console output still buffered
    // could be lost without these two flushes.
    Log::Flush();
    std::cout.flush();
    std::_Exit(status);
}

std::optional<std::string> CriControllerShell::ProjectFile() const { return m_Project.GetRelativePath(); }

std::optional<Cri::ControllerShell::ProjectInfo> CriControllerShell::GetProjectInfo() const
{
    ProjectValues const values = m_Project.GetValues();
    return ProjectInfo{values.infoName, values.infoAuthor};
}

bool CriControllerShell::SetProjectInfo(std::optional<std::string> const& robotName,
                                        std::optional<std::string> const& configAuthor)
{
    // An absent value leaves that name alone, but a present empty string is still set: with only
    // configAuthor given, SetRobotName is not called.
    if (robotName) {
        m_Project.SetRobotName(*robotName);
    }
    if (configAuthor) {
        m_Project.SetConfigAuthor(*configAuthor);
    }
    return true;
}

} // namespace Corvane::App
