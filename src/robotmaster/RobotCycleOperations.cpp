/*
 * Forwards each operation to the part that carries it out and keeps no state beyond the references
 * in m_Parts. Results travel back as the part's return value or, for an asynchronous program
 * start, through the done callback that is handed on. A shutdown is only requested here and runs
 * elsewhere. BrakeApplied alone works out its answer, from the configured channel and the state of
 * that output.
 */
#include "robotmaster/RobotCycleOperations.h"

#include <utility>

#include "robotmaster/CycleConfig.h"
#include "robotmaster/CycleMailbox.h"
#include "robotmaster/IOCommands.h"
#include "robotmaster/MotorCommands.h"
#include "robotmaster/OperatorMessageRoute.h"
#include "robotmaster/ProgramControl.h"
#include "robotmaster/Referencing.h"

namespace Corvane {

using Programs::IPO;

RobotCycleOperations::RobotCycleOperations(Parts const& parts) : m_Parts(parts) {}

void RobotCycleOperations::Reset() { m_Parts.motors.Reset(); }

void RobotCycleOperations::EnableMotors(bool on) { m_Parts.motors.EnableMotors(on); }

void RobotCycleOperations::StartProgram() { m_Parts.programs.StartProgram(); }

void RobotCycleOperations::StopProgram(IPO::StopReason reason) { m_Parts.programs.StopProgram(reason); }

void RobotCycleOperations::PauseProgram(IPO::StopReason reason) { m_Parts.programs.PauseProgram(reason); }

void RobotCycleOperations::ReferenceAllJoints(bool withProgram)
{
    m_Parts.referencing.ReferenceAllJoints(withProgram);
}

void RobotCycleOperations::LoadProgramAndStartAsync(std::string const& file, IPO::StopReason reason,
                                                    std::function<void(bool started)> done)
{
    m_Parts.programs.LoadProgramAndStartAsync(file, reason, std::move(done));
}

void RobotCycleOperations::ResetVelocities() { m_Parts.motors.ResetVelocities(); }

void RobotCycleOperations::ResetOutputsOnError(bool applyBrake)
{
    m_Parts.io.DOutResetOnError(applyBrake);
}

void RobotCycleOperations::RequestShutdown()
{
    // The shutdown waits for the cycle's reset, so it runs on the shutdown
    // worker, which the cycle only wakes.
    m_Parts.shutdown.Request(true);
}

void RobotCycleOperations::MessageToClients(std::string const& text)
{
    m_Parts.services.messages->ToClients(text);
}

bool RobotCycleOperations::SubmitCommand(HardwareCommandQueue::Command command)
{
    return m_Parts.motors.Submit(std::move(command));
}

void RobotCycleOperations::RunOnCycle(char const* name, void (*call)(void*), void* argument)
{
    m_Parts.mailbox.RunOnCycle(name, call, argument);
}

bool RobotCycleOperations::BrakeApplied()
{
    // The configuration has two ways in: Cycle() for a caller on the cycle, Latest() for any other
    // thread.
    int const brake = m_Parts.mailbox.OnCycle() ? m_Parts.config.Cycle().brakeDOut : m_Parts.config.Latest().brakeDOut;
    // The brake counts as applied while its output is low. A channel of -1 or one from 64 up gives
    // false before the output is looked at, so false can also mean that no brake is configured.
    return brake >= 0 && brake < 64 && !m_Parts.io.OutputHigh(brake);
}

} // namespace Corvane
