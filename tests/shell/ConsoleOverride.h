#pragma once

#include <chrono>
#include <string>

#include "shell/ControllerProcess.h"
#include "cri/CriTestClient.h"

namespace Corvane::Test {

// True once the main loop has taken the console's override: the status the
// CRI server publishes shows `percent` ("50.0"). The console keeps one
// pending command, and a line it reads before the main loop took the one
// before replaces it, so a test that sends a command after an override waits
// for this first.
inline bool OverrideTaken(ControllerProcess const& controller, std::string const& percent,
                          std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    if (!controller.WaitFor("CRIServerManager: port ", timeout)) {
        return false;
    }
    auto client = CriTestClient::Connect(controller.CriPort());
    std::string const field = " OVERRIDE " + percent + " ";
    return client && client->NextWhere(
                         [&](CriTestClient::Frame const& f) {
                             return f.text.rfind("STATUS ", 0) == 0 && f.text.find(field) != std::string::npos;
                         },
                         timeout);
}

} // namespace Corvane::Test
