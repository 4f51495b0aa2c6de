#include "cri/Frame.h"

#include <charconv>

namespace Corvane::Cri {

bool Frame::HasReservedToken(std::string_view text)
{
    return text.find("CRISTART") != std::string_view::npos || text.find("CRIEND") != std::string_view::npos;
}

void Frame::Append(int number, std::string_view text, std::string& out)
{
    std::size_t const nul = text.find('\0');
    if (nul != std::string_view::npos) {
        text = text.substr(0, nul);
    }
    char digits[16];
    auto const [end, ec] = std::to_chars(digits, digits + sizeof(digits), number);
    (void)ec;
    out.append("CRISTART ");
    out.append(digits, end);
    out.push_back(' ');
    out.append(text);
    out.append(" CRIEND\n");
}

} // namespace Corvane::Cri
