#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/CriControllerShellCloud.h"
#include "cri/ControllerShell.h"

namespace Corvane {
class OperatorMessageRoute;
class ProjectManager;
}
namespace Corvane::Modbus {
class ModbusServer;
}

namespace Corvane::Shell {

class RobotMasterProjectTarget;

// What the CRI server may ask of the program: the project's saves, its own
// settings (names, ground plate, gripper buttons, program error reaction),
// the Modbus server's and the cloud client's settings, the app registry, the
// cameras and the orderly shutdowns.
class CriControllerShell : public Cri::ControllerShell {
public:
    // What the shell hands on; each null part is missing (see
    // ControllerShell). The registries and the server outlive the shell.
    struct Parts {
        ProjectManager& project;
        RobotMasterProjectTarget& target;
        std::shared_ptr<Cloud::MqttClient> cloud;
        Modbus::ModbusServer* modbus = nullptr;
        Apps::AppManager* apps = nullptr;
        Camera::CameraManager* cameras = nullptr;
        // Where operator messages go; null: they are dropped.
        OperatorMessageRoute* messages = nullptr;
        // Enters the process's serious-failure state; empty: nothing.
        std::function<void(std::string const&)> enterSeriousFailure = {};
        ProgramBrowser* browser = nullptr;
    };

    explicit CriControllerShell(Parts parts);

    std::optional<std::string> SaveProject() override;
    bool TakeProjectSavedNotice() override;
    void QueueProjectSave() override;
    void Shutdown(ShutdownCode code) override;
    void Exit(int status) override;
    void PostOperatorMessage(std::string const& text, bool display) override;
    void EnterSeriousFailure(std::string const& reason) override;
    std::optional<std::string> ProjectFile() const override;
    std::optional<ProjectInfo> GetProjectInfo() const override;
    bool SetProjectInfo(std::optional<std::string> const& robotName,
                        std::optional<std::string> const& configAuthor) override;

    std::vector<std::string> Names(NameKind kind) const override;
    void SetNames(NameKind kind, std::vector<std::string> const& names) override;
    void SetGroundPlate(double x1, double x2, double y1, double y2) override;
    bool ShowGripperButtons() const override;
    void SetShowGripperButtons(bool show) override;
    bool ProgramStopOnError() const override;
    void SetProgramStopOnError(bool stop) override;

    std::optional<ModbusSettings> GetModbus() const override;
    bool SetModbus(ModbusSettings const& settings) override;

    std::optional<CloudInfo> GetCloudInfo() const override { return m_Cloud.GetInfo(); }
    std::optional<CloudBroker> GetCloudBroker() const override { return m_Cloud.GetBroker(); }
    bool SetCloudEnabled(bool enabled) override { return m_Cloud.SetEnabled(enabled); }
    bool SetCloudConnection(bool enabled, std::string const& clientId, std::string const& user,
                            std::string const& password) override
    {
        return m_Cloud.SetConnection(enabled, clientId, user, password);
    }
    bool SetCloudInfo(std::string const& robotName, std::string const& robotOwner,
                      std::string const& cameraEnvironment, std::string const& cameraWorkarea) override
    {
        return m_Cloud.SetInfo(robotName, robotOwner, cameraEnvironment, cameraWorkarea);
    }
    CloudBrokerResult SetCloudBroker(std::string const& broker, std::string const& caFile) override
    {
        return m_Cloud.SetBroker(broker, caFile);
    }

    Apps::AppManager* AppRegistry() const override { return m_Apps; }
    Camera::CameraManager* Cameras() const override { return m_Cameras; }
    ProgramBrowser* Browser() const override { return m_Browser; }
    // The cloud client itself, for the start-up code; null when there is none.
    std::shared_ptr<Cloud::MqttClient> const& Cloud() const { return m_Cloud.Client(); }

private:
    ProjectManager& m_Project;
    RobotMasterProjectTarget& m_Target;
    CriControllerShellCloud m_Cloud;
    Modbus::ModbusServer* m_Modbus;
    Apps::AppManager* m_Apps;
    Camera::CameraManager* m_Cameras;
    OperatorMessageRoute* m_Messages;
    std::function<void(std::string const&)> m_EnterSeriousFailure;
    ProgramBrowser* m_Browser;
};

} // namespace Corvane::Shell
