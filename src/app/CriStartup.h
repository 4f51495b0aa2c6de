#pragma once

#include <memory>

namespace Corvane {
class RobotMaster;
struct RobotMasterServices;
namespace Configuration {
class StartupConfig;
}
namespace Cri {
class ControllerShell;
}
} // namespace Corvane

namespace Corvane::App {

// Routes the robot master's interpreter events and error messages to the
// CRI clients (before the robot master is built).
void RouteCriEvents(RobotMasterServices& services);

// Sends changed program variables to every CRI client and changed user
// frames to the active one (right after the robot master is built, before
// anything can change them).
void RouteCriNotifications(RobotMaster& robot);

// Starts the CRI server on the configured port: the operator messages go to
// its clients from now on.
void StartCriServer(Configuration::StartupConfig const& config, std::shared_ptr<RobotMaster> const& robot,
                    std::shared_ptr<Cri::ControllerShell> const& shell);

} // namespace Corvane::App
