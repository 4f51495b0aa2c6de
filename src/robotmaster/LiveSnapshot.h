#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "hardware/HardwareProtocol.h"
#include "robotmaster/HardwareStatus.h"
#include "robotmaster/OperationMode.h"

namespace Corvane {

// The modules the hardware protocol drives; all 0 without a protocol.
struct ModuleCounts {
    int robot = 0;
    int external = 0;
    int tool = 0;
    int platform = 0;
    int digitalIO = 0;
};

// The hardware's error texts: the combined text with its short code and
// each module's.
struct HardwareErrors {
    std::string text;
    std::string shortCode;
    std::array<std::string, Hardware::HardwareProtocol::STATUS_COUNT> modules{};
    bool operator==(HardwareErrors const&) const = default;
};

// The control cycle's timing figures: the longest cycle so far and the
// cycles per second.
struct CycleFigures {
    std::int64_t longestNs = 0;
    float frequencyHz = 0.0F;
};

// What changes while the control cycle runs and is not part of its
// published status: the modules and their errors, the persistent counters,
// the serious failure and the cycle's load. Refreshed and published off the
// cycle (LiveView); a reader keeps its snapshot as long as it likes.
struct LiveSnapshot {
    // The persistent counters a client may read: 0 to 5 the up-times and
    // program starts, 10 to 18 the direction changes of each joint.
    static constexpr int COUNTERS = 19;

    // How many snapshots were published before this one and with it.
    std::uint64_t count = 0;

    // None without a hardware protocol.
    std::optional<HardwareStatus> hardware;
    std::optional<HardwareErrors> errors;
    ModuleCounts modules;
    // The counters by number; -1 for a number that names none.
    std::array<int, COUNTERS> counters{};
    // The operation state of the process, and the reason of its serious
    // failure while it is in that state.
    OperationMode operationMode = OperationMode::Normal;
    std::optional<std::string> seriousFailure;
    // The cycle's load, a fraction of its period, and its timing figures
    // (none before the cycle's timer exists).
    float cycleLoad = 0.0F;
    std::optional<CycleFigures> cycleFigures;
    // The interpreter steps the cycle skipped so far because another thread
    // held the interpreter.
    std::uint64_t skippedInterpreterSteps = 0;

    // Counter `number`; -1 for a number that names none.
    int Counter(int number) const
    {
        return number >= 0 && number < COUNTERS ? counters[static_cast<std::size_t>(number)] : -1;
    }
};

} // namespace Corvane
