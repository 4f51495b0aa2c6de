#pragma once

#include <functional>
#include <string>

#include "hardware/ShutdownRequestWorker.h"
#include "motion/IPO.h"
#include "robotmaster/CycleOperations.h"
#include "robotmaster/HardwareCommandQueue.h"
#include "robotmaster/RobotMasterServices.h"

namespace Corvane {

class CycleConfig;
class CycleMailbox;
class IOCommands;
class MotorCommands;
class ProgramControl;
class Referencing;

// The operations the cycle's components (PlcIO, SafetyInputs, Referencing)
// start, carried out by the parts they belong to: the motor commands (reset,
// enable, velocities, hardware commands), the program control (start, stop,
// pause, load and start), the referencing (reference all), the I/O commands
// (outputs to their error state, the brake output), the shutdown worker and
// the operator messages. Each call runs on its caller's thread, as
// CycleOperations says.
class RobotCycleOperations final : public CycleOperations {
public:
    // The parts need not be built yet: only references are kept.
    struct Parts {
        MotorCommands& motors;
        ProgramControl& programs;
        Referencing& referencing;
        IOCommands& io;
        Hardware::ShutdownRequestWorker& shutdown;
        // Its messages route, read when a message goes out.
        RobotMasterServices const& services;
        CycleMailbox& mailbox;
        CycleConfig const& config;
    };

    explicit RobotCycleOperations(Parts const& parts);

    void Reset() override;
    void EnableMotors(bool on) override;
    void StartProgram() override;
    void StopProgram(Programs::IPO::StopReason reason) override;
    void PauseProgram(Programs::IPO::StopReason reason) override;
    void ReferenceAllJoints(bool withProgram) override;
    void LoadProgramAndStartAsync(std::string const& file, Programs::IPO::StopReason reason,
                                  std::function<void(bool started)> done) override;
    void ResetVelocities() override;
    void ResetOutputsOnError(bool applyBrake) override;
    void RequestShutdown() override;
    void MessageToClients(std::string const& text) override;
    bool SubmitCommand(HardwareCommandQueue::Command command) override;
    void RunOnCycle(char const* name, void (*call)(void*), void* argument) override;
    bool BrakeApplied() override;

private:
    Parts const m_Parts;
};

} // namespace Corvane
