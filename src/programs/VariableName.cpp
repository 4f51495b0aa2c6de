/*
 * Checks a variable name character by character against fixed ASCII ranges, whatever the locale.
 */
#include "programs/VariableName.h"

#include <algorithm>

namespace Corvane::Programs {

bool IsClientVariableName(std::string_view name)
{
    auto const word = [](char c, bool first) {
        bool const letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        return letterOrDigit || c == '#' || c == '_' || c == '-' || (!first && c == '.');
    };
    // The empty test comes first because front() needs a character. A leading dot fails: "x.y"
    // passes, ".x" does not.
    if (name.empty() || name.size() > MAX_CLIENT_VARIABLE_NAME || !word(name.front(), true)) {
        return false;
    }
    return std::all_of(name.begin() + 1, name.end(), [&word](char c) { return word(c, false); });
}

} // namespace Corvane::Programs
