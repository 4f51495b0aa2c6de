#pragma once

#include <cstddef>
#include <string_view>

namespace Corvane::Programs {

// The longest variable name a client (CRI, Modbus, an app) may write.
inline constexpr std::size_t MAX_CLIENT_VARIABLE_NAME = 255;

// A name the program language can refer to: a letter, digit, "#", "_" or
// "-", then letters, digits, "#", "_", "-" or ".", at most
// MAX_CLIENT_VARIABLE_NAME characters.
bool IsClientVariableName(std::string_view name);

} // namespace Corvane::Programs
