#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/RobotState.h"
#include "robotmaster/HardwareStatus.h"

// The shell's diagnostic texts: what the platform and build are, how the
// program was started, what the error bits mean, and periodically the
// control cycle's timing, the state of every bus module and a status line.
// The texts are formatted from plain records by pure functions; the Print
// functions log them at INFO.
namespace Corvane::Shell::Diagnostics {

// The hardware status record is the robot master's.
using Corvane::HardwareStatus;
using Corvane::ModuleStatus;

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

// Log the texts above at INFO.
void PrintPlatformInfo();
void PrintAvailableFeatures();
void PrintCommandLineArguments(int argc, char const* const* argv);
void PrintErrorCodes();
void PrintLines(std::vector<std::string> const& lines);

} // namespace Corvane::Shell::Diagnostics
