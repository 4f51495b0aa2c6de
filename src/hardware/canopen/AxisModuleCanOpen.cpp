/*
 * Translates CiA 402 modes and profiles, and derives whether a drive is enabled from its error
 * bits and status word. A new drive starts with the module-dead bit, so it reads as not enabled
 * until that bit is cleared. The status text is kept as the module's error text.
 */
#include "hardware/canopen/AxisModuleCanOpen.h"

#include "hardware/JointErrorCode.h"

namespace Corvane::Hardware {

std::string AxisModuleCanOpen::CANopenProfileToString(int profile)
{
    switch (profile) {
    case Position:
        return "Position";
    case IPO:
        return "IPO";
    case CSP:
        return "CSP";
    case Velocity:
        return "Velocity";
    case CSV:
        return "CSV";
    case Homing:
        return "Homing";
    case HomingSetToZero:
        return "Homing (set-to-zero)";
    default:
        return "unknown";
    }
}

AxisModuleCanOpen::CANopenProfile AxisModuleCanOpen::ProfileFromModeOfOperation(int mode)
{
    // Mode numbers are not enum values: mode 3 is Velocity, whose value is 4, while value 3 is
    // CSP.
    switch (mode) {
    case 1:
        return Position;
    case 3:
        return Velocity;
    case 6:
        return Homing;
    case 7:
        return IPO;
    case 8:
        return CSP;
    case 9:
        return CSV;
    default:
        return Unknown;
    }
}

AxisModuleCanOpen::AxisModuleCanOpen(CanId nodeId) : CanOpenModule(nodeId)
{
    m_ErrorCode = JointErrorCode::ModuleDead;
}

bool AxisModuleCanOpen::is_enabled()
{
    // These bits overrule the status word, which must then match under a mask without bit 0x10:
    // 0x0237 gives 0x27 and is enabled, 0x0233 gives 0x23 and is not.
    if ((m_ErrorCode.load() & (JointErrorCode::BusDead | JointErrorCode::ModuleDead)) != 0) {
        return false;
    }
    // Operation enabled only: a drive in fault, switched on or quick stop
    // does not follow its set-points.
    return (m_StatusWord.load() & 0x6F) == 0x27;
}

void AxisModuleCanOpen::SetStatusText(std::string text)
{
    // Serialises the writers that come through here; the two readers below do not take this lock.
    std::lock_guard<std::mutex> const lock(m_StatusTextLock);
    SetErrorText(text);
}

std::string AxisModuleCanOpen::StatusText() const { return ErrorText(); }

void AxisModuleCanOpen::CopyStatusText(std::string& out) const { CopyErrorText(out); }

} // namespace Corvane::Hardware
