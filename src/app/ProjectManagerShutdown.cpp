/*
 * Passes a configuration update on to the project manager, adding the target given at
 * construction, so callers supply only the force flag.
 */
#include "app/ProjectManagerShutdown.h"

#include "app/ProjectManager.h"

namespace Corvane::App {

ProjectManagerShutdown::ProjectManagerShutdown(ProjectManager& project, ProjectTarget const& target)
    : m_Project(project), m_Target(target)
{
}

void ProjectManagerShutdown::UpdateConfiguration(bool force) { m_Project.UpdateConfiguration(m_Target, force); }

} // namespace Corvane::App
