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
    Log::Flush();
    std::cout.flush();
    std::_Exit(status);
}

} // namespace Corvane::App
