// The robot master as the host of its per-cycle behaviours: the operations
// the PLC I/O, the safety steps and the referencing start.

#include "foundation/Log.h"
#include "robotmaster/RobotMaster.h"

namespace Corvane {

using Programs::IPO;

// --- Operations of the PLC I/O, the safety steps and the referencing -------------------------

void RobotMaster::CycleOperationsHost::Reset() { m_Master.m_MotorCommands.Reset(); }

void RobotMaster::CycleOperationsHost::EnableMotors(bool on) { m_Master.m_MotorCommands.EnableMotors(on); }

void RobotMaster::CycleOperationsHost::StartProgram() { m_Master.m_Programs.StartProgram(); }

void RobotMaster::CycleOperationsHost::StopProgram(IPO::StopReason reason) { m_Master.m_Programs.StopProgram(reason); }

void RobotMaster::CycleOperationsHost::PauseProgram(IPO::StopReason reason)
{
    m_Master.m_Programs.PauseProgram(reason);
}

void RobotMaster::CycleOperationsHost::ReferenceAllJoints(bool withProgram)
{
    m_Master.m_Referencing.ReferenceAllJoints(withProgram);
}

void RobotMaster::CycleOperationsHost::LoadProgramAndStartAsync(std::string const& file, IPO::StopReason reason,
                                                                std::function<void(bool started)> done)
{
    m_Master.m_Programs.LoadProgramAndStartAsync(file, reason, std::move(done));
}

void RobotMaster::CycleOperationsHost::ResetVelocities() { m_Master.m_MotorCommands.ResetVelocities(); }

void RobotMaster::CycleOperationsHost::ResetOutputsOnError(bool applyBrake)
{
    m_Master.m_IO.DOutResetOnError(applyBrake);
}

void RobotMaster::CycleOperationsHost::RequestShutdown()
{
    // The shutdown waits for the cycle's reset, so it runs on the shutdown
    // worker, which the cycle only wakes.
    m_Master.m_ShutdownWorker.Request(true);
}

void RobotMaster::CycleOperationsHost::MessageToClients(std::string const& text)
{
    m_Master.m_Services.messages->ToClients(text);
}

bool RobotMaster::CycleOperationsHost::SubmitCommand(HardwareCommandQueue::Command command)
{
    return m_Master.m_MotorCommands.Submit(std::move(command));
}

void RobotMaster::CycleOperationsHost::RunOnCycle(char const* name, void (*call)(void*), void* argument)
{
    m_Master.m_Mailbox.RunOnCycle(name, call, argument);
}

bool RobotMaster::CycleOperationsHost::BrakeApplied()
{
    int const brake = m_Master.OnCycle() ? m_Master.m_CycleConfig.Cycle().brakeDOut : m_Master.m_CycleConfig.Latest().brakeDOut;
    return brake >= 0 && brake < 64 && !m_Master.m_IO.OutputHigh(brake);
}

} // namespace Corvane
