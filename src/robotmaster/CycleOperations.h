#pragma once

#include <string>

#include "motion/IPO.h"

namespace Corvane {

// The robot master's operations that the cycle's components (PlcIO,
// SafetyInputs) start: each on an event (a PLC input's edge, the emergency
// stop pressed, an operation-mode change, a hardware error), never every
// cycle. Called on the control cycle.
class CycleOperations {
public:
    virtual ~CycleOperations() = default;
    virtual void Reset() = 0;
    virtual void EnableMotors(bool on) = 0;
    virtual void StartProgram() = 0;
    virtual void StopProgram(Programs::IPO::StopReason reason) = 0;
    virtual void PauseProgram(Programs::IPO::StopReason reason) = 0;
    virtual void ReferenceAllJoints(bool withProgram) = 0;
    virtual void LoadProgramAndStartAsync(std::string const& file, Programs::IPO::StopReason reason) = 0;
    virtual void ResetVelocities() = 0;
    // The outputs to their error state (applyBrake: the brake applied too).
    virtual void ResetOutputsOnError(bool applyBrake) = 0;
    // A shutdown of the system, run off the cycle; the cycle only asks.
    virtual void RequestShutdown() = 0;
    // A text for every CRI client.
    virtual void MessageToClients(std::string const& text) = 0;
};

} // namespace Corvane
