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
    // word). Without PDOs nothing is sent: the SDO channel is the sequence's.
    if (!m_UsePDOs) {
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
            break;
        }
        case AxisModuleCanOpen::Velocity:
        case AxisModuleCanOpen::CSV:
            axis->m_TargetVelocity = 0.0;
            m_PDO.SendVelPDO(*axis, 0.0);
            break;
        default:
            // Profile position holds without a new set-point; homing moves
            // by itself.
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
