// What lets a command sequence run on a command thread beside the control
// cycle: the sequence scope and the set-points the cycle holds meanwhile.
#include "hardware/canopen/HardwareProtocolCANopen.h"

namespace Corvane::Hardware {

HardwareProtocolCANopen::SequenceScope::SequenceScope(HardwareProtocolCANopen& protocol)
    : m_Protocol(protocol), m_Lock(protocol.m_SequenceMutex)
{
    m_Protocol.m_SequenceDepth.fetch_add(1);
}

HardwareProtocolCANopen::SequenceScope::~SequenceScope() { m_Protocol.m_SequenceDepth.fetch_sub(1); }

void HardwareProtocolCANopen::SendHoldSetPoints()
{
    // Only through a receive PDO whose mapping the drive confirmed: an
    // unmapped drive may take its RPDO1 as something else (its control
    // word).
    if (!m_UsePDOs) {
        SendHoldSetPointsBySdo();
        return;
    }
    for (std::size_t k = 0; k < AxisCount(); ++k) {
        auto const& axis = AxisAt(k);
        if (axis->m_CanId.Id() <= 0 || !axis->m_PDOsInitialized.load()) {
            continue;
        }
        switch (axis->m_Profile.load()) {
        case AxisModuleCanOpen::IPO:
        case AxisModuleCanOpen::CSP: {
            double const actual = axis->m_ActualPosition.load();
            axis->m_TargetPosition = actual;
            m_PDO.SendPosPDO(*axis, actual * axis->m_GearScale.load() + axis->m_GearZero.load());
            WaitCycleGap();
            break;
        }
        case AxisModuleCanOpen::Velocity:
        case AxisModuleCanOpen::CSV:
            axis->m_TargetVelocity = 0.0;
            m_PDO.SendVelPDO(*axis, 0.0);
            WaitCycleGap();
            break;
        default:
            // Profile position holds without a new set-point; homing moves
            // by itself.
            break;
        }
    }
}

void HardwareProtocolCANopen::SendHoldSetPointsBySdo()
{
    // The objects the cycle feeds without PDOs, as downloads that need no
    // confirmation (as every cyclic set-point): they never take the node's
    // transfer slot, which stays the sequence's.
    for (std::size_t k = 0; k < AxisCount(); ++k) {
        auto const& axis = AxisAt(k);
        if (axis->m_CanId.Id() <= 0) {
            continue;
        }
        double const actual = axis->m_ActualPosition.load();
        auto const hold = static_cast<unsigned>(
            HardwareProtocolCANopenPDO::ToDriveUnits(actual, axis->m_GearScale.load(), axis->m_GearZero.load()));
        switch (axis->m_Profile.load()) {
        case AxisModuleCanOpen::IPO:
            axis->m_TargetPosition = actual;
            m_SDO.SendSDO(axis->m_CanId, 0x60C1, 1, hold);
            WaitCycleGap();
            break;
        case AxisModuleCanOpen::CSP:
            axis->m_TargetPosition = actual;
            m_SDO.SendSDO(axis->m_CanId, 0x607A, 0, hold);
            WaitCycleGap();
            break;
        case AxisModuleCanOpen::Velocity:
        case AxisModuleCanOpen::CSV:
            axis->m_TargetVelocity = 0.0;
            m_SDO.SendSDO(axis->m_CanId, 0x60FF, 0, 0);
            WaitCycleGap();
            break;
        default:
            // Profile position holds without a new set-point (it takes one
            // only with the new-set-point edge of a control word); homing
            // moves by itself.
            break;
        }
    }
}

void HardwareProtocolCANopen::TakeSetPoint(AxisModuleCanOpen& axis, double setPoint)
{
    std::uint32_t const dead = JointErrorCode::ModuleDead | JointErrorCode::BusDead;
    if ((axis.m_ErrorCode.load() & dead) != 0) {
        axis.m_ResyncSetPoint = true;
    }
    axis.m_TargetPosition = axis.m_ResyncSetPoint.load() ? axis.m_ActualPosition.load() : setPoint;
}

} // namespace Corvane::Hardware
