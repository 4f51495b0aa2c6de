/*
 * Connects the app manager to the robot master, starts its gRPC server, and at the end stops the
 * serving and the apps. The process settings, the variable check, the state period and the state
 * history are handed over before the server starts, so they are in place for the first client. The
 * callbacks each hold the robot master by shared pointer.
 */
#include "shell/AppApiStartup.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string>

#include "apps/AppManager.h"
#include "foundation/Log.h"
#include "robotmaster/RobotMasterControl.h"

namespace Corvane::Shell {

namespace {

// An IPv6 address in the form the server's address takes.
std::string Host(std::string const& address)
{
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

} // namespace

void StartAppApi(Apps::AppManager& apps, std::shared_ptr<RobotMasterControl> const& robot, std::string const& address,
                 std::string const& appsUser)
{
    if (!appsUser.empty()) {
        Apps::ProcessSettings settings;
        settings.user = appsUser;
        apps.SetProcessSettings(std::move(settings));
        Log::instance().addInternal(Logging::INFO, "AppManager: apps run as user \"%s\"", appsUser);
    }
    // Apps create variables only up to the memory's bound for clients.
    apps.SetVariableCreationCheck(
        [robot](std::string_view name) { return robot->ClientMayWriteVariable(name); });
    std::string const host = Host(address);
    auto update = [robot](DataTypes::RobotState& state) { robot->UpdateRobotState(state); };
    auto published = [robot] { return robot->PublishedStateCount(); };
    // A cycle time of 0 still gives a period of 1 ms, never an empty one.
    apps.SetStatePeriod(std::chrono::milliseconds(std::max(1, robot->View()->cycleTimeMS)));
    apps.SetStateHistory([robot](std::uint64_t n, DataTypes::RobotState& state) {
        return robot->ReadPublishedState(n, state);
    });
    auto variable = [robot](std::string_view const& name) {
        std::optional<Programs::MemoryPosition> found = robot->ReadVariable(name);
        if (!found) {
            throw Programs::ProgramMemory::VariableNotDefined(name);
        }
        return std::move(*found);
    };
    int port = Apps::AppManager::DEFAULT_API_PORT;
    if (char const* const text = std::getenv(APP_API_PORT_VARIABLE)) {
        try {
            // std::stoi throws for text without a leading number and for values beyond int; port
            // then keeps the default assigned above.
            port = std::stoi(text);
        } catch (std::exception const&) {
            Log::instance().addInternal(Logging::WARN, "AppManager: %s is no port number: \"%s\"",
                                        APP_API_PORT_VARIABLE, text);
        }
    }
    if (port == 0) {
        apps.StartGrpcServerOnAnyPort(host, update, published, variable);
    } else {
        apps.StartGrpcServer(host, port, update, published, variable);
    }
}

void StopAppApi(Apps::AppManager& apps)
{
    apps.StopServing();
    apps.StopAllApps();
}

} // namespace Corvane::Shell
