// Digital outputs and inputs, global signals and the gripper position, and the
// output states applied on an error or a reset.
#include "robotmaster/RobotMaster.h"

#include <algorithm>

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

void RobotMaster::SetManualDOut(int channel, bool value)
{
    Submit({.op = CycleCommand::Op::ManualDOut, .channel = channel, .value = value}, "SetManualDOut");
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

void RobotMaster::SetSimulatedDIn(int channel, bool value)
{
    if (!m_Simulation) {
        Log::addWarn("Tried to set digital input. This is only allowed in simulation mode.");
        return;
    }
    if (IsChannel(channel)) {
        m_SimulatedDIn[static_cast<std::size_t>(channel)].store(value);
        Submit({.op = CycleCommand::Op::SimulatedDIn, .channel = channel, .value = value}, "SetSimulatedDIn");
    }
}

void RobotMaster::SetGlobalSignal(int number, bool value)
{
    if (number >= 0 && number < DataTypes::RobotState::GLOBAL_SIGNAL_COUNT) {
        Submit({.op = CycleCommand::Op::GlobalSignal, .channel = number, .value = value}, "SetGlobalSignal");
    }
}

void RobotMaster::SetGripperPosition(float percent)
{
    Submit({.op = CycleCommand::Op::GripperPosition, .values = {percent}}, "SetGripperPosition");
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
