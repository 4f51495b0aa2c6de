#include "app/CriStartup.h"

#include "app/StartupConfig.h"
#include "camera/CameraManager.h"
#include "cloud/MqttClient.h"
#include "cri/CRIServerManager.h"
#include "robotmaster/RobotMaster.h"
#include "robotmaster/RobotMasterServices.h"
#include "robotmaster/StateSingleton.h"
#include "robotmaster/UserFramesSingleton.h"

namespace Corvane::App {

void RouteCriEvents(RobotMasterServices& services)
{
    services.criEvent = [](Programs::IPO const&, CRIEventType event, int command, int program,
                           std::string const& programFile, std::string const& text) {
        CRIServerManager::Instance().OnIpoResultsReceived(event, command, program, programFile, text);
    };
    services.sendErrorMessage = [](std::string const& text) { CRIServerManager::Instance().SendErrorMessage(text); };
}

void RouteCriNotifications(RobotMaster& robot)
{
    robot.SetVariableChangedCallback([](std::shared_ptr<Programs::MemoryPosition const> variable) {
        CRIServerManager::Instance().OnVariableChanged(variable);
    });
    UserFramesSingleton::Instance().SetFramesChangedCallback(
        [] { CRIServerManager::Instance().OnUserFramesChanged(); });
}

void StartCriServer(Configuration::StartupConfig const& config, std::shared_ptr<RobotMaster> const& robot,
                    std::shared_ptr<Cri::ControllerShell> const& shell)
{
    CRIServerManager& cri = CRIServerManager::Instance();
    cri.Init(robot, shell, config.GetCRIPort(), config.GetAutodetectPort());
    cri.SetAddress(config.GetCRIAddress());
    cri.SetMaxUploadBytes(config.GetMaxUploadBytes());
    StateSingleton::m_Instance.m_ServerMessageCallback = [](std::string const& text) {
        CRIServerManager::Instance().OnServerMessage(text);
    };
    // Camera changes and the cloud connection's state reach every client.
    Camera::CameraManager::Instance().SetConfigPublisher(
        [](std::list<std::string> const& lines) { CRIServerManager::Instance().CallPublishCameraConfig(lines); });
    if (std::shared_ptr<Cloud::MqttClient> const cloud = shell ? shell->CloudClient() : nullptr) {
        cloud->SetStateChanged([] { CRIServerManager::Instance().CallPublishCloudInfo(); });
    }
    cri.Start();
    cri.SetStopWhenUnused(config.GetStopWhenUnused());
}

} // namespace Corvane::App
