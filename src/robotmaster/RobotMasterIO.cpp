// Digital outputs and inputs, global signals and the gripper position, and the
// output states applied on an error or a reset.
#include "robotmaster/RobotMaster.h"

#include <algorithm>
#include <cmath>

#include "foundation/Log.h"
#include "robotmaster/RobotMasterInternal.h"

namespace Corvane {

using Programs::IPO;
using namespace std::chrono_literals;

using namespace RobotMasterInternal;

// --- Outputs, inputs, signals, gripper -----------------------------------------------------------------

bool RobotMaster::ToolIsDigital() const { return m_Kinematic->tool.protocol == "digital"; }

// Reads the output on the cycle, so the value is not taken in the middle of one. The channel is
// used as an index unchecked: callers pass 0 to 63, as BrakeApplied makes sure before it asks. The
// answer stays false if the call is not run.
bool RobotMaster::OutputHigh(int channel) const
{
    bool high = false;
    RunOnCycle("OutputHigh", [this, channel, &high] { high = m_State.digitalOutputs[channel]; });
    return high;
}

// Stricter than asking whether none runs: a paused interpreter is not running, yet not stopped
// either, and makes this false.
bool RobotMaster::AllInterpolatorsStopped() const
{
    return m_MainIPO.GetRunState() == IPO::STOPPED && m_LogicIPO.GetRunState() == IPO::STOPPED &&
        m_MoveToIPO.GetRunState() == IPO::STOPPED;
}

// Submits a command and turns what the cycle decided into the client's answer. The command carries
// a pointer to a local variable, which is valid only until this method returns.
CommandResult RobotMaster::SubmitForResult(CycleCommand command, char const* name)
{
    using Outcome = CycleCommand::Outcome;
    // Written by whoever applies the command, before it counts as applied;
    // untouched when the command was not taken.
    std::atomic<Outcome> outcome{Outcome::Pending};
    command.outcome = &outcome;
    bool const taken = Submit(command, name);
    // A command that was not taken is treated as Pending without reading the outcome, and ends in
    // the Busy answer below.
    switch (taken ? outcome.load(std::memory_order_acquire) : Outcome::Pending) {
    case Outcome::Applied:
        return CommandResult::Done();
    case Outcome::WhileRunning:
        return CommandResult::Refused("can not move the gripper while a program or move runs");
    case Outcome::WhilePaused:
        return CommandResult::Refused("can not move the gripper while a program or move is paused");
    case Outcome::Pending:
        break;
    }
    // Its mailbox was full, or the cycle did not end a cycle in time (logged
    // by the mailbox).
    return CommandResult::Busy("the control cycle takes no more commands now");
}

CommandResult RobotMaster::SetManualDOut(int channel, bool value)
{
    if (!IsChannel(channel)) {
        return CommandResult::InvalidParams("invalid DOut number");
    }
    return SubmitForResult({.op = CycleCommand::Op::ManualDOut, .channel = channel, .value = value}, "SetManualDOut");
}

// Writes the output and, for a digital tool, lets the gripper follow its open/close channel: true
// sets the target to 100, false to 0. While an interpreter runs or is paused, the gripper target
// is left alone but the output is still written.
void RobotMaster::ApplyManualDOut(int channel, bool value)
{
    Tool& tool = m_Kinematic->tool;
    if (ToolIsDigital() && channel == tool.channelOpenClose && AllInterpolatorsStopped()) {
        tool.SetTargetValue(value ? 100.0F : 0.0F);
        tool.UpdateNoVel();
    }
    // Checked again because this method indexes the array itself, whatever its caller has checked.
    if (IsChannel(channel)) {
        m_State.digitalOutputs[channel] = value;
    }
}

CommandResult RobotMaster::SetSimulatedDIn(int channel, bool value)
{
    // Comes before the channel check, so outside simulation even an invalid channel gets the
    // simulation refusal.
    if (!m_Simulation) {
        Log::addWarn("Tried to set digital input. This is only allowed in simulation mode.");
        return CommandResult::Refused("only allowed in simulation mode");
    }
    if (!IsChannel(channel)) {
        return CommandResult::InvalidParams("invalid DIn number");
    }
    // Set on the caller's thread before the command is submitted; a Busy answer therefore concerns
    // only the cycle's command.
    m_PlcIO.SetSimulatedInput(channel, value);
    return SubmitForResult({.op = CycleCommand::Op::SimulatedDIn, .channel = channel, .value = value},
                           "SetSimulatedDIn");
}

CommandResult RobotMaster::SetGlobalSignal(int number, bool value)
{
    // Global signals have their own count, so IsChannel, which is for inputs and outputs, does not
    // fit here.
    if (number < 0 || number >= DataTypes::RobotState::GLOBAL_SIGNAL_COUNT) {
        return CommandResult::InvalidParams("invalid GSig number");
    }
    return SubmitForResult({.op = CycleCommand::Op::GlobalSignal, .channel = number, .value = value},
                           "SetGlobalSignal");
}

CommandResult RobotMaster::SetGripperPosition(float percent)
{
    if (!std::isfinite(percent)) {
        return CommandResult::InvalidParams("invalid gripper position");
    }
    // The cycle decides, as it applies the move: a program started or
    // paused after this call began still refuses it.
    return SubmitForResult({.op = CycleCommand::Op::GripperPosition, .values = {percent}}, "SetGripperPosition");
}

// Sets the gripper target only when all three interpreters are stopped. The order of the checks
// gives the reason: once none is running, one that is still not stopped must be paused. With the
// main program stopped and the logic program paused, the answer is WhilePaused.
CycleCommand::Outcome RobotMaster::ApplyGripperPosition(float percent)
{
    if (m_MainIPO.IsRunning() || m_LogicIPO.IsRunning() || m_MoveToIPO.IsRunning()) {
        return CycleCommand::Outcome::WhileRunning;
    }
    if (!AllInterpolatorsStopped()) {
        return CycleCommand::Outcome::WhilePaused;
    }
    m_Kinematic->tool.SetTargetValue(percent);
    m_Kinematic->tool.UpdateNoVel();
    return CycleCommand::Outcome::Applied;
}

void RobotMaster::ApplyDOutTargets(DOutTargets const& targets)
{
    Tool& tool = m_Kinematic->tool;
    // Decided once, so all targets of this pass are treated alike.
    bool const gripperFollows = ToolIsDigital() && AllInterpolatorsStopped();
    for (int j = 0; j < 64; ++j) {
        DOutTargetState const target = targets[static_cast<std::size_t>(j)].load(std::memory_order_relaxed);
        // NoChange keeps the output as it is, unlike a target of false, which switches it off.
        if (target == DOutTargetState::NoChange) {
            continue;
        }
        bool const high = target == DOutTargetState::True;
        m_State.digitalOutputs[j] = high;
        // For example, with the gripper on channel 5, a True target there sets output 5 high and
        // the gripper target to 100.
        if (gripperFollows && j == tool.channelOpenClose) {
            tool.SetTargetValue(high ? 100.0F : 0.0F);
            tool.UpdateNoVel();
        }
    }
}

void RobotMaster::DOutResetOnError(bool applyBrake)
{
    // Only submitted here, with the brake choice in the command's value; whether it was taken is
    // not reported to the caller.
    Submit({.op = CycleCommand::Op::DOutResetOnError, .value = applyBrake}, "DOutResetOnError");
}

void RobotMaster::DOutResetOnReset()
{
    Submit({.op = CycleCommand::Op::DOutResetOnReset}, "DOutResetOnReset");
}

} // namespace Corvane
