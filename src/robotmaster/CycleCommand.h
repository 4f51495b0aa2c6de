#pragma once

#include <cstdint>

namespace Corvane {

// One operation a client thread hands to the control cycle through the
// robot master's command mailbox: an op code and plain arguments, copied
// into a preallocated slot. The cycle applies it at the start of its next
// cycle. Call runs a client's function with the client's argument on the
// cycle while the client waits for it (for the rare operations that rebuild
// a part of the model: no heap and no std::function in the record).
struct CycleCommand {
    enum class Op : std::uint8_t {
        None,
        ManualDOut,           // channel, value
        SimulatedDIn,         // channel, value
        GlobalSignal,         // channel (the signal's number), value
        GripperPosition,      // values[0]: percent
        ExternalVelocities,   // values: e1, e2, e3
        ResetVelocities,
        StoreProgramVelocities,
        RestoreProgramVelocities,
        DOutResetOnError,     // value: apply the brake too
        DOutResetOnReset,
        Brake,                // value: release, now
        TakeConfig,
        Call,                 // call(argument)
    };

    Op op = Op::None;
    int channel = 0;
    bool value = false;
    bool now = false;
    float values[3] = {};
    void (*call)(void* argument) = nullptr;
    void* argument = nullptr;
};

} // namespace Corvane
