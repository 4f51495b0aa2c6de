#pragma once

#include <array>
#include <string>
#include <vector>

namespace Corvane::Cloud {

// What one telemetry pass reads of the controller, before it is formatted.
struct TelemetrySample {
    static constexpr std::size_t MODULE_COUNT = 16;
    static constexpr std::size_t COUNTER_COUNT = 5;

    std::string errorText;                                // the hardware's combined status text
    std::string shortCode;                                // its short error code
    std::array<std::string, MODULE_COUNT> moduleErrors{}; // error text per module
    std::array<float, MODULE_COUNT> boardTemperatures{};
    std::string programFile;           // the main interpreter's program file
    std::vector<std::string> programs; // loaded program files, the main one first
    int activeProgram = 0;             // program holding the current command
    int currentCommand = -1;           // -1: none
    int commandCount = 0;              // commands of the active program; 0 when it is not loaded
    // UpTimeComplete, UpTimeLast, UpTimeEnabled, UpTimeMotion (minutes), ProgramStarts.
    std::array<int, COUNTER_COUNT> counters{};
};

} // namespace Corvane::Cloud
