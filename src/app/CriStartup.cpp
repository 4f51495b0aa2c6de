/*
 * Connects the CRI server to the parts of the program that report to it, then starts it. Events,
 * error texts, variable and frame changes, server messages, camera configuration and cloud state
 * reach the server through callbacks installed here. Each callback captures the server by
 * reference, so the server must outlive their use.
 */
#include "app/CriStartup.h"

#include "app/CriControllerShell.h"
#include "app/StartupConfig.h"
#include "camera/CameraManager.h"
#include "cloud/MqttClient.h"
#include "cri/CRIServerManager.h"
#include "robotmaster/RobotMaster.h"
#include "robotmaster/RobotMasterServices.h"
#include "robotmaster/StateSingleton.h"
#include "robotmaster/UserFramesSingleton.h"

namespace Corvane::App {

void RouteCriEvents(RobotMasterServices& services, CRIServerManager& cri)
{
    services.criEvent = [&cri](Programs::IPO const&, CRIEventType event, int command, int program,
                               std::string const& programFile, std::string const& text) {
        cri.OnIpoResultsReceived(event, command, program, programFile, text);
    };
    services.sendErrorMessage = [&cri](std::string const& text) { cri.SendErrorMessage(text); };
}

void RouteCriNotifications(RobotMaster& robot, CRIServerManager& cri)
{
    robot.SetVariableChangedCallback(
        [&cri](std::shared_ptr<Programs::MemoryPosition const> variable) { cri.OnVariableChanged(variable); });
    // This callback sits in a process-wide singleton, not in robot, so it can stay set after robot
    // is gone.
    UserFramesSingleton::Instance().SetFramesChangedCallback([&cri] { cri.OnUserFramesChanged(); });
}

void StartCriServer(Configuration::StartupConfig const& config, CRIServerManager& cri,
                    std::shared_ptr<RobotMaster> const& robot, std::shared_ptr<CriControllerShell> const& shell)
{
    cri.Init(robot, shell, config.GetCRIPort(), config.GetAutodetectPort());
    cri.SetAddress(config.GetCRIAddress());
    cri.SetMaxUploadBytes(config.GetMaxUploadBytes());
    StateSingleton::m_Instance.m_ServerMessageCallback = [&cri](std::string const& text) {
        cri.OnServerMessage(text);
    };
    // Camera changes and the cloud connection's state reach every client.
    if (Camera::CameraManager* const cameras = shell ? shell->Cameras() : nullptr) {
        cameras->SetConfigPublisher([&cri](std::list<std::string> const& lines) { cri.CallPublishCameraConfig(lines); });
    }
    // With a null shell, or one that returns no cloud client, this hook is left out and the server
    // still starts.
    if (std::shared_ptr<Cloud::MqttClient> const cloud = shell ? shell->Cloud() : nullptr) {
        cloud->SetStateChanged([&cri] { cri.CallPublishCloudInfo(); });
    }
    // The address, upload limit and callbacks are set before Start, so they are in place when the
    // server begins its work.
    cri.Start();
    cri.SetStopWhenUnused(config.GetStopWhenUnused());
}

} // namespace Corvane::App
