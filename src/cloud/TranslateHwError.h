#pragma once

#include <string>

namespace Corvane::Cloud {

// text with every match of the ECMAScript regular expression pattern
// replaced by replacement.
std::string Replace(std::string const& text, std::string const& pattern, char const* replacement);

// The hardware status text in the words of the cloud service ("Status:
// No_Error" becomes "No error", "_MNE_LAG" "Motors not enabledPosition lag").
std::string TranslateHwError(std::string const& text);

} // namespace Corvane::Cloud
