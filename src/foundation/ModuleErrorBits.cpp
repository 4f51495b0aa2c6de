/*
 * Writes the whole error word as fixed-width uppercase hex, so 5 becomes 0x00000005.
 */
#include "foundation/ModuleErrorBits.h"

#include <cstdio>

namespace Corvane::Foundation {

std::string ModuleErrorBits::to_string() const
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(m_Bits));
    return buffer;
}

} // namespace Corvane::Foundation
