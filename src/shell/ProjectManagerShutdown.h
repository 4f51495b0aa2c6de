#pragma once

#include "shell/Shutdown.h"

namespace Corvane {
class ProjectManager;
}

namespace Corvane::Shell {

class ProjectTarget;

// What an orderly shutdown does with the project: its save.
class ProjectManagerShutdown : public Shutdown::Project {
public:
    ProjectManagerShutdown(ProjectManager& project, ProjectTarget const& target);

    void UpdateConfiguration(bool force) override;

private:
    ProjectManager& m_Project;
    ProjectTarget const& m_Target;
};

} // namespace Corvane::Shell
