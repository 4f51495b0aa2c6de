// The robot master's side of program control (m_Parts->m_Programs): what a start is
// refused for, the messages, the cycle and the velocities; and the
// interpreters' error event.
#include "robotmaster/RobotParts.h"

#include "foundation/Log.h"
#include "robotmaster/RobotMasterInternal.h"

namespace Corvane {

using Programs::IPO;

using namespace RobotMasterInternal;

// --- ProgramControlHost -------------------------------------------------------------------------

ProgramControl::StartChecks RobotMaster::ProgramControlHost::CheckStart()
{
    RobotMaster& master = m_Master;
    ProgramControl::StartChecks checks;
    Hardware::HardwareProtocol* const protocol = master.m_Parts->m_Protocol.get();
    if (protocol->GetConnectionStatus()) {
        checks.referenced = protocol->m_ReferencingMandatory ? protocol->IsReferenced() : true;
        // The cycle judges its own error text; it copies nothing (a copy
        // may allocate). The text of a refusal is the one published last.
        bool allowed = false;
        master.m_Parts->m_Mailbox.RunOnCycle("StartProgram", [&master, &allowed] { allowed = AllowsMotion(master.m_Parts->m_State.errorText); });
        checks.enabled = master.m_Parts->m_DebugMode || allowed;
        if (!checks.enabled) {
            DataTypes::RobotState published;
            master.UpdateRobotState(published);
            checks.errorText = published.errorText;
        }
    }
    int const brakeDOut = master.m_Parts->m_CycleConfig.Latest().brakeDOut;
    checks.brakeApplied = IsChannel(brakeDOut) && !master.m_Parts->m_IO.OutputHigh(brakeDOut);
    checks.referencing = master.m_Parts->m_Referencing.ReferenceAllActive() || protocol->IsReferencing();
    checks.commandRunning = master.m_Parts->m_Commands.IsChangingSetPoints();
    return checks;
}

void RobotMaster::ProgramControlHost::ToDisplayAndClients(std::string_view text)
{
    m_Master.m_Parts->m_Services.messages->ToDisplayAndClients(text);
}

void RobotMaster::ProgramControlHost::ResetVelocities() { m_Master.m_Parts->m_MotorCommands.ResetVelocities(); }

void RobotMaster::ProgramControlHost::StoreProgramVelocities()
{
    m_Master.m_Parts->m_Mailbox.Submit({.op = CycleCommand::Op::StoreProgramVelocities}, "StoreProgramVelocities");
}

void RobotMaster::ProgramControlHost::RestoreProgramVelocities()
{
    m_Master.m_Parts->m_Mailbox.Submit({.op = CycleCommand::Op::RestoreProgramVelocities}, "RestoreProgramVelocities");
}

// --- The interpreters' error event ---------------------------------------------------------------

void RobotMaster::IPOError(IPO*, bool resetOutputs)
{
    if (!resetOutputs) {
        return;
    }
    // Called on the cycle: a line that builds no string.
    Log::instance().addInternal(Logging::INFO, "RobotMaster: Resetting DOuts on error (IPOError)");
    // The interpreter calls this with its step mutex held: the outputs are
    // reset by the next cycle.
    m_Parts->m_Inbox.RequestOutputsErrorState();
}

} // namespace Corvane
