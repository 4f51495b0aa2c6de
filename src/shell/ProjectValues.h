#pragma once

#include <array>
#include <map>
#include <string>

namespace Corvane::Shell {

// The project's values that belong to no other object: the project manager
// keeps them, the reader fills them and the writer saves them.
struct ProjectValues {
    struct AppConfigEntries {
        bool enabled = false;
        bool splitScreen = false;
        bool operator==(AppConfigEntries const&) const = default;
    };

    static constexpr std::size_t IO_CHANNELS = 64;
    static constexpr std::size_t GLOBAL_SIGNALS = 100;

    std::string robotProgramFile;
    std::string logicProgramFile;
    float overridePercent = 40.0F;
    bool repeat = false;
    bool modbusServerEnabled = false;
    std::array<std::string, IO_CHANNELS> inputNames;
    std::array<std::string, IO_CHANNELS> outputNames;
    std::array<std::string, GLOBAL_SIGNALS> globalSignalNames;
    double groundPlateXMin = 0.0;
    double groundPlateXMax = 0.0;
    double groundPlateYMin = 0.0;
    double groundPlateYMax = 0.0;
    // By app name; start-up enables the enabled ones.
    std::map<std::string, AppConfigEntries> apps;
    std::string infoName;
    std::string infoAuthor;
    bool showGripperButtons = false;
};

} // namespace Corvane::Shell
