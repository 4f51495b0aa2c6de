#pragma once

#include <memory>

#include "cri/ControllerShell.h"

namespace Corvane {
class ProjectManager;
}

namespace Corvane::App {

class RobotMasterProjectTarget;

// What the CRI server may ask of the program: the project's saves, its own
// settings (names, ground plate, gripper buttons, Modbus flag, program
// error reaction), the cloud client and the orderly shutdowns.
class CriControllerShell : public Cri::ControllerShell {
public:
    CriControllerShell(ProjectManager& project, RobotMasterProjectTarget& target,
                       std::shared_ptr<Cloud::MqttClient> cloud);

    std::optional<std::string> SaveProject() override;
    bool TakeProjectSavedNotice() override;
    void QueueProjectSave() override;
    void Shutdown(ShutdownCode code) override;
    void Exit(int status) override;
    std::optional<std::string> ProjectFile() const override;
    std::optional<ProjectInfo> GetProjectInfo() const override;
    bool SetProjectInfo(std::optional<std::string> const& robotName,
                        std::optional<std::string> const& configAuthor) override;

    std::vector<std::string> Names(NameKind kind) const override;
    void SetNames(NameKind kind, std::vector<std::string> const& names) override;
    void SetGroundPlate(double x1, double x2, double y1, double y2) override;
    bool ShowGripperButtons() const override;
    void SetShowGripperButtons(bool show) override;
    bool ModbusServerEnabled() const override;
    void SetModbusServerEnabled(bool enabled) override;
    bool ProgramStopOnError() const override;
    void SetProgramStopOnError(bool stop) override;
    std::shared_ptr<Cloud::MqttClient> CloudClient() const override { return m_Cloud; }

private:
    ProjectManager& m_Project;
    RobotMasterProjectTarget& m_Target;
    std::shared_ptr<Cloud::MqttClient> m_Cloud;
};

} // namespace Corvane::App
