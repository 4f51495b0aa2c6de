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

bool RobotMaster::OutputHigh(int channel) const
{
    bool high = false;
    RunOnCycle("OutputHigh", [this, channel, &high] { high = m_State.digitalOutputs[channel]; });
    return high;
}

bool RobotMaster::AllInterpolatorsStopped() const
{
    return m_MainIPO.GetRunState() == IPO::STOPPED && m_LogicIPO.GetRunState() == IPO::STOPPED &&
        m_MoveToIPO.GetRunState() == IPO::STOPPED;
}

namespace {

// A command the cycle did not take: its mailbox was full, or it did not end
// a cycle in time (logged by the mailbox).
CommandResult NotTaken() { return CommandResult::Busy("the control cycle takes no more commands now"); }

} // namespace

CommandResult RobotMaster::SetManualDOut(int channel, bool value)
{
    if (!IsChannel(channel)) {
        return CommandResult::InvalidParams("invalid DOut number");
    }
    if (!Submit({.op = CycleCommand::Op::ManualDOut, .channel = channel, .value = value}, "SetManualDOut")) {
        return NotTaken();
    }
    return CommandResult::Done();
}

void RobotMaster::ApplyManualDOut(int channel, bool value)
{
    Tool& tool = m_Kinematic->tool;
    if (ToolIsDigital() && channel == tool.channelOpenClose && AllInterpolatorsStopped()) {
        tool.SetTargetValue(value ? 100.0F : 0.0F);
        tool.UpdateNoVel();
    }
    if (IsChannel(channel)) {
        m_State.digitalOutputs[channel] = value;
    }
}

CommandResult RobotMaster::SetSimulatedDIn(int channel, bool value)
{
    if (!m_Simulation) {
        Log::addWarn("Tried to set digital input. This is only allowed in simulation mode.");
        return CommandResult::Refused("only allowed in simulation mode");
    }
    if (!IsChannel(channel)) {
        return CommandResult::InvalidParams("invalid DIn number");
    }
    m_SimulatedDIn[static_cast<std::size_t>(channel)].store(value);
    if (!Submit({.op = CycleCommand::Op::SimulatedDIn, .channel = channel, .value = value}, "SetSimulatedDIn")) {
        return NotTaken();
    }
    return CommandResult::Done();
}

CommandResult RobotMaster::SetGlobalSignal(int number, bool value)
{
    if (number < 0 || number >= DataTypes::RobotState::GLOBAL_SIGNAL_COUNT) {
        return CommandResult::InvalidParams("invalid GSig number");
    }
    if (!Submit({.op = CycleCommand::Op::GlobalSignal, .channel = number, .value = value}, "SetGlobalSignal")) {
        return NotTaken();
    }
    return CommandResult::Done();
}

CommandResult RobotMaster::SetGripperPosition(float percent)
{
    if (!std::isfinite(percent)) {
        return CommandResult::InvalidParams("invalid gripper position");
    }
    // The cycle moves the gripper only while every interpreter stands, so a
    // running or a paused one refuses the move here, where the client hears
    // of it.
    if (m_MainIPO.IsRunning() || m_LogicIPO.IsRunning() || m_MoveToIPO.IsRunning()) {
        return CommandResult::Refused("can not move the gripper while a program or move runs");
    }
    if (!AllInterpolatorsStopped()) {
        return CommandResult::Refused("can not move the gripper while a program or move is paused");
    }
    if (!Submit({.op = CycleCommand::Op::GripperPosition, .values = {percent}}, "SetGripperPosition")) {
        return NotTaken();
    }
    return CommandResult::Done();
}

void RobotMaster::ApplyGripperPosition(float percent)
{
    if (!AllInterpolatorsStopped()) {
        return;
    }
    m_Kinematic->tool.SetTargetValue(percent);
    m_Kinematic->tool.UpdateNoVel();
}

void RobotMaster::ApplyDOutTargets(DOutTargets const& targets)
{
    Tool& tool = m_Kinematic->tool;
    bool const gripperFollows = ToolIsDigital() && AllInterpolatorsStopped();
    for (int j = 0; j < 64; ++j) {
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

void RobotMaster::DOutResetOnError(bool applyBrake)
{
    Submit({.op = CycleCommand::Op::DOutResetOnError, .value = applyBrake}, "DOutResetOnError");
}

void RobotMaster::DOutResetOnReset()
{
    Submit({.op = CycleCommand::Op::DOutResetOnReset}, "DOutResetOnReset");
}

} // namespace Corvane
