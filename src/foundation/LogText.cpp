/*
 * Builds an escaped copy byte by byte, cutting the input first so that the limit counts source
 * bytes and not output characters.
 */
#include "foundation/LogText.h"

namespace Corvane::StringUtils {

std::string ForLog(std::string_view text, std::size_t limit)
{
    static constexpr char HEX[] = "0123456789abcdef";
    std::string_view const shown = text.substr(0, limit);
    std::string result;
    result.reserve(shown.size() + 24);
    for (char const c : shown) {
        auto const byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E) {
            result += "\\x";
            result += HEX[byte >> 4];
            result += HEX[byte & 0xF];
        } else if (c == '\\') {
            result += "\\\\";
        } else {
            result += c;
        }
    }
    // Tests the whole input: with limit 4, "abcdef" gives "abcd... (6 bytes)".
    if (text.size() > limit) {
        result += "... (" + std::to_string(text.size()) + " bytes)";
    }
    return result;
}

} // namespace Corvane::StringUtils
