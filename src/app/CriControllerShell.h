#pragma once

#include "cri/ControllerShell.h"

namespace Corvane {
class ProjectManager;
}

namespace Corvane::App {

class ProjectTarget;

// What the CRI server may ask of the program: the project's saves and the
// orderly shutdowns.
class CriControllerShell : public Cri::ControllerShell {
public:
    CriControllerShell(ProjectManager& project, ProjectTarget const& target);

    void SaveProject() override;
    void QueueProjectSave() override;
    void Shutdown(ShutdownCode code) override;
    void Exit(int status) override;
    std::optional<std::string> ProjectFile() const override;
    std::optional<ProjectInfo> GetProjectInfo() const override;
    bool SetProjectInfo(std::optional<std::string> const& robotName,
                        std::optional<std::string> const& configAuthor) override;

private:
    ProjectManager& m_Project;
    ProjectTarget const& m_Target;
};

} // namespace Corvane::App
