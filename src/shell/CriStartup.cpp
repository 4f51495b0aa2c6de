/*
 * Links the robot master, the cameras and the cloud client to the CRI server by storing small
 * callbacks in them that call the server. Start-up passes through three steps: the interpreter's
 * events, the variable notifications, then the server's own settings and start. The callbacks that
 * use the server hold it by reference, so it must outlive the objects that keep them.
 */
#include "shell/CriStartup.h"

#include <memory>
#include <vector>

#include "shell/CriControllerShell.h"
#include "shell/StartupConfig.h"
#include "camera/CameraManager.h"
#include "cloud/MqttClient.h"
#include "cri/CriServer.h"
#include "cri/CameraConfigText.h"
#include "cri/ImageBlock.h"
#include "robotmaster/RobotOperations.h"
#include "robotmaster/RobotMasterServices.h"
#include "robotmaster/OperatorMessageRoute.h"

namespace Corvane::Shell {

void RouteCriEvents(RobotMasterServices& services, Cri::CriServer& cri)
{
    // The interpolator that raised the event is dropped here; the server gets only the event, its
    // numbers and its texts.
    services.ipoEvent = [&cri](Programs::IPO const&, IpoEvent event, int command, int program,
                               std::string const& programFile, std::string const& text) {
        cri.OnIpoResultsReceived(event, command, program, programFile, text);
    };
    services.sendErrorMessage = [&cri](std::string const& text) { cri.SendErrorMessage(text); };
}

void RouteCriNotifications(RobotOperations& robot, Cri::CriServer& cri)
{
    robot.SetVariableChangedCallback(
        [&cri](std::shared_ptr<Programs::MemoryPosition const> variable) { cri.OnVariableChanged(variable); });
}

void StartCriServer(Configuration::StartupConfig const& config, Cri::CriServer& cri,
                    std::shared_ptr<RobotOperations> const& robot, std::shared_ptr<CriControllerShell> const& shell,
                    OperatorMessageRoute& messages)
{
    cri.Init(robot, shell, config.GetCRIPort(), config.GetAutodetectPort());
    cri.SetAddress(config.GetCRIAddress());
    cri.SetMaxUploadBytes(config.GetMaxUploadBytes());
    messages.SetClientSink([&cri](std::string const& text) { cri.OnServerMessage(text); });
    // Camera changes and the cloud connection's state reach every client;
    // the cameras encode their pictures as the clients' image blocks.
    if (Camera::CameraManager* const cameras = shell ? shell->Cameras() : nullptr) {
        // Skipped when there is no shell or the shell has no camera manager; the server then
        // starts without camera callbacks.
        cameras->SetConfigPublisher([&cri](std::vector<std::shared_ptr<Camera::CameraInterface>> const& list) {
            cri.CallPublishCameraConfig(Cri::CameraConfigText::Lines(list));
        });
        cameras->SetImageEncoder([](Imaging::Image const& image, std::vector<char>& text) {
            Cri::ImageBlock::Encode(image, text, true);
        });
    }
    if (std::shared_ptr<Cloud::MqttClient> const cloud = shell ? shell->Cloud() : nullptr) {
        cloud->SetStateChanged([&cri] { cri.CallPublishCloudInfo(); });
    }
    // The sinks, the address and the upload limit are set before the start, so the server already
    // has them when it begins to run.
    cri.Start();
    cri.SetStopWhenUnused(config.GetStopWhenUnused());
}

} // namespace Corvane::Shell
