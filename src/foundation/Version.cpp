#include "foundation/Version.h"

#include <cstdio>

namespace Corvane::Version {

namespace {
constexpr int MAJOR = 980;
constexpr int MINOR = 14;
constexpr int PATCH = 2;
} // namespace

std::string GetSoftwareVersion()
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "V%d-%d-%03d", MAJOR, MINOR, PATCH);
    return buffer;
}

} // namespace Corvane::Version
