#pragma once

#include <deque>
#include <string>
#include <utility>

namespace Corvane::Apps {

// The complete lines of text (each up to a line feed, trailing blanks and
// carriage returns removed) and what follows the last line feed, untouched.
std::pair<std::deque<std::string>, std::string> splitLines(std::string const& text);

// text without trailing tabs, line feeds, vertical tabs, form feeds,
// carriage returns and blanks.
std::string trimRight(std::string const& text);

} // namespace Corvane::Apps
