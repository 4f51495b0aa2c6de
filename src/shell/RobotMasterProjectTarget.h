#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/ProjectTarget.h"

namespace Corvane {
class RobotMasterControl;
}

namespace Corvane::Camera {
class CameraManager;
}
namespace Corvane::Modbus {
class ModbusServer;
}

namespace Corvane::Cloud {
class MqttClient;
}

namespace Corvane::Shell {

// What the project file configures, on the real robot master, the camera
// manager, the Modbus server and the cloud client once they are handed in
// (SetModbusServer, SetCloud); without them their settings are kept as the
// file gave them, so a save writes them back unchanged.
class RobotMasterProjectTarget : public ProjectTarget {
public:
    // apps: the project's app list (name order); cameras: the manager the
    // Cameras element goes to.
    RobotMasterProjectTarget(RobotMasterControl& robot, std::function<std::vector<EnabledApp>()> apps,
                             Camera::CameraManager& cameras);
    ~RobotMasterProjectTarget() override;

    // The Modbus server the project's port and client limit configure (not
    // owned); without one they are only kept for the project file.
    void SetModbusServer(Modbus::ModbusServer* server) { m_ModbusServer = server; }
    // The cloud client the project's Cloud element configures and is
    // written from.
    void SetCloud(std::shared_ptr<Cloud::MqttClient> cloud);

    void SetProjectSettings(ProjectSettings const& settings) override;
    ProjectSettings GetProjectSettings() const override;
    void InitRobot(std::string const& name, std::string const& type, std::string const& robotFile) override;
    void SetHomePos(std::array<double, 9> const& joints) override;
    void SetVirtualBox(VirtualBox const& box) override;
    void SetExternalAxis(Hardware::ExternalAxis const& axis) override;
    void InitDIOModule(int canId) override;
    void SetOutputResetState(int channel, OutputTargetState state) override;
    void SetOutputErrorState(int channel, OutputTargetState state) override;
    // The interpreter takes its stop-on-error flag only from its owner's
    // own code; the value is kept for the project file.
    void SetMainStopOnError(bool stop) override;
    ProgramState GetProgramState() const override;
    void SetResetBeforeRefAll(bool reset) override;
    void SetReferencingProgram(std::string const& program, bool runAfterRefAll) override;
    void AddPLCTrigger(PLCTrigger::PLCInterfaceTrigger const& trigger) override;
    std::vector<PLCTrigger::PLCInterfaceTrigger> GetPLCTriggers() const override;
    RobotProject GetRobotProject() const override;

    void ReadCameras(tinyxml2::XMLElement const& cameras) override;
    tinyxml2::XMLElement* WriteCameras(tinyxml2::XMLDocument& document) const override;
    void SetModbusPort(int port) override;
    void SetModbusMaxConnections(int connections) override;
    int GetModbusPort() const override;
    int GetModbusMaxConnections() const override;
    void ConfigureCloud(CloudSettings const& settings) override;
    std::optional<CloudSettings> GetCloud() const override;
    std::vector<EnabledApp> GetEnabledApps() const override;

private:
    RobotMasterControl& m_Robot;
    std::function<std::vector<EnabledApp>()> m_Apps;
    Camera::CameraManager& m_Cameras;
    Modbus::ModbusServer* m_ModbusServer = nullptr;
    int m_ModbusPort = 502;
    int m_ModbusMaxConnections = 5;
    std::optional<CloudSettings> m_Cloud;
    std::shared_ptr<Cloud::MqttClient> m_CloudClient;
};

} // namespace Corvane::Shell
