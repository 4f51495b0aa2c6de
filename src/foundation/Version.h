#pragma once

#include <string>

namespace Corvane::Version {

// The software version text, "V980-14-002".
std::string GetSoftwareVersion();

} // namespace Corvane::Version
