// The command mailbox: how the cycle applies the clients' writes, which
// reach it through the robot master's CycleMailbox.
#include "robotmaster/RobotMaster.h"

#include <algorithm>

#include "robotmaster/RobotMasterInternal.h"

namespace Corvane {

using namespace RobotMasterInternal;

bool RobotMaster::Submit(CycleCommand const& command, char const* name)
{
    // The cycle's own commands (a safety reaction's, for one) take the
    // plain call.
    if (m_Mailbox.OnCycle()) {
        ApplyCommand(command);
        return true;
    }
    return m_Mailbox.Submit(command, name);
}

void RobotMaster::ApplyCommand(CycleCommand const& command)
{
    CycleCommand::Outcome const outcome = ApplyOp(command);
    if (command.outcome != nullptr) {
        command.outcome->store(outcome, std::memory_order_release);
    }
}

CycleCommand::Outcome RobotMaster::ApplyOp(CycleCommand const& command)
{
    using Op = CycleCommand::Op;
    switch (command.op) {
    case Op::None:
        break;
    case Op::ManualDOut:
        m_IO.ApplyManualDOut(command.channel, command.value);
        break;
    case Op::SimulatedDIn:
        m_IO.ApplySimulatedDIn(command.channel, command.value);
        break;
    case Op::GlobalSignal:
        m_IO.ApplyGlobalSignal(command.channel, command.value);
        break;
    case Op::GripperPosition:
        return m_IO.ApplyGripperPosition(command.values[0]);
    case Op::ExternalVelocities:
        for (std::size_t k = 0; k < 3; ++k) {
            float const m = static_cast<float>(m_JointMaxVelocity[6 + k]);
            m_State.jointSetPointVelocities[6 + k] = std::clamp(command.values[k], -m, m);
        }
        break;
    case Op::ResetVelocities:
        std::fill_n(m_State.jointSetPointVelocities, 9, 0.0F);
        break;
    case Op::StoreProgramVelocities:
        if (m_MainIPO.GetRunState() == Programs::IPO::RUNNING) {
            std::copy_n(m_State.jointSetPointVelocities + 6, 3, m_State.programVelocities + 6);
        }
        break;
    case Op::RestoreProgramVelocities:
        if (m_MainIPO.GetRunState() == Programs::IPO::PAUSED || m_MainIPO.IsPausing()) {
            std::copy_n(m_State.programVelocities + 6, 3, m_State.jointSetPointVelocities + 6);
            std::fill_n(m_State.programVelocities + 6, 3, 0.0F);
        }
        break;
    case Op::DOutResetOnError:
        m_IO.ApplyDOutResetOnError(command.value);
        break;
    case Op::DOutResetOnReset:
        m_IO.ApplyDOutResetOnReset();
        break;
    case Op::Brake:
        m_IO.ApplyBrake(command.value, command.now);
        break;
    case Op::TakeConfig:
        TakeConfig();
        break;
    case Op::Call:
        command.call(command.argument);
        break;
    }
    return CycleCommand::Outcome::Applied;
}

} // namespace Corvane
