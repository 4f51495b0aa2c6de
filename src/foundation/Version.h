#pragma once

#include <string>

namespace Corvane::Version {

// The numbers of this build's version, the one place they are set: every
// text and register that shows the version is made from them.
inline constexpr int MAJOR = 980;
inline constexpr int MINOR = 14;
inline constexpr int PATCH = 2;

// The software version text, "V980-14-002".
std::string GetSoftwareVersion();

} // namespace Corvane::Version
