#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/RobotState.h"

namespace Corvane::Hardware {
class HardwareProtocol;
}

// The shell's diagnostic texts: what the platform and build are, how the
// program was started, what the error bits mean, and periodically the
// control cycle's timing, the state of every bus module and a status line.
// The texts are formatted from plain records by pure functions; the Print
// functions log them at INFO.
namespace Corvane::Shell::Diagnostics {

// One bus module as the hardware status shows it.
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

// The modules of the hardware protocol, by group.
struct HardwareStatus {
    std::vector<ModuleStatus> robotAxes;
    std::vector<ModuleStatus> toolAxes;
    std::vector<ModuleStatus> externalAxes;
    std::vector<ModuleStatus> platformAxes;
    std::vector<std::uint32_t> digitalIOErrorCodes;
    bool canOpen = false;
    // The robot master's operation modes (0 no limit, 1 velocity limited,
    // 2 no motion).
    bool opModesActive = false;
    int opMode = 0;
};

// The control-cycle timer's statistics and the cycle's workload fraction.
struct CycleStatistics {
    double frequencyHz = 0.0;
    std::int64_t minCycleNs = 0;
    std::int64_t maxCycleNs = 0;
    double workload = 0.0;
};

// What the status line shows besides the state.
struct StatusLineInfo {
    unsigned robotAxes = 0;
    unsigned externalAxes = 0;
    unsigned platformAxes = 0;
    unsigned toolAxes = 0;
    std::string mainProgram = "None";  // ProgramStateText
    std::string logicProgram = "None"; // ProgramStateText
    std::string cameras;               // the camera manager's state text
};

// The build features the controller lists at start-up.
extern std::vector<std::string> const BUILD_FEATURES;

std::vector<std::string> PlatformInfoLines(std::string const& systemType);
std::string AvailableFeaturesLine(std::vector<std::string> const& features);
std::string CommandLineArgumentsLine(int argc, char const* const* argv);
std::vector<std::string> ErrorCodeLines();
std::string FrequencyStatusLine(CycleStatistics const& statistics);
std::vector<std::string> HardwareStatusLines(HardwareStatus const& hardware, DataTypes::RobotState const& state);
std::string StatusLine(DataTypes::RobotState const& state, StatusLineInfo const& info);

// "None" when no program is loaded; else "Stp", "Run", "Pau" or "n/a" by
// the interpolator's run state (0 paused, 1 stopped, 2 running).
std::string ProgramStateText(bool loaded, int runState);

// The hardware status record of a protocol (CANopen drives included).
HardwareStatus ReadHardwareStatus(Hardware::HardwareProtocol& protocol, bool opModesActive, int opMode);

// Log the texts above at INFO.
void PrintPlatformInfo();
void PrintAvailableFeatures();
void PrintCommandLineArguments(int argc, char const* const* argv);
void PrintErrorCodes();
void PrintLines(std::vector<std::string> const& lines);

} // namespace Corvane::Shell::Diagnostics
