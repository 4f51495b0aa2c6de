/*
 * Checks a CAN identifier against the 11-bit range and formats it as text.
 */
#include "hardware/CanId.h"

#include <cstdio>

namespace Corvane::Hardware {

bool CanId::IsValid() const
{
    return m_Id >= 0 && m_Id < 2048;
}

std::string CanId::to_string() const
{
    // Sixteen bytes hold the longest text, "-2147483648", with its terminator.
    char buffer[16];
    if (m_Id < 0) {
        std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(m_Id));
    } else {
        std::snprintf(buffer, sizeof buffer, "0x%02X", static_cast<unsigned>(m_Id));
    }
    return buffer;
}

} // namespace Corvane::Hardware
