#include "cri/Frame.h"

#include <charconv>
#include <cstring>

namespace Corvane::Cri {

namespace {

constexpr std::string_view START = "CRISTART";
constexpr std::string_view END = "CRIEND";

// Whether a token begins in [from, to) of text (from a "CRI").
bool TokenIn(std::string_view text, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; ++i) {
        if (text[i] == 'C') {
            std::string_view const rest = text.substr(i);
            if (rest.starts_with(START) || rest.starts_with(END)) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

bool Frame::HasReservedToken(std::string_view text)
{
    // Both tokens begin with "CRI". A block of text is first tested for
    // that as a whole, without a branch per byte (the compiler turns the
    // inner loop into vector compares); only a block that holds one is
    // looked at closely. A long download line, where a "CRI" is rare, goes
    // at memory speed.
    constexpr std::size_t BLOCK = 64;
    std::size_t i = 0;
    if (text.size() >= END.size()) {
        auto const* bytes = reinterpret_cast<unsigned char const*>(text.data());
        for (; i + BLOCK + 2 <= text.size(); i += BLOCK) {
            unsigned hit = 0;
            for (std::size_t k = i; k < i + BLOCK; ++k) {
                hit |= static_cast<unsigned>(bytes[k] == 'C') & static_cast<unsigned>(bytes[k + 1] == 'R') &
                    static_cast<unsigned>(bytes[k + 2] == 'I');
            }
            if (hit != 0 && TokenIn(text, i, i + BLOCK)) {
                return true;
            }
        }
    }
    return TokenIn(text, i, text.size());
}

std::size_t Frame::Head(int number, char* out)
{
    static constexpr std::string_view START = "CRISTART ";
    std::memcpy(out, START.data(), START.size());
    auto const [end, ec] = std::to_chars(out + START.size(), out + HEAD_MAX - 1, number);
    (void)ec;
    *end = ' ';
    return static_cast<std::size_t>(end + 1 - out);
}

std::string_view Frame::Body(std::string_view text)
{
    std::size_t const nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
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
