/*
 * Formats status values and variables as space-separated text lines for clients. Short numeric
 * lines go through a fixed buffer, while lines holding names or lists use streams or strings that
 * grow. The functions keep no state between calls, so a line depends on the arguments alone.
 * Position variables share one writer, which keeps their field order the same in the VARIABLES and
 * VARINFO lines.
 */
#include "cri/PeriodicMessages.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "motion/IPO.h"
#include "programs/MemoryPosition.h"
#include "programs/ProgramMemory.h"

namespace Corvane::Cri {

namespace {

constexpr std::size_t SHORT_LINE = 256;

template <typename... Args> std::string Formatted(char const* format, Args... args)
{
    // Longer output is cut to 255 characters and the terminator, so this suits only lines with a
    // bounded length.
    char line[SHORT_LINE];
    std::snprintf(line, sizeof(line), format, args...);
    return line;
}

int ClientRunState(Programs::IPO::RunState state)
{
    switch (state) {
    case Programs::IPO::PAUSED:
        return 1;
    case Programs::IPO::RUNNING:
        return 2;
    // Every state other than paused and running is reported as 0.
    default:
        return 0;
    }
}

// Name, then the pose and the nine joints of a position variable (the
// joint values the memory stores and the motion commands use).
void WritePosition(std::ostream& out, std::string_view name, float const (&pose)[PeriodicMessages::POSE_VALUES],
                   float const* joints)
{
    out << name;
    for (float value : pose) {
        out << ' ' << value;
    }
    for (std::size_t j = 0; j < PeriodicMessages::JOINT_VALUES; ++j) {
        out << ' ' << joints[j];
    }
}

void WritePosition(std::ostream& out, Programs::MemoryPosition const& variable)
{
    auto const& state = variable.state;
    // The position is the last column of the tcp matrix; the angles come from the state's own
    // fields and are not derived from the matrix here.
    float const pose[PeriodicMessages::POSE_VALUES] = {state.tcp(0, 3), state.tcp(1, 3), state.tcp(2, 3),
                                                       state.A,         state.B,         state.C};
    // The joints are passed on as a bare pointer, so this check is what ties the array's length to
    // the nine values the writer reads.
    static_assert(DataTypes::RobotState::JOINT_COUNT == PeriodicMessages::JOINT_VALUES);
    WritePosition(out, variable.name, pose, state.jointSetPoints);
}

} // namespace

std::string PeriodicMessages::RunState(char const* which, RobotOperations::ProgramRunInfo const& info)
{
    std::ostringstream out;
    // An empty file name is written as "none"; otherwise its field would vanish and the later ones
    // would move up for a reader that splits on spaces.
    out << "RUNSTATE " << which << ' ' << (info.mainFile.empty() ? "none" : info.mainFile) << ' '
        << (info.activeFile.empty() ? "none" : info.activeFile) << ' ' << info.commandCount << ' '
        << info.currentCommand << ' ' << ClientRunState(info.runState) << ' ' << static_cast<int>(info.replayMode);
    return out.str();
}

std::string PeriodicMessages::GripperState(float percent)
{
    return Formatted("GRIPPERSTATE %.1f", static_cast<double>(percent));
}

std::string PeriodicMessages::CycleStatistics(std::int64_t longestCycleNs, float workload)
{
    // The integer division drops the part below a microsecond before the conversion: 12,345,678 ns
    // becomes 12,345 us, then 12.345 ms, and is sent as 12.3.
    double const ms = static_cast<double>(longestCycleNs / 1000) * 0.001;
    return Formatted("CYCLESTAT %1.1f %1.1f", ms, static_cast<double>(workload));
}

std::string PeriodicMessages::OperatingInfoLine(OperatingInfo const& info)
{
    auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(info.lastProgramDuration).count();
    return Formatted("OPINFO %i %i %i %i %i %li %i", info.programStarts, info.upTimeComplete, info.upTimeEnabled,
                     info.upTimeMotion, info.upTimeLast, static_cast<long>(static_cast<std::int32_t>(ms)),
                     info.programStartsSession);
}

std::string PeriodicMessages::Variables(std::vector<Programs::MemoryPosition> const& variables, std::size_t limit)
{
    std::string text = "VARIABLES";
    std::ostringstream record;
    std::size_t listed = 0;
    for (Programs::MemoryPosition const& variable : variables) {
        // Empties the stream, which is reused, so that an entry does not repeat the ones before
        // it.
        record.str({});
        if (variable.kind == Programs::MemoryPosition::KIND_NUMBER) {
            record << " ValueNrVariable " << variable.name << ' ' << variable.value;
        } else if (variable.kind == Programs::MemoryPosition::KIND_POSITION) {
            record << " ValuePosVariable ";
            WritePosition(record, variable);
        } else {
            throw std::logic_error("Not implemented.");
        }
        std::string const entry = record.str();
        // The length is tested before appending, so an entry is never cut in the middle. With a
        // limit of 45 and three variables whose entries take 20 bytes each, "VARIABLES" and the
        // first make 29, the second would make 49, and the line ends in "Truncated 1 3". The
        // listing stops there even if a later entry were shorter, so the listed variables are the
        // leading ones.
        if (text.size() + entry.size() > limit) {
            text += " Truncated " + std::to_string(listed) + " " + std::to_string(variables.size());
            return text;
        }
        text += entry;
        ++listed;
    }
    return text;
}

std::string PeriodicMessages::VariableInfo(Programs::MemoryPosition const& variable)
{
    // This name yields no line, whatever its kind.
    if (variable.name == "#position") {
        return {};
    }
    if (variable.kind == Programs::MemoryPosition::KIND_POSITION) {
        return PositionValue(variable);
    }
    if (variable.kind == Programs::MemoryPosition::KIND_NUMBER) {
        return NumberValue(variable);
    }
    // An unknown kind gives an empty text here, whereas Variables throws for it.
    return {};
}

std::string PeriodicMessages::NumberValue(Programs::MemoryPosition const& variable)
{
    std::ostringstream out;
    out << "VARINFO ValueNrVariable " << variable.name << ' ' << variable.value;
    return out.str();
}

std::string PeriodicMessages::PositionValue(Programs::MemoryPosition const& variable)
{
    std::ostringstream out;
    out << "VARINFO ValuePosVariable ";
    WritePosition(out, variable);
    return out.str();
}

std::string PeriodicMessages::NumberValue(std::string_view name, double value)
{
    std::ostringstream out;
    out << "VARINFO ValueNrVariable " << name << ' ' << value;
    return out.str();
}

// The array references fix both lengths at compile time; a call with a pointer or another array
// size does not compile.
std::string PeriodicMessages::PositionValue(std::string_view name, float const (&pose)[POSE_VALUES],
                                            float const (&joints)[JOINT_VALUES])
{
    std::ostringstream out;
    out << "VARINFO ValuePosVariable ";
    WritePosition(out, name, pose, joints);
    return out.str();
}

std::string PeriodicMessages::UserFrames(std::string const& active,
                                         std::map<std::string, DataTypes::UserFrame> const& frames)
{
    std::ostringstream out;
    out << "USERFRAMES " << active;
    // The map yields the frames in name order. Each takes 26 fields: the name, nine coordinates
    // and sixteen matrix values. No frame count is written.
    for (auto const& [name, frame] : frames) {
        out << ' ' << name;
        for (DataTypes::Vector3 const* point : {&frame.PointA(), &frame.PointB(), &frame.PointC()}) {
            out << ' ' << point->x << ' ' << point->y << ' ' << point->z;
        }
        DataTypes::Matrix44 const& matrix = frame.GetMatrixBaseToUser();
        for (int row = 0; row < 4; ++row) {
            for (int column = 0; column < 4; ++column) {
                out << ' ' << matrix(row, column);
            }
        }
    }
    return out.str();
}

} // namespace Corvane::Cri
