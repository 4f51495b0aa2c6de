#pragma once

#include <cstdint>
#include <vector>

namespace Corvane {

namespace Hardware {
class HardwareProtocol;
}

// One axis module: what the CRI clients and the hardware status printout
// read of it.
struct ModuleStatus {
    // The CAN id of a module with a bus part, else its index within its group.
    unsigned id = 0;
    // 2 while referencing, plus 1 when referenced.
    int referenceState = 0;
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
    bool operator==(ModuleStatus const&) const = default;
};

// One slot of the digital I/O modules; an empty slot is not present and
// reads as all 0.
struct DigitalIOModuleStatus {
    unsigned id = 0;
    unsigned inputs = 0;
    unsigned outputs = 0;
    unsigned firstInput = 0;
    unsigned firstOutput = 0;
    std::uint32_t errorCode = 0;
    bool present = true;
    bool operator==(DigitalIOModuleStatus const&) const = default;
};

// The modules of a hardware protocol, by group, with its referencing state
// and the robot master's operation modes: the one record of the modules
// for the clients and the diagnostics.
struct HardwareStatus {
    std::vector<ModuleStatus> robotAxes;
    std::vector<ModuleStatus> toolAxes;
    std::vector<ModuleStatus> externalAxes;
    std::vector<ModuleStatus> platformAxes;
    // One entry per slot.
    std::vector<DigitalIOModuleStatus> digitalIO;
    bool referencing = false;
    bool referenced = false;
    bool referencingMandatory = false;
    bool canOpen = false;
    // The operation modes (0 no limit, 1 velocity limited, 2 no motion).
    bool opModesActive = false;
    int opMode = 0;
    bool operator==(HardwareStatus const&) const = default;
};

// The status record of a protocol's modules (CANopen drives included).
HardwareStatus ReadHardwareStatus(Hardware::HardwareProtocol& protocol, bool opModesActive, int opMode);
// The same into `into`, whose lists keep their room: a refresh of a record
// as large as the last allocates nothing.
void ReadHardwareStatus(Hardware::HardwareProtocol& protocol, bool opModesActive, int opMode, HardwareStatus& into);

} // namespace Corvane
