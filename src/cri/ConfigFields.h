#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Corvane::Cri {

class Request;

// How the "CONFIG" requests read their fields and write their numbers.
// Fields start after the sub-command word; the frame's closing word
// "CRIEND" ends them.
class ConfigFields {
public:
    static constexpr std::size_t FIRST = 4;

    // Leading numbers of a request, read up to the closing word or `max`.
    // A field that is no number (wholly, finite, in range) ends the reading
    // and marks the request malformed.
    template <typename T> struct Numbers {
        std::vector<T> values;
        bool malformed = false;
    };
    static Numbers<int> Integers(Request const& request, std::size_t max);
    static Numbers<double> Reals(Request const& request, std::size_t max);

    // Field i (0 = the first after the sub-command word), the closing word
    // included; empty when the request has no such word.
    static std::optional<std::string_view> Token(Request const& request, std::size_t i);
    // The number of fields before the closing word.
    static std::size_t FieldCount(Request const& request);
    // The texts between double quotes of the whole request, backslash
    // sequences resolved.
    static std::vector<std::string> Quoted(Request const& request);
    // True when the request holds a double quote at all.
    static bool HasQuote(Request const& request);

    static std::optional<double> ParseReal(std::string_view word);
    // True when the value stays finite as a float (the kinematic model and
    // the files keep limits in single precision).
    static bool FitsFloat(double value);
    static std::optional<unsigned long long> ParseHex(std::string_view word);
    static bool IsTrueWord(std::string_view word);

    // printf "%.6g" and "%.5g".
    static std::string General6(double value);
    static std::string General5(double value);
};

} // namespace Corvane::Cri
