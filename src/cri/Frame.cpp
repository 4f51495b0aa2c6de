#include "cri/Frame.h"

#include <charconv>
#include <cstdint>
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
    // Both tokens begin with "CR". Sixteen places at a time are tested for
    // it: two loads one byte apart, each compared with its letter, the
    // results combined (the vector types make each of these one instruction
    // for all sixteen bytes). A block of 64 places is tested as a whole; only
    // a block that holds a "CR" is looked at closely. In a long download line
    // a "CR" is rare (one in 4096 places of Base64 text), so the line goes
    // at about half an instruction per byte.
    using Bytes = unsigned char __attribute__((vector_size(16)));
    using Mask = signed char __attribute__((vector_size(16)));
    constexpr std::size_t LANES = sizeof(Bytes);
    constexpr std::size_t BLOCK = 4 * LANES;
    auto const load = [](char const* from) {
        Bytes bytes;
        std::memcpy(&bytes, from, sizeof bytes);
        return bytes;
    };
    char const* const data = text.data();
    std::size_t i = 0;
    for (; i + BLOCK + 1 <= text.size(); i += BLOCK) {
        Mask hit{};
        for (std::size_t k = i; k < i + BLOCK; k += LANES) {
            hit |= (load(data + k) == 'C') & (load(data + k + 1) == 'R');
        }
        std::uint64_t halves[2];
        std::memcpy(halves, &hit, sizeof halves);
        if ((halves[0] | halves[1]) != 0 && TokenIn(text, i, i + BLOCK)) {
            return true;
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
