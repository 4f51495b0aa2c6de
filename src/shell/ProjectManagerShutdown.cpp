/*
 * Forwards a shutdown's project save to the project manager and drops the SaveResult it returns.
 */
#include "shell/ProjectManagerShutdown.h"

#include "shell/ProjectManager.h"

namespace Corvane::Shell {

// Both references are kept, so both objects must outlive this one.
ProjectManagerShutdown::ProjectManagerShutdown(ProjectManager& project, ProjectTarget const& target)
    : m_Project(project), m_Target(target)
{
}

void ProjectManagerShutdown::UpdateConfiguration(bool force) { m_Project.UpdateConfiguration(m_Target, force); }

} // namespace Corvane::Shell
