#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <string>

namespace Corvane::Hardware {

// The operation state of the process as the bus and the protocols see it.
enum class OperationMode : int {
    Normal = 0,
    SeriousFailure = 1,
    CanBridge = 2,
};

// What the bus and the hardware protocols need of the process, handed in by
// the owner at set-up (the robot master fills it from the process-wide
// state). Every member may stay empty: the defaults below apply.
struct HardwareServices {
    // The operation state (0 normal, 1 serious failure, 2 CAN bridge); read
    // on the CAN reader thread for every frame. Empty: always normal.
    std::function<int()> operationMode;
    // Records a serious-failure reason ("61 ...") and puts the process into
    // operation state 1. Empty: the reason is logged at FATAL only.
    std::function<void(std::string const&)> seriousFailure;
    // The reference-all sequence: the joint index of each of its nine steps,
    // negative for an unused step. Empty: no step is used.
    std::function<std::array<int, 9>()> referenceSequence;
    // The pauses of commands (not of the control cycle). Empty: the thread
    // sleeps.
    std::function<void(std::chrono::milliseconds)> sleep;
    // The pauses between the frames of a cyclic exchange, on the thread
    // that paces them (never the control cycle): until the given moment of
    // the bus's clock. Empty: the thread sleeps on the steady clock.
    std::function<void(std::chrono::steady_clock::time_point)> sleepUntil;
    // The orderly shutdown of the whole system, asked for by the main
    // board's shutdown request (with true); it need not return. Empty: the
    // request is only logged.
    std::function<void(bool)> shutdownSystem;

    int OperationModeNow() const;
    void ReportSeriousFailure(std::string const& reason) const;
    std::array<int, 9> ReferenceSequence() const;
    void Sleep(std::chrono::milliseconds duration) const;
    void ShutdownSystem(bool flag) const;
};

} // namespace Corvane::Hardware
