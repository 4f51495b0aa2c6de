// The robot master as the host of its per-cycle behaviours: the operations
// referencing starts and the PLC interface.


#include "foundation/Log.h"
#include "robotmaster/RobotMaster.h"

namespace Corvane {

using Programs::IPO;

// --- Referencing ---------------------------------------------------------------------------------

void RobotMaster::ReferencingOperations::Reset() { m_Master.Reset(); }

void RobotMaster::ReferencingOperations::EnableMotors(bool on) { m_Master.EnableMotors(on); }

void RobotMaster::ReferencingOperations::StopProgram(IPO::StopReason reason) { m_Master.StopProgram(reason); }

void RobotMaster::ReferencingOperations::LoadProgramAndStartAsync(std::string const& file, IPO::StopReason reason,
                                                                  std::function<void(bool started)> done)
{
    m_Master.LoadProgramAndStartAsync(file, reason, std::move(done));
}

bool RobotMaster::ReferencingOperations::SubmitCommand(HardwareCommandQueue::Command command)
{
    return m_Master.SubmitCommand(std::move(command));
}

void RobotMaster::ReferencingOperations::RunOnCycle(char const* name, void (*call)(void*), void* argument)
{
    m_Master.RunOnCycle(name, [call, argument] { call(argument); });
}

bool RobotMaster::ReferencingOperations::BrakeApplied()
{
    int const brake = m_Master.OnCycle() ? m_Master.m_Config.brakeDOut : m_Master.m_ConfigMailbox.Latest().brakeDOut;
    return brake >= 0 && brake < 64 && !m_Master.OutputHigh(brake);
}

// --- PLC interface -------------------------------------------------------------------------------

bool RobotMaster::PLCHost::MainRunning() { return m_Master.m_MainIPO.IsRunning(); }

int RobotMaster::PLCHost::MainRunState() { return m_Master.m_MainIPO.GetRunState(); }

bool RobotMaster::PLCHost::MotorsEnabled() { return m_Master.m_Protocol->IsMotorsEnabled(); }

bool RobotMaster::PLCHost::IsReferenced() { return m_Master.m_Protocol->IsReferenced(); }

bool RobotMaster::PLCHost::ReferencingMandatory() { return m_Master.m_Protocol->m_ReferencingMandatory; }

bool RobotMaster::PLCHost::RefAllActive() { return m_Master.m_Referencing.ReferenceAllActive(); }

void RobotMaster::PLCHost::ProgramErrorState()
{
    m_Master.m_MainIPO.ErrorState(IPO::PLC, false, "");
    m_Master.ResetVelocities();
}

void RobotMaster::PLCHost::Reset() { m_Master.Reset(); }

void RobotMaster::PLCHost::EnableMotors(bool on) { m_Master.EnableMotors(on); }

void RobotMaster::PLCHost::StartProgram() { m_Master.StartProgram(); }

void RobotMaster::PLCHost::StopProgram() { m_Master.StopProgram(IPO::PLC); }

void RobotMaster::PLCHost::PauseProgram() { m_Master.PauseProgram(IPO::PLC); }

void RobotMaster::PLCHost::ReferenceAllJoints(bool withProgram) { m_Master.ReferenceAllJoints(withProgram); }

void RobotMaster::PLCHost::ShutdownSystem()
{
    // Asked for on the cycle; the shutdown waits for the cycle's reset, so it
    // runs on the shutdown worker, which the cycle only wakes.
    m_Master.m_ShutdownWorker.Request(true);
}

void RobotMaster::PLCHost::LoadProgramAndStartAsync(std::string const& file)
{
    m_Master.LoadProgramAndStartAsync(file, IPO::PLC);
}

void RobotMaster::PLCHost::ServerMessage(std::string const& text) { m_Master.m_Services.messages->ToClients(text); }

} // namespace Corvane
