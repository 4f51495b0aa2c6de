#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/UserFrame.h"
#include "robotmaster/RobotOperations.h"

namespace Corvane {
namespace Programs {
class IPO;
class ProgramMemory;
struct MemoryPosition;
} // namespace Programs

namespace Cri {

// The texts of the messages a connection sends on the sub-cycles of its
// status publishing and for a changed variable (all without the frame).
class PeriodicMessages {
public:
    // The operating counters of an OPINFO line.
    struct OperatingInfo {
        int programStarts = 0;
        int upTimeComplete = 0;
        int upTimeEnabled = 0;
        int upTimeMotion = 0;
        int upTimeLast = 0;
        std::chrono::steady_clock::duration lastProgramDuration{};
        int programStartsSession = 0;
    };

    // "RUNSTATE <which> main active count current state replay".
    static std::string RunState(char const* which, RobotOperations::ProgramRunInfo const& info);
    static std::string GripperState(float percent);
    // The longest cycle of the last window (ns) and the cycle workload (fraction).
    static std::string CycleStatistics(std::int64_t longestCycleNs, float workload);
    static std::string OperatingInfoLine(OperatingInfo const& info);
    // The longest VARIABLES line: a client's send queue takes it whole.
    static constexpr std::size_t VARIABLES_LIMIT = 1'000'000;
    // Every variable (a copy of the memory's, in name order), as far as the
    // line stays within `limit` bytes: when variables are left out, the line
    // ends in " Truncated <listed> <total>". Throws std::logic_error for a
    // variable of an unknown kind.
    static std::string Variables(std::vector<Programs::MemoryPosition> const& variables,
                                 std::size_t limit = VARIABLES_LIMIT);
    // The VARINFO line of a changed variable; empty when none is sent.
    static std::string VariableInfo(Programs::MemoryPosition const& variable);
    // "VARINFO ValueNrVariable <name> <value>" and "VARINFO ValuePosVariable
    // <name>" with the pose and nine joints, whatever the variable's kind.
    static std::string NumberValue(Programs::MemoryPosition const& variable);
    static std::string PositionValue(Programs::MemoryPosition const& variable);
    // The same from the values: a number, or a position's pose (X, Y, Z, A,
    // B, C) and nine joints.
    static constexpr std::size_t POSE_VALUES = 6;
    static constexpr std::size_t JOINT_VALUES = 9;
    static std::string NumberValue(std::string_view name, double value);
    static std::string PositionValue(std::string_view name, float const (&pose)[POSE_VALUES],
                                     float const (&joints)[JOINT_VALUES]);
    // "USERFRAMES <active>", then per stored frame its name, its points A, B,
    // C and its base-to-user matrix row by row.
    static std::string UserFrames(std::string const& active, std::map<std::string, DataTypes::UserFrame> const& frames);
};

} // namespace Cri
} // namespace Corvane
