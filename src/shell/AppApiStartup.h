#pragma once

#include <memory>
#include <string>

namespace Corvane {
class RobotMasterControl;
}

namespace Corvane::Apps {
class AppManager;
}

namespace Corvane::Shell {

// The environment variable that moves the app API off its default port: a
// port number to try first, or 0 for one the system picks (used by tests
// that run controllers side by side).
inline constexpr char const* APP_API_PORT_VARIABLE = "CORVANE_APP_API_PORT";

// Starts the app manager's API server on `address` (a numeric IP address,
// "0.0.0.0" for every interface) port 5000 (or the next free of nine),
// serving the robot master's published state and program memory. The apps
// started later run as `appsUser` (empty: as the controller). The robot
// master is kept as long as the manager may call it.
void StartAppApi(Apps::AppManager& apps, std::shared_ptr<RobotMasterControl> const& robot, std::string const& address,
                 std::string const& appsUser);
// When the main loop has ended: the app API stops serving and the apps are
// stopped (they stay enabled). The manager itself outlives the control cycle.
void StopAppApi(Apps::AppManager& apps);

} // namespace Corvane::Shell
