/*
 * Gathers what a program start can be refused for and passes the program control's messages and
 * velocity requests on to the parts of the robot that carry them out. CheckStart runs on the
 * caller's thread and goes to the control cycle for one answer, the verdict on the working error
 * text. The velocities are reset directly through the motor commands, while keeping and giving
 * them back travels through the cycle's mailbox.
 */
#include "robotmaster/ProgramControlHost.h"

#include "robotmaster/CycleConfig.h"
#include "robotmaster/CycleMailbox.h"
#include "robotmaster/HardwareCommandQueue.h"
#include "robotmaster/IOCommands.h"
#include "robotmaster/MotorCommands.h"
#include "robotmaster/OperatorMessageRoute.h"
#include "robotmaster/PublishedRobotState.h"
#include "robotmaster/Referencing.h"
#include "robotmaster/RobotMasterInternal.h"

namespace Corvane {

using namespace RobotMasterInternal;

ProgramControlHost::ProgramControlHost(Parts const& parts) : m_Parts(parts) {}

ProgramControl::StartChecks ProgramControlHost::CheckStart()
{
    ProgramControl::StartChecks checks;
    Hardware::HardwareProtocol* const protocol = m_Parts.protocol.get();
    // Without a connection the defaults stand, enabled and referenced both true, so neither of
    // these two can refuse a start.
    if (protocol->GetConnectionStatus()) {
        checks.referenced = protocol->m_ReferencingMandatory ? protocol->IsReferenced() : true;
        // The cycle judges its own error text; it copies nothing (a copy
        // may allocate). The text of a refusal is the one published last.
        bool allowed = false;
        DataTypes::RobotState const& state = m_Parts.state;
        // allowed stays false unless the cycle sets it, so a verdict that was never reached counts
        // as not enabled outside debug mode.
        m_Parts.mailbox.RunOnCycle("StartProgram", [&state, &allowed] { allowed = AllowsMotion(state.errorText); });
        checks.enabled = m_Parts.debugMode || allowed;
        if (!checks.enabled) {
            DataTypes::RobotState published;
            m_Parts.published.Read(published);
            checks.errorText = published.errorText;
        }
    }
    int const brakeDOut = m_Parts.config.Latest().brakeDOut;
    // A low output means the brake is applied; with no valid brake channel configured the brake
    // never counts as applied.
    checks.brakeApplied = IsChannel(brakeDOut) && !m_Parts.io.OutputHigh(brakeDOut);
    checks.referencing = m_Parts.referencing.ReferenceAllActive() || protocol->IsReferencing();
    checks.commandRunning = m_Parts.commands.IsChangingSetPoints();
    return checks;
}

void ProgramControlHost::ToDisplayAndClients(std::string_view text)
{
    m_Parts.services.messages->ToDisplayAndClients(text);
}

void ProgramControlHost::ResetVelocities() { m_Parts.motors.ResetVelocities(); }

void ProgramControlHost::StoreProgramVelocities()
{
    m_Parts.mailbox.Submit({.op = CycleCommand::Op::StoreProgramVelocities}, "StoreProgramVelocities");
}

void ProgramControlHost::RestoreProgramVelocities()
{
    m_Parts.mailbox.Submit({.op = CycleCommand::Op::RestoreProgramVelocities}, "RestoreProgramVelocities");
}

} // namespace Corvane
