#pragma once

#include <sys/utsname.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

namespace Corvane::Hardware::SystemSupport {

// The kind of host the controller runs on.
enum SystemType : int {
    PHYTEC = 0,
    RASPBERRY = 1,
    WINDOWS = 2, // never detected on Linux
    WSL = 3,
    UNKNOWN = 4, // not yet detected
};

// Where the host's facts are read from.
inline constexpr char const* ISSUE_FILE = "/etc/issue";
inline constexpr char const* CPU_TEMPERATURE_FILE = "/sys/class/thermal/thermal_zone0/temp";

// Fills the system information like uname(2): 0 on success, -1 with errno set.
using UnameFunction = std::function<int(utsname&)>;

// The detected system type of the process; UNKNOWN until something matched.
inline std::atomic<SystemType> boardType{UNKNOWN};

// The cached type; detects again as long as it is UNKNOWN.
SystemType GetSystemType();

// Detects the host from ISSUE_FILE and uname and stores the result in boardType.
SystemType DetectBoardType();
// The same with the issue file and the uname call given.
SystemType DetectBoardType(std::filesystem::path const& issueFile, UnameFunction const& unameFunction);

// "Phytec", "Raspberry", "Windows", "WSL"; "unknown" for any other value.
std::string SystemTypeToString(SystemType type);

// The CPU temperature in degrees Celsius from CPU_TEMPERATURE_FILE; 0 when it cannot be read.
double GetCPUTemperature();
// The same from the given file of millidegrees.
double GetCPUTemperature(std::filesystem::path const& temperatureFile);

} // namespace Corvane::Hardware::SystemSupport
