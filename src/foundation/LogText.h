#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Corvane::StringUtils {

// Client text as a log line may show it: at most `limit` bytes of it, every
// control character and byte above 126 as \xHH and backslashes doubled, so
// it can neither forge a line nor hide what it held; a longer text ends in
// "... (N bytes)".
std::string ForLog(std::string_view text, std::size_t limit = 120);

} // namespace Corvane::StringUtils
