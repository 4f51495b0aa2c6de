#pragma once

#include <cstdint>
#include <vector>

namespace Corvane {

namespace Hardware {
class HardwareProtocol;
}

// One bus module as the hardware status printout shows it.
struct ModuleStatus {
    std::uint32_t errorCode = 0;
    double boardTemperature = 0.0;
    double motorTemperature = 0.0;
    bool referenced = false;
    bool ready = false;
    bool checkReady = false; // readiness monitored
    // CANopen drives only.
    std::uint16_t controlWord = 0;
    std::uint16_t statusWord = 0;
    int profile = 0;
    int expectedProfile = 0;
};

// The modules of a hardware protocol, by group, with the robot master's
// operation modes.
struct HardwareStatus {
    std::vector<ModuleStatus> robotAxes;
    std::vector<ModuleStatus> toolAxes;
    std::vector<ModuleStatus> externalAxes;
    std::vector<ModuleStatus> platformAxes;
    std::vector<std::uint32_t> digitalIOErrorCodes;
    bool canOpen = false;
    // The operation modes (0 no limit, 1 velocity limited, 2 no motion).
    bool opModesActive = false;
    int opMode = 0;
};

// The status record of a protocol's modules (CANopen drives included).
HardwareStatus ReadHardwareStatus(Hardware::HardwareProtocol& protocol, bool opModesActive, int opMode);

} // namespace Corvane
