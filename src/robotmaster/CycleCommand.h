#pragma once

#include <atomic>
#include <cstdint>

namespace Corvane {

// One operation a client thread hands to the control cycle through the
// robot master's command mailbox: an op code and plain arguments, copied
// into a preallocated slot. The cycle applies it at the start of its next
// cycle. Call runs a client's function with the client's argument on the
// cycle while the client waits for it (for the rare operations that rebuild
// a part of the model: no heap and no std::function in the record).
struct CycleCommand {
    // What the one who applied the command made of it: the cycle (or the
    // client applying commands itself) stores it into the client's slot
    // (outcome) before the command counts as applied, and the waiting
    // client reads it on its own thread.
    enum class Outcome : std::uint8_t {
        Pending,      // not applied (yet)
        Applied,
        WhileRunning, // refused: a program or a direct move runs
        WhilePaused,  // refused: a program or a direct move is paused
    };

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
    // The client's slot for the outcome (none: nobody waits for it).
    std::atomic<Outcome>* outcome = nullptr;
};

} // namespace Corvane
