// What lets a command sequence run on a command thread beside the control
// cycle: the sequence scope and the set-points the cycle holds meanwhile.
#include <cmath>

#include "foundation/Log.h"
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
    // confirmation (as every cyclic set-point). They queue behind the
    // sequence's own transfer on the node's channel; a node whose last hold
    // still waits there gets no second one.
    for (std::size_t k = 0; k < AxisCount(); ++k) {
        auto const& axis = AxisAt(k);
        if (axis->m_CanId.Id() <= 0 || m_SDO.m_Transfers.Queued(axis->m_CanId.Id()) > 0) {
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
    if (axis.m_ResyncSetPoint.load()) {
        axis.m_TargetPosition = axis.m_ActualPosition.load();
        return;
    }
    double const last = axis.m_TargetPosition.load();
    double const maxStep = axis.m_MaxVelocity.load() * m_CycleTimeMS / 1000.0 * STEP_MARGIN;
    if (maxStep > 0.0 && !(std::abs(setPoint - last) <= maxStep)) {
        Latch(axis, AxisModuleCanOpen::SetPointStep, "set-point step", setPoint - last);
        return; // held where it was
    }
    axis.m_TargetPosition = setPoint;
}

void HardwareProtocolCANopen::CheckFollowing()
{
    double const window = static_cast<double>(m_FollowingWindow);
    for (std::size_t k = 0; k < AxisCount(); ++k) {
        auto& axis = *AxisAt(k);
        if (!axis.m_SetPointSent.exchange(false)) {
            continue;
        }
        auto const profile = axis.m_Profile.load();
        bool const position = profile == AxisModuleCanOpen::IPO || profile == AxisModuleCanOpen::CSP ||
            profile == AxisModuleCanOpen::Position;
        if (!position || axis.m_Mode.load() != AxisModule::AxisMode::Position) {
            continue;
        }
        double const lag = axis.m_TargetPosition.load() - axis.m_ActualPosition.load();
        if (!(std::abs(lag) <= window)) {
            Latch(axis, AxisModuleCanOpen::FollowingError, "following error", lag);
        }
    }
}

void HardwareProtocolCANopen::LatchConnectionLost()
{
    for (std::size_t k = 0; k < AxisCount(); ++k) {
        auto& axis = *AxisAt(k);
        if (axis.m_WasAlive.load()) {
            Latch(axis, AxisModuleCanOpen::Lost, "connection lost", 0.0);
        }
    }
}

void HardwareProtocolCANopen::ClearLatchedFaults()
{
    for (std::size_t k = 0; k < AxisCount(); ++k) {
        auto& axis = *AxisAt(k);
        if (axis.m_LatchedFaults.exchange(0) != 0) {
            Log::instance().addInternal(Logging::INFO, "CANopen: Joint %d: latched faults cleared by reset",
                                        axis.m_CanId.Id());
        }
        axis.m_ResyncSetPoint = true;
    }
}

void HardwareProtocolCANopen::Latch(AxisModuleCanOpen& axis, AxisModuleCanOpen::LatchedFault fault, char const* what,
                                    double value)
{
    if ((axis.m_LatchedFaults.fetch_or(fault) & fault) != 0) {
        return;
    }
    if (fault == AxisModuleCanOpen::FollowingError || fault == AxisModuleCanOpen::SetPointStep) {
        Log::instance().addInternal(Logging::ERROR, "CANopen: Joint %d: %s of %.3f, stopped until reset",
                                    axis.m_CanId.Id(), what, value);
    } else {
        Log::instance().addInternal(Logging::ERROR, "CANopen: Joint %d: %s, stopped until reset", axis.m_CanId.Id(),
                                    what);
    }
}

} // namespace Corvane::Hardware
