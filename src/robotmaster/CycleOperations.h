#pragma once

#include <functional>
#include <string>

#include "motion/IPO.h"
#include "robotmaster/HardwareCommandQueue.h"

namespace Corvane {

// The robot master's operations that the cycle's components (PlcIO,
// SafetyInputs, Referencing) start. PlcIO and SafetyInputs call them on the
// control cycle, each on an event (a PLC input's edge, the emergency stop
// pressed, an operation-mode change, a hardware error), never every cycle;
// Referencing calls them on a client's thread or the main loop's pass
// (RunOnCycle's call runs on the cycle).
class CycleOperations {
public:
    virtual ~CycleOperations() = default;
    virtual void Reset() = 0;
    virtual void EnableMotors(bool on) = 0;
    virtual void StartProgram() = 0;
    // Stops the running main program.
    virtual void StopProgram(Programs::IPO::StopReason reason) = 0;
    virtual void PauseProgram(Programs::IPO::StopReason reason) = 0;
    virtual void ReferenceAllJoints(bool withProgram) = 0;
    // Loads the program off the cycle and starts it; done (if any) is told
    // whether it started, as ReferencingWithProgram::Host::LoadProgramAndStartAsync.
    virtual void LoadProgramAndStartAsync(std::string const& file, Programs::IPO::StopReason reason,
                                          std::function<void(bool started)> done) = 0;
    virtual void ResetVelocities() = 0;
    // The outputs to their error state (applyBrake: the brake applied too).
    virtual void ResetOutputsOnError(bool applyBrake) = 0;
    // A shutdown of the system, run off the cycle; the cycle only asks.
    virtual void RequestShutdown() = 0;
    // A text for every CRI client.
    virtual void MessageToClients(std::string const& text) = 0;
    // Queues a hardware command; false (logged) when the queue is full.
    virtual bool SubmitCommand(HardwareCommandQueue::Command command) = 0;
    // Runs call(argument) on the control cycle and returns after it (off
    // the cycle only).
    virtual void RunOnCycle(char const* name, void (*call)(void*), void* argument) = 0;
    // The brake output of the latest settings is low (from any thread).
    virtual bool BrakeApplied() = 0;
};

} // namespace Corvane
