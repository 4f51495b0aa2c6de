/*
 * Runs one command record on the working state's owner thread and reports the result. Apply hands
 * the record to Carry, whose switch does the work, then stores the returned outcome if the client
 * gave a slot. A velocity store or restore whose run state does not fit changes nothing yet still
 * counts as Applied; only the gripper command chooses its own outcome.
 */
#include "robotmaster/CycleCommandApplier.h"

#include <algorithm>
#include <cstddef>

#include "robotmaster/CycleConfig.h"
#include "robotmaster/IOCommands.h"

namespace Corvane {

CycleCommandApplier::CycleCommandApplier(Parts const& parts)
    : m_IO(parts.io), m_State(parts.state), m_JointMaxVelocity(parts.jointMaxVelocity), m_Main(parts.main),
      m_Config(parts.config)
{
}

void CycleCommandApplier::Apply(CycleCommand const& command)
{
    CycleCommand::Outcome const outcome = Carry(command);
    if (command.outcome != nullptr) {
        // Stored after Carry with release order, so a client that acquires the outcome also sees
        // what the command wrote.
        command.outcome->store(outcome, std::memory_order_release);
    }
}

CycleCommand::Outcome CycleCommandApplier::Carry(CycleCommand const& command)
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
            // Entries 6 to 8 are the external axes: with a limit of 50, a request of -80 becomes
            // -50.
            m_State.jointSetPointVelocities[6 + k] = std::clamp(command.values[k], -m, m);
        }
        break;
    case Op::ResetVelocities:
        std::fill_n(m_State.jointSetPointVelocities, 9, 0.0F);
        break;
    case Op::StoreProgramVelocities:
        // Outside RUNNING the earlier stored velocities stay, so a store during a pause cannot
        // replace them.
        if (m_Main.GetRunState() == Programs::IPO::RUNNING) {
            std::copy_n(m_State.jointSetPointVelocities + 6, 3, m_State.programVelocities + 6);
        }
        break;
    case Op::RestoreProgramVelocities:
        if (m_Main.GetRunState() == Programs::IPO::PAUSED || m_Main.IsPausing()) {
            std::copy_n(m_State.programVelocities + 6, 3, m_State.jointSetPointVelocities + 6);
            // The stored values serve one restore; another without a new store sets the three axes
            // to 0.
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
        m_Config.Take();
        break;
    case Op::Call:
        command.call(command.argument);
        break;
    }
    return CycleCommand::Outcome::Applied;
}

} // namespace Corvane
