/*
 * Walks the pattern and the request in step, comparing plain words itself and leaving conversions
 * to Convert, which uses the request's own parsers. Nothing is undone when the reading stops, so
 * targets filled earlier keep their new values. Request words beyond the end of the pattern are
 * not looked at.
 */
#include "cri/RequestPattern.h"

#include <optional>

#include "cri/Request.h"

namespace Corvane::Cri {

namespace {

// The next blank-separated word of text from pos on; empty at the end.
std::string_view NextWord(std::string_view text, std::size_t& pos)
{
    while (pos < text.size() && text[pos] == ' ') {
        ++pos;
    }
    std::size_t const start = pos;
    while (pos < text.size() && text[pos] != ' ') {
        ++pos;
    }
    return text.substr(start, pos - start);
}

// Converts the word into the target; false when it does not fit.
bool Convert(std::string_view conversion, Request const& request, std::size_t word, RequestPattern::Target target)
{
    if (conversion == "%d") {
        int* const* const out = std::get_if<int*>(&target);
        std::optional<int> const value = request.Decimal(word);
        // The target is written only when both its type and the word fit, so a failed conversion
        // leaves it untouched.
        if (out == nullptr || !value) {
            return false;
        }
        **out = *value;
        return true;
    }
    if (conversion == "%f") {
        float* const* const out = std::get_if<float*>(&target);
        std::optional<float> const value = request.Float(word);
        if (out == nullptr || !value) {
            return false;
        }
        **out = *value;
        return true;
    }
    if (conversion == "%s") {
        std::string* const* const out = std::get_if<std::string*>(&target);
        std::optional<std::string_view> const value = request.Field(word);
        if (out == nullptr || !value) {
            return false;
        }
        (*out)->assign(*value);
        return true;
    }
    // An unknown conversion in the pattern ends the reading just as an unfit word does.
    return false;
}

} // namespace

int RequestPattern::Read(Request const& request, std::string_view pattern, std::initializer_list<Target> targets)
{
    int items = 0;
    Target const* target = targets.begin();
    std::size_t pos = 0;
    for (std::size_t word = 0;; ++word) {
        std::string_view const expected = NextWord(pattern, pos);
        if (expected.empty()) {
            return items;
        }
        if (expected.front() != '%') {
            // Plain words are not counted, so a mismatch here returns the same number as stopping
            // right after the previous conversion.
            if (request.Word(word) != expected) {
                return items;
            }
            continue;
        }
        // The test for the last target has to come first, as *target may not be read beyond it.
        // With "CRISTART %d PROG %d" the request "CRISTART 7 PROG 3x" stops here with 1 item.
        if (target == targets.end() || word >= request.WordCount() ||
            !Convert(expected, request, word, *target)) {
            return items;
        }
        ++target;
        ++items;
    }
}

} // namespace Corvane::Cri
