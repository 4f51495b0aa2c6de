#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>

namespace Corvane::Apps {

// How the executables of apps are run.
struct ProcessSettings {
    // Runs the ".py" executables; a name is looked up on the PATH.
    std::string python = "python3";
    // Environment of the children; empty: the controller's own.
    std::map<std::string, std::string> environment;
    // How long a stopped child may take after SIGTERM before SIGKILL.
    std::chrono::milliseconds stopGrace{1000};
    // The port of the app API server; none or not above 0: 5000.
    std::shared_ptr<std::atomic<int> const> apiPort;
    // The user (and its group) the children run as; empty: the controller's.
    std::string user;
};

} // namespace Corvane::Apps
