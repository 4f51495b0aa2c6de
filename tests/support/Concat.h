#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

namespace Corvane::Test {

namespace ConcatParts {

inline void Append(std::string& text, std::string_view part) { text.append(part); }

template <std::integral Number>
requires(!std::same_as<Number, char> && !std::same_as<Number, bool>) void Append(std::string& text, Number number)
{
    text.append(std::to_string(number));
}

} // namespace ConcatParts

// The parts one after the other: texts as they are, whole numbers in
// decimal; Concat("v", 12) is "v12". Each part is appended in turn, which
// keeps g++ 12 from its false -Wrestrict on "v" + std::to_string(12).
template <typename... Parts> std::string Concat(Parts const&... parts)
{
    std::string text;
    (ConcatParts::Append(text, parts), ...);
    return text;
}

} // namespace Corvane::Test
