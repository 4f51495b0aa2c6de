// The robot master as the host of its per-cycle behaviours: the
// reference-all sequence, referencing with a program, and the operations the
// PLC I/O and the safety steps start.


#include "foundation/Log.h"
#include "hardware/ModuleView.h"
#include "robotmaster/RobotMaster.h"

namespace Corvane {

using Programs::IPO;

// --- Reference-all sequence --------------------------------------------------------------------

bool RobotMaster::ReferenceAllHost::BrakeApplied()
{
    int const brake = m_Master.m_Config.brakeDOut;
    return brake >= 0 && brake < 64 && !m_Master.OutputHigh(brake);
}

bool RobotMaster::ReferenceAllHost::CommandRunning()
{
    // A referencing handed over counts as running before it is submitted.
    return m_Master.m_RefAllJointHandedOver.load() >= 0 || m_Master.m_Commands.IsBusy();
}

// The axes as the protocol's snapshot of its lists holds them, without a
// lock of the lists (a protocol without a snapshot fills the view itself).
int RobotMaster::ReferenceAllHost::AxisCount()
{
    Hardware::ModuleView view;
    m_Master.m_Protocol->TakeModuleView(view);
    return static_cast<int>(view.AxisCount());
}

std::uint32_t RobotMaster::ReferenceAllHost::AxisErrorCode(int axis)
{
    Hardware::ModuleView view;
    m_Master.m_Protocol->TakeModuleView(view);
    auto const i = static_cast<std::size_t>(axis);
    if (i < view.AxisCount() && i < Hardware::ModuleView::AXIS_CAPACITY) {
        return view.Axis(i).m_ErrorCode.load();
    }
    return m_Master.m_Protocol->GetAxis(static_cast<unsigned>(axis))->m_ErrorCode.load();
}

void RobotMaster::ReferenceAllHost::ReferenceJoint(int axis)
{
    // Called on the cycle: the command (its name, its steps) is built and
    // submitted where the cycle's hand-overs are served.
    m_Master.m_RefAllJointHandedOver.store(axis);
}

bool RobotMaster::ReferenceAllHost::RunProgramAfterRefAll() { return m_Master.m_RunProgramAfterRefAll; }

void RobotMaster::ReferenceAllHost::StartReferencingProgram()
{
    // Called on the cycle: the start runs where the cycle's hand-overs are served.
    m_Master.m_ReferencingWithProgram.RequestStartWhileReferencing();
}

// --- Referencing with a program ------------------------------------------------------------------

std::uint32_t RobotMaster::ReferencingHost::CombinedErrorCode()
{
    return ReferencingWithProgram::CombinedErrorCode(*m_Master.m_Protocol);
}

bool RobotMaster::ReferencingHost::AreMotorsEnabled() { return m_Master.m_Protocol->IsMotorsEnabled(); }

bool RobotMaster::ReferencingHost::IsReferencing() { return m_Master.m_Protocol->IsReferencing(); }

bool RobotMaster::ReferencingHost::IsReferenced() { return m_Master.m_Protocol->IsReferenced(); }

std::string RobotMaster::ReferencingHost::PublishedErrorText()
{
    return m_Master.m_PublishedState.ErrorText();
}

void RobotMaster::ReferencingHost::Reset() { m_Master.Reset(); }

void RobotMaster::ReferencingHost::EnableMotors(bool on) { m_Master.EnableMotors(on); }

void RobotMaster::ReferencingHost::ReferenceAllJoints(bool withProgram) { m_Master.ReferenceAllJoints(withProgram); }

void RobotMaster::ReferencingHost::LoadProgramAndStartAsync(std::string const& file, IPO::StopReason reason,
                                                            std::function<void(bool started)> done)
{
    m_Master.LoadProgramAndStartAsync(file, reason, std::move(done));
}

bool RobotMaster::ReferencingHost::MainRunning() { return m_Master.m_MainIPO.IsRunning(); }

IPO::ReplayMode RobotMaster::ReferencingHost::MainReplayMode() { return m_Master.m_MainIPO.GetReplayMode(); }

void RobotMaster::ReferencingHost::SetMainReplayMode(IPO::ReplayMode mode) { m_Master.m_MainIPO.SetReplayMode(mode); }

IPO::StopReason RobotMaster::ReferencingHost::MainLastStopReason() { return m_Master.m_MainIPO.GetLastStopReason(); }

bool RobotMaster::ReferencingHost::MainProgramLoaded() { return m_Master.m_MainIPO.IsProgramLoaded(); }

std::string RobotMaster::ReferencingHost::MainProgramFile() { return m_Master.m_MainIPO.getMainProgramFile(); }

void RobotMaster::ReferencingHost::StopMain(IPO::StopReason reason) { m_Master.m_MainIPO.Stop(reason, ""); }

void RobotMaster::ReferencingHost::DeleteMainPrograms() { m_Master.m_MainIPO.DeleteAll(); }

void RobotMaster::ReferencingHost::LoadMainProgramAsync(std::string const& file)
{
    m_Master.m_MainIPO.LoadProgramAsync(file, false);
}

bool RobotMaster::ReferencingHost::MoveToRunning() { return m_Master.m_MoveToIPO.IsRunning(); }

void RobotMaster::ReferencingHost::StopMoveTo(IPO::StopReason reason) { m_Master.m_MoveToIPO.Stop(reason, ""); }

void RobotMaster::ReferencingHost::SendErrorMessage(std::string const& text)
{
    m_Master.m_Services.sendErrorMessage(text);
}

// --- Operations of the PLC I/O and the safety steps ------------------------------------------------

void RobotMaster::CycleOperationsHost::Reset() { m_Master.Reset(); }

void RobotMaster::CycleOperationsHost::EnableMotors(bool on) { m_Master.EnableMotors(on); }

void RobotMaster::CycleOperationsHost::StartProgram() { m_Master.StartProgram(); }

void RobotMaster::CycleOperationsHost::StopProgram(IPO::StopReason reason) { m_Master.StopProgram(reason); }

void RobotMaster::CycleOperationsHost::PauseProgram(IPO::StopReason reason) { m_Master.PauseProgram(reason); }

void RobotMaster::CycleOperationsHost::ReferenceAllJoints(bool withProgram)
{
    m_Master.ReferenceAllJoints(withProgram);
}

void RobotMaster::CycleOperationsHost::LoadProgramAndStartAsync(std::string const& file, IPO::StopReason reason)
{
    m_Master.LoadProgramAndStartAsync(file, reason);
}

void RobotMaster::CycleOperationsHost::ResetVelocities() { m_Master.ResetVelocities(); }

void RobotMaster::CycleOperationsHost::ResetOutputsOnError(bool applyBrake) { m_Master.DOutResetOnError(applyBrake); }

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

} // namespace Corvane
