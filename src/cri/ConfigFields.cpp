/*
 * Turns the words of a request into numbers, flags and texts, and formats doubles for the replies.
 * FieldCount decides where the fields end, and both number lists run through Scan, which stays
 * inside that count. ParseReal and ParseHex first copy the word into a bounded buffer, because the
 * C conversions need a terminating zero that a string_view does not promise. The functions keep no
 * state between calls.
 */
#include "cri/ConfigFields.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "cri/Request.h"
#include "foundation/StringUtils.h"

namespace Corvane::Cri {

namespace {

constexpr std::string_view CLOSING_WORD = "CRIEND";
constexpr std::size_t NUMBER_MAX = 64;

// The word as a zero-terminated text; false when it is too long for a number.
bool Terminated(std::string_view word, char (&text)[NUMBER_MAX])
{
    // An empty word has to be refused here: strtod would leave its end pointer on the terminator,
    // and the callers would take that for a valid 0. The longest accepted word has 63 characters,
    // which leaves room for the zero.
    if (word.empty() || word.size() >= NUMBER_MAX) {
        return false;
    }
    word.copy(text, word.size());
    text[word.size()] = '\0';
    return true;
}

template <typename T, typename Parse>
ConfigFields::Numbers<T> Scan(Request const& request, std::size_t max, Parse parse)
{
    ConfigFields::Numbers<T> numbers;
    std::size_t const count = ConfigFields::FieldCount(request);
    // With max 2, the fields "1 2 x" give {1, 2} and are not malformed, since the third word is
    // never parsed.
    for (std::size_t i = 0; i < count && numbers.values.size() < max; ++i) {
        std::optional<T> const value = parse(request.Word(ConfigFields::FIRST + i));
        if (!value) {
            numbers.malformed = true;
            break;
        }
        numbers.values.push_back(*value);
    }
    return numbers;
}

std::string Format(char const* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

} // namespace

ConfigFields::Numbers<int> ConfigFields::Integers(Request const& request, std::size_t max)
{
    return Scan<int>(request, max, [](std::string_view word) { return Request::ParseDecimal(word); });
}

ConfigFields::Numbers<double> ConfigFields::Reals(Request const& request, std::size_t max)
{
    return Scan<double>(request, max, [](std::string_view word) { return ParseReal(word); });
}

std::optional<std::string_view> ConfigFields::Token(Request const& request, std::size_t i)
{
    if (FIRST + i >= request.WordCount()) {
        return std::nullopt;
    }
    return request.Word(FIRST + i);
}

std::size_t ConfigFields::FieldCount(Request const& request)
{
    std::size_t words = request.WordCount();
    // Just the last word is compared. Seven words with the closing word last leave 6, so 6 - 4 = 2
    // fields; the test below keeps a shorter request from wrapping the unsigned difference.
    if (words > 0 && request.Word(words - 1) == CLOSING_WORD) {
        --words;
    }
    return words > FIRST ? words - FIRST : 0;
}

std::vector<std::string> ConfigFields::Quoted(Request const& request)
{
    return StringUtils::SplitIgnoreEscaped(std::string(request.Text()), '"', true);
}

bool ConfigFields::HasQuote(Request const& request) { return request.Text().find('"') != std::string_view::npos; }

std::optional<double> ConfigFields::ParseReal(std::string_view word)
{
    char text[NUMBER_MAX];
    if (!Terminated(word, text)) {
        return std::nullopt;
    }
    char* end = nullptr;
    // strtod never resets errno, so an old ERANGE would otherwise reject a good number.
    errno = 0;
    double const value = std::strtod(text, &end);
    // "1.5x" stops before the end of the text, and "inf" or "nan" parse completely, so both checks
    // are needed.
    if (*end != '\0' || errno == ERANGE || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

bool ConfigFields::FitsFloat(double value)
{
    // Compared before narrowing: a double beyond the float range has no
    // float value at all.
    return std::isfinite(value) && std::fabs(value) <= static_cast<double>(std::numeric_limits<float>::max());
}

std::optional<unsigned long long> ConfigFields::ParseHex(std::string_view word)
{
    char text[NUMBER_MAX];
    // strtoull accepts a sign and would turn "-1" into the largest value. A "0x" prefix is still
    // accepted, so "0x1F" and "1F" both give 31.
    if (!Terminated(word, text) || text[0] == '-' || text[0] == '+') {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    unsigned long long const value = std::strtoull(text, &end, 16);
    if (*end != '\0' || errno == ERANGE) {
        return std::nullopt;
    }
    return value;
}

bool ConfigFields::IsTrueWord(std::string_view word) { return StringUtils::ToLower(std::string(word)) == "true"; }

std::string ConfigFields::General6(double value) { return Format("%.6g", value); }

std::string ConfigFields::General5(double value) { return Format("%.5g", value); }

} // namespace Corvane::Cri
