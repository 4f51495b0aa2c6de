#pragma once

#include <string>

namespace Corvane::Camera {

// Logs "<prefix>: Camera <name> does not exist" (cut to 127 characters) as an
// error and throws it as std::invalid_argument.
[[noreturn]] void ThrowMissingCamera(char const* prefix, std::string const& name);

} // namespace Corvane::Camera
