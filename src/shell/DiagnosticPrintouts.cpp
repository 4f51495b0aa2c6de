/*
 * Builds the shell's diagnostic texts and hands some of them to the log. The line builders work
 * only on the records passed in and return strings, so they can be called without a robot or a
 * log, while the Print functions fetch what they need and log the result. Numbers go through one
 * snprintf-based helper. The hardware status is gathered module by module into parallel strings,
 * which are joined into lines only at the end.
 */
#include "shell/DiagnosticPrintouts.h"

#include <cstdio>

#include "foundation/Log.h"
#include "foundation/SystemSupport.h"
#include "hardware/JointErrorCode.h"
#include "hardware/canopen/AxisModuleCanOpen.h"
#include "kinematics/KinematicState.h"

namespace Corvane::Shell::Diagnostics {

namespace {

// Formats twice: the first pass writes nothing and only returns the length, the second fills a
// string of that size. The arguments must match the format exactly as for printf, so a std::string
// has to be passed as c_str(). An error or an empty result gives an empty string.
template <typename... Args> std::string Format(char const* format, Args... args)
{
    int const n = std::snprintf(nullptr, 0, format, args...);
    if (n <= 0) {
        return {};
    }
    // One character more than the text, because snprintf also writes a terminating null; the
    // resize below cuts it off again. For "ff" the length is 2, the buffer 3 and the result 2
    // characters.
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, args...);
    text.resize(static_cast<std::size_t>(n));
    return text;
}

std::string Hex(unsigned value) { return Format("%x", value); }

// Takes a bool so that a masked bit of any weight prints as 1: 4U converts to true and gives "1",
// not "4".
char const* Bit(bool on) { return on ? "1" : "0"; }

// The parallel parts of the hardware status lines.
struct Parts {
    // Each string collects one quantity over all modules, in the same module order, so the nth
    // value after a group's label belongs to the same module in every string.
    std::string errors, board, motor, referenced, ready, controlWord, statusWord, profiles;
    // Set once a module has its ready state checked; without one the ready part is left out of the
    // output.
    bool readyMonitored = false;
    bool profileMismatch = false;

    void AddLabel(char const* label)
    {
        // The label goes into all the strings, also those that may not be printed, to keep the
        // groups in step.
        for (std::string* part : {&errors, &board, &motor, &referenced, &ready, &controlWord, &statusWord, &profiles}) {
            *part += label;
        }
    }

    void Add(ModuleStatus const& m, bool canOpen)
    {
        errors += Format(" 0x%04x", m.errorCode);
        board += Format(" %6.1f", m.boardTemperature);
        motor += Format(" %6.1f", m.motorTemperature);
        referenced += std::string(" ") + Bit(m.referenced);
        if (m.checkReady) {
            ready += std::string(" ") + Bit(m.ready);
            readyMonitored = true;
        } else {
            // Parentheses mark a ready state that is shown but not checked, as in " (0)".
            ready += std::string(" (") + Bit(m.ready) + ")";
        }
        if (canOpen) {
            controlWord.append(" ").append(Hex(m.controlWord));
            statusWord.append(" ").append(Hex(m.statusWord));
            profiles.append(" ").append(Hardware::AxisModuleCanOpen::CANopenProfileToString(m.profile));
            if (m.profile != m.expectedProfile) {
                // Marks the module itself; the flag below changes the heading of the whole line.
                profiles += " (!)";
                profileMismatch = true;
            }
        }
    }
};

} // namespace

std::vector<std::string> const BUILD_FEATURES = {"APPS",           "CAMERA_USB",       "CLOUD",
                                                 "GZ_COMPRESSION", "JPEG_COMPRESSION", "MODBUS"};

std::vector<std::string> PlatformInfoLines(std::string const& systemType)
{
    return {"Platform: Linux", "Host system type: " + systemType};
}

std::string AvailableFeaturesLine(std::vector<std::string> const& features)
{
    std::string line = "Available features: ";
    for (auto const& feature : features) {
        line += feature + " ";
    }
    return line;
}

std::string CommandLineArgumentsLine(int argc, char const* const* argv)
{
    std::string arguments;
    for (int i = 0; i < argc; ++i) {
        arguments += " \"";
        // A null entry prints as an empty pair of quotes, since appending a null pointer to a
        // string is undefined. The quotes also make empty arguments and those with spaces visible.
        arguments += argv[i] != nullptr ? argv[i] : "";
        arguments += '"';
    }
    return "Executed as: " + arguments;
}

std::vector<std::string> ErrorCodeLines()
{
    std::vector<std::string> lines = {"", "Error codes are a bitwise combination of:"};
    for (auto const& named : Hardware::JointErrorCode::HELP_BITS) {
        // Pads the name to 17 characters so that the codes stand in one column. The temporary
        // string gives %s a null-terminated text and lives until the call is over.
        lines.push_back(Format("  %-17s0x%04x", std::string(named.name).c_str(), named.bit));
    }
    lines.emplace_back();
    return lines;
}

std::string FrequencyStatusLine(CycleStatistics const& s)
{
    // The integer division drops the part below a microsecond before the change to milliseconds:
    // 10123456 ns becomes 10123, then 10.123, and prints as 10.12.
    double const minMs = static_cast<double>(s.minCycleNs / 1000) * 0.001;
    double const maxMs = static_cast<double>(s.maxCycleNs / 1000) * 0.001;
    // The workload arrives as a fraction, so 0.25 prints as 25.0%; the doubled percent sign prints
    // one.
    return Format(
        "RobotThread Frequency: %.2lf Hz,  min CycleTime: %.2lf ms,  max CycleTime: %.2lf ms,  Workload %.1lf%%",
        s.frequencyHz, minMs, maxMs, s.workload * 100.0);
}

std::vector<std::string> HardwareStatusLines(HardwareStatus const& hw, DataTypes::RobotState const& state)
{
    Parts parts;
    struct Labelled {
        char const* label;
        std::vector<ModuleStatus> const& modules;
    };
    // The groups refer to the vectors in hw without copying them, and their order here is the
    // order in every output line.
    for (Labelled const& group : {Labelled{" Robot:", hw.robotAxes}, Labelled{" Grp:", hw.toolAxes},
                                  Labelled{" Ext:", hw.externalAxes}, Labelled{" Pltf:", hw.platformAxes}}) {
        if (group.modules.empty()) {
            continue;
        }
        parts.AddLabel(group.label);
        for (ModuleStatus const& module : group.modules) {
            parts.Add(module, hw.canOpen);
        }
    }

    std::string errorLine = "Error Codes" + parts.errors;
    if (!hw.digitalIOErrorCodes.empty()) {
        errorLine += " DIO:";
        for (std::uint32_t code : hw.digitalIOErrorCodes) {
            errorLine += Format(" 0x%04x", code);
        }
    }
    // Dividing by 1000.0 rather than 1000 keeps the decimals: a supply value of 24150 prints as
    // 24.1 or 24.2, not 24.0.
    errorLine += Format(" - Supply: %.1f", state.supplyVoltage / 1000.0);
    errorLine += Format(" - Current: %.2f", state.currentTotal / 1000.0);
    // Prints the three lowest bits, highest first: a value of 6 gives "110".
    errorLine += std::string(" - EStop bits: ") + Bit(state.eStop & 4U) + Bit(state.eStop & 2U) + Bit(state.eStop & 1U);
    if (hw.opModesActive) {
        static constexpr char const* OP_MODES[] = {" - OpMode: NoLimit", " - OpMode: VelocityLimited",
                                                   " - OpMode: NoMotion"};
        // Guards the array index; a mode outside 0 to 2 adds no text.
        if (hw.opMode >= 0 && hw.opMode <= 2) {
            errorLine += OP_MODES[hw.opMode];
        }
    }

    std::vector<std::string> lines;
    lines.push_back(errorLine);
    lines.push_back("Temps Board" + parts.board + " Temps Motor" + parts.motor +
                    Format(" Temp CPU: %.1f", static_cast<double>(state.cpuTemperature)));
    std::string refLine =
        std::string("Ref State: Overall ") + Bit(state.allReferenced) + " Detailed: " + parts.referenced;
    if (parts.readyMonitored) {
        refLine += " Ready State: " + parts.ready;
    }
    lines.push_back(refLine);
    if (hw.canOpen) {
        lines.push_back("CANopen controlword (hex):" + parts.controlWord + " statusword (hex):" + parts.statusWord);
        lines.push_back((parts.profileMismatch ? "CANopen profiles (MISMATCH!): " : "CANopen profiles: ") +
                        parts.profiles);
    }
    return lines;
}

std::string StatusLine(DataTypes::RobotState const& state, StatusLineInfo const& info)
{
    auto const& tcp = state.tcp;
    // The position is the fourth column of the tcp matrix, rows 0 to 2. Fixed field widths keep
    // the numbers from shifting between successive lines.
    std::string line = Format("Pos: %7.1f %7.1f %7.1f %6.1f %6.1f %6.1f", static_cast<double>(tcp(0, 3)),
                              static_cast<double>(tcp(1, 3)), static_cast<double>(tcp(2, 3)),
                              static_cast<double>(state.A), static_cast<double>(state.B), static_cast<double>(state.C));
    line += "    Joints:";
    // At most six robot joints are shown, because the entries from 6 on are read as external axes
    // below.
    for (unsigned i = 0; i < info.robotAxes && i < 6; ++i) {
        line += Format("%8.1f", static_cast<double>(state.jointSetPoints[i]));
    }
    if (info.externalAxes > 0) {
        // At most three external axes are shown: with 5 configured, n is 3 and entries 6, 7 and 8
        // are printed, first the positions and then the velocities.
        unsigned const n = info.externalAxes < 3 ? info.externalAxes : 3;
        line += "   ExtJ:";
        for (unsigned i = 0; i < n; ++i) {
            line += Format("%8.1f", static_cast<double>(state.jointSetPoints[6 + i]));
        }
        line += "   Vel:";
        for (unsigned i = 0; i < n; ++i) {
            line += Format("%7.1f", static_cast<double>(state.jointSetPointVelocities[6 + i]));
        }
    }
    if (info.platformAxes > 0) {
        line += Format("   Pltf: %.1f %.1f %.1f %.1f %.1f %.1f", static_cast<double>(state.platformSetPoints[0]),
                       static_cast<double>(state.platformSetPoints[1]), static_cast<double>(state.platformSetPoints[2]),
                       static_cast<double>(state.platformSetPoints[3]), static_cast<double>(state.jointSetPoints[4]),
                       static_cast<double>(state.jointSetPoints[5]));
    }
    if (info.toolAxes > 0) {
        // Shows only the first gripper value, however many tool axes there are.
        line += Format("   Grp: %.1f", static_cast<double>(state.gripperValues[0]));
    }
    line += "   Status: " + state.errorText + ", " + Kinematic::TranslateKinErrorLog(state.kinematicState);
    line += "   Prog: " + info.mainProgram + ", " + info.logicProgram;
    // Added without a separator, so the camera text has to bring its own leading space.
    line += info.cameras;
    return line;
}

std::string ProgramStateText(bool loaded, int runState)
{
    // Checked first, so the run state has no influence while no program is loaded.
    if (!loaded) {
        return "None";
    }
    switch (runState) {
    case 1:
        return "Stp";
    case 2:
        return "Run";
    case 0:
        return "Pau";
    default:
        return "n/a";
    }
}

void PrintLines(std::vector<std::string> const& lines)
{
    for (auto const& line : lines) {
        Log::addInfo(line);
    }
}

void PrintPlatformInfo()
{
    namespace SS = Hardware::SystemSupport;
    PrintLines(PlatformInfoLines(SS::SystemTypeToString(SS::GetSystemType())));
}

void PrintAvailableFeatures() { Log::addInfo(AvailableFeaturesLine(BUILD_FEATURES)); }

void PrintCommandLineArguments(int argc, char const* const* argv)
{
    Log::addInfo(CommandLineArgumentsLine(argc, argv));
}

void PrintErrorCodes() { PrintLines(ErrorCodeLines()); }

} // namespace Corvane::Shell::Diagnostics
