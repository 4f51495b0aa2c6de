#pragma once

#include <memory>

namespace Corvane {
namespace Cri {
class CriServer;
}
class RobotOperations;
struct RobotMasterServices;
namespace Configuration {
class StartupConfig;
}
} // namespace Corvane

namespace Corvane {
class OperatorMessageRoute;
}

namespace Corvane::Shell {

class CriControllerShell;

// Routes the robot master's interpreter events and error messages to the
// CRI clients (before the robot master is built).
void RouteCriEvents(RobotMasterServices& services, Cri::CriServer& cri);

// Sends changed program variables to every CRI client and changed user
// frames to the active one (right after the robot master is built, before
// anything can change them).
void RouteCriNotifications(RobotOperations& robot, Cri::CriServer& cri);

// Starts the CRI server on the configured port: the operator messages, the
// camera configuration and the cloud state go to its clients from now on
// (the operator messages through messages, the robot master's route).
void StartCriServer(Configuration::StartupConfig const& config, Cri::CriServer& cri,
                    std::shared_ptr<RobotOperations> const& robot, std::shared_ptr<CriControllerShell> const& shell,
                    OperatorMessageRoute& messages);

} // namespace Corvane::Shell
