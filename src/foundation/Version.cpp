/*
 * Formats the build's version constants as text, padding the patch number to three digits.
 */
#include "foundation/Version.h"

#include <cstdio>

namespace Corvane::Version {

std::string GetSoftwareVersion()
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "V%d-%d-%03d", MAJOR, MINOR, PATCH);
    return buffer;
}

} // namespace Corvane::Version
