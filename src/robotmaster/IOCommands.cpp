/*
 * Routes digital outputs, simulated inputs, global signals, gripper moves and the brake output
 * from their callers to the control cycle. A client's command is range-checked on its own thread,
 * packed into a CycleCommand and handed to the mailbox, and the outcome comes back as a
 * CommandResult. The matching Apply function writes m_State or the tool, and for a digital tool
 * keeps the gripper's target in step with its output channel. The resets and the brake call their
 * Apply function directly when already on the cycle. A reset writes the outputs first and then the
 * brake, so the brake has the last word on its channel.
 */
#include "robotmaster/IOCommands.h"

#include <cmath>
#include <cstddef>

#include "foundation/Log.h"
#include "robotmaster/CycleMailbox.h"
#include "robotmaster/MotorCommands.h"
#include "robotmaster/PlcIO.h"
#include "robotmaster/RobotConfig.h"

namespace Corvane {

using Programs::IPO;

namespace {

// A digital channel: an output or an input, 0 to 63.
bool IsChannel(int channel) { return channel >= 0 && channel <= 63; }

bool IsGlobalSignal(int number) { return number >= 0 && number < DataTypes::RobotState::GLOBAL_SIGNAL_COUNT; }

} // namespace

IOCommands::IOCommands(Parts parts)
    : m_State(parts.state), m_Kinematic(parts.kinematic), m_Interpreters(parts.interpreters), m_PlcIO(parts.plcIO),
      m_Config(parts.config), m_DOutReset(parts.dOutReset), m_DOutError(parts.dOutError), m_Motors(parts.motors),
      m_Mailbox(parts.mailbox), m_Simulation(parts.simulation)
{
}

bool IOCommands::ToolIsDigital() const { return m_Kinematic->tool.protocol == "digital"; }

// A paused interpreter is not STOPPED, so it holds the gripper back just as a running one does.
bool IOCommands::AllInterpolatorsStopped() const
{
    return m_Interpreters.main.GetRunState() == IPO::STOPPED && m_Interpreters.logic.GetRunState() == IPO::STOPPED &&
        m_Interpreters.moveTo.GetRunState() == IPO::STOPPED;
}

bool IOCommands::OutputHigh(int channel) const
{
    // The lambda writes into this local by reference, so the read relies on RunOnCycle returning
    // only after it has run. The channel indexes the outputs unchecked and has to be 0 to 63.
    bool high = false;
    m_Mailbox.RunOnCycle("OutputHigh", [this, channel, &high] { high = m_State.digitalOutputs[channel]; });
    return high;
}

// --- The clients' commands -----------------------------------------------------------------------

CommandResult IOCommands::SubmitForResult(CycleCommand const& command, char const* name)
{
    using Outcome = CycleCommand::Outcome;
    switch (m_Mailbox.SubmitForOutcome(command, name)) {
    case Outcome::Applied:
        return CommandResult::Done();
    case Outcome::WhileRunning:
        return CommandResult::Refused("can not move the gripper while a program or move runs");
    case Outcome::WhilePaused:
        return CommandResult::Refused("can not move the gripper while a program or move is paused");
    case Outcome::Pending:
        break;
    }
    return CommandResult::Busy(CycleMailbox::NOT_TAKEN);
}

CommandResult IOCommands::SetManualDOut(int channel, bool value)
{
    if (!IsChannel(channel)) {
        return CommandResult::InvalidParams("invalid DOut number");
    }
    return SubmitForResult({.op = CycleCommand::Op::ManualDOut, .channel = channel, .value = value}, "SetManualDOut");
}

CommandResult IOCommands::SetSimulatedDIn(int channel, bool value)
{
    if (!m_Simulation) {
        Log::addWarn("Tried to set digital input. This is only allowed in simulation mode.");
        return CommandResult::Refused("only allowed in simulation mode");
    }
    if (!IsChannel(channel)) {
        return CommandResult::InvalidParams("invalid DIn number");
    }
    // PlcIO is given the value before the command is submitted, so it has it even when the result
    // is Busy.
    m_PlcIO.SetSimulatedInput(channel, value);
    return SubmitForResult({.op = CycleCommand::Op::SimulatedDIn, .channel = channel, .value = value},
                           "SetSimulatedDIn");
}

CommandResult IOCommands::SetGlobalSignal(int number, bool value)
{
    if (!IsGlobalSignal(number)) {
        return CommandResult::InvalidParams("invalid GSig number");
    }
    return SubmitForResult({.op = CycleCommand::Op::GlobalSignal, .channel = number, .value = value},
                           "SetGlobalSignal");
}

CommandResult IOCommands::SetGripperPosition(float percent)
{
    if (!std::isfinite(percent)) {
        return CommandResult::InvalidParams("invalid gripper position");
    }
    // The cycle decides, as it applies the move: a program started or
    // paused after this call began still refuses it.
    return SubmitForResult({.op = CycleCommand::Op::GripperPosition, .values = {percent}}, "SetGripperPosition");
}

// --- The robot master's own ------------------------------------------------------------------------

// On the cycle (a safety reaction's reset, the delayed release) each is
// applied by a plain call.

void IOCommands::DOutResetOnError(bool applyBrake)
{
    if (m_Mailbox.OnCycle()) {
        ApplyDOutResetOnError(applyBrake);
        return;
    }
    m_Mailbox.Submit({.op = CycleCommand::Op::DOutResetOnError, .value = applyBrake}, "DOutResetOnError");
}

void IOCommands::DOutResetOnReset()
{
    if (m_Mailbox.OnCycle()) {
        ApplyDOutResetOnReset();
        return;
    }
    m_Mailbox.Submit({.op = CycleCommand::Op::DOutResetOnReset}, "DOutResetOnReset");
}

void IOCommands::SetBrake(bool release, bool now)
{
    if (m_Mailbox.OnCycle()) {
        ApplyBrake(release, now);
        return;
    }
    m_Mailbox.Submit({.op = CycleCommand::Op::Brake, .value = release, .now = now}, "SetBrake");
}

// --- The cycle's side ----------------------------------------------------------------------------------

void IOCommands::ApplyManualDOut(int channel, bool value)
{
    Tool& tool = m_Kinematic->tool;
    // Switching the gripper's own channel also sets the tool's target: 100 for high, 0 for low.
    // While a program or move runs or is paused the output below still switches, but the gripper
    // target stays.
    if (ToolIsDigital() && channel == tool.channelOpenClose && AllInterpolatorsStopped()) {
        tool.SetTargetValue(value ? 100.0F : 0.0F);
        tool.UpdateNoVel();
    }
    if (IsChannel(channel)) {
        m_State.digitalOutputs[channel] = value;
    }
}

void IOCommands::ApplySimulatedDIn(int channel, bool value)
{
    if (IsChannel(channel)) {
        m_State.digitalInputs[channel] = value;
    }
}

void IOCommands::ApplyGlobalSignal(int number, bool value)
{
    if (IsGlobalSignal(number)) {
        m_State.globalSignals[number] = value;
    }
}

// Running is tested before paused, so with one interpreter paused and another running the answer
// is WhileRunning. What is neither running nor stopped counts as paused, and both refusals leave
// the tool untouched.
CycleCommand::Outcome IOCommands::ApplyGripperPosition(float percent)
{
    if (m_Interpreters.main.IsRunning() || m_Interpreters.logic.IsRunning() || m_Interpreters.moveTo.IsRunning()) {
        return CycleCommand::Outcome::WhileRunning;
    }
    if (!AllInterpolatorsStopped()) {
        return CycleCommand::Outcome::WhilePaused;
    }
    m_Kinematic->tool.SetTargetValue(percent);
    m_Kinematic->tool.UpdateNoVel();
    return CycleCommand::Outcome::Applied;
}

void IOCommands::ApplyDOutTargets(DOutTargets const& targets)
{
    Tool& tool = m_Kinematic->tool;
    bool const gripperFollows = ToolIsDigital() && AllInterpolatorsStopped();
    for (int j = 0; j < 64; ++j) {
        // Each target is used by itself, so a relaxed load is enough. A NoChange entry leaves both
        // its output and the gripper alone.
        DOutTargetState const target = targets[static_cast<std::size_t>(j)].load(std::memory_order_relaxed);
        if (target == DOutTargetState::NoChange) {
            continue;
        }
        bool const high = target == DOutTargetState::True;
        m_State.digitalOutputs[j] = high;
        if (gripperFollows && j == tool.channelOpenClose) {
            tool.SetTargetValue(high ? 100.0F : 0.0F);
            tool.UpdateNoVel();
        }
    }
}

void IOCommands::ApplyDOutResetOnError(bool applyBrake)
{
    // The targets go first: if the brake's channel has the target True, the output goes high here
    // and ApplyBrake pulls it low again. The other order would leave the brake released.
    ApplyDOutTargets(m_DOutError);
    if (applyBrake) {
        ApplyBrake(false, false);
    }
}

void IOCommands::ApplyDOutResetOnReset()
{
    ApplyDOutTargets(m_DOutReset);
    ApplyBrake(false, false);
}

// A brake channel outside 0 to 63 means no brake output, and a request then ends here without a
// log line.
void IOCommands::ApplyBrake(bool release, bool now)
{
    int const brakeDOut = m_Config.brakeDOut;
    if (!IsChannel(brakeDOut)) {
        return;
    }
    bool const high = m_State.digitalOutputs[brakeDOut];
    Tool& tool = m_Kinematic->tool;
    bool const brakeIsGripper = ToolIsDigital() && tool.channelOpenClose == brakeDOut;
    if (!release) {
        // A release still waiting out its delay is cancelled first, otherwise it would open the
        // brake again after this call has applied it.
        m_Motors.CancelDelayedBrakeRelease();
        MotorCommands::LogBrake(high, "Enabling brake", "Brake is already enabled");
        if (brakeIsGripper && AllInterpolatorsStopped()) {
            tool.SetTargetValue(0.0F);
            tool.UpdateNoVel();
        }
        m_State.digitalOutputs[brakeDOut] = false;
    } else if (now) {
        MotorCommands::LogBrake(!high, "Releasing brake", "Brake is already released");
        if (brakeIsGripper) {
            // The outcome is not looked at: while an interpreter runs or is paused the gripper
            // stays, yet the output below goes high.
            ApplyGripperPosition(100.0F);
        }
        m_State.digitalOutputs[brakeDOut] = true;
    } else {
        MotorCommands::LogBrake(!high, "Releasing brake (delayed)", "Brake is already released (delayed)");
        // Only asks for the release; the output keeps its level for now, and applying the brake
        // before the delay has passed cancels the request.
        m_Motors.RequestDelayedBrakeRelease();
    }
}

} // namespace Corvane
