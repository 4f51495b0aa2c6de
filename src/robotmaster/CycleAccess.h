#pragma once

namespace Corvane {

// The control cycle as the robot master's parts reach it: the command
// mailbox (CycleMailbox) implements it; the parts' tests stand in for it.
class CycleAccess {
public:
    // The calling thread owns the cycle's working state now: the cycle, or a
    // client applying its commands itself.
    virtual bool OnCycle() const = 0;
    // Runs call(argument) on the cycle (or as a client applying it itself)
    // and returns after it; false (logged) when it was not applied. An
    // exception of call is thrown again here.
    virtual bool RunOnCycle(char const* name, void (*call)(void*), void* argument) = 0;

protected:
    ~CycleAccess() = default;
};

} // namespace Corvane
