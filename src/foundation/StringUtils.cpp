#include "foundation/StringUtils.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>
#include <strings.h>
#include <utility>

namespace Corvane::StringUtils {

namespace {

// The output length a growing replacement may always reach.
constexpr std::size_t MIN_REPLACE_LIMIT = std::size_t{1} << 16;

// Pairs of escape letter and the character it stands for, in escaping order.
constexpr std::array<std::pair<char, char>, 11> escapeSequences{{
    {'\\', '\\'},
    {'"', '"'},
    {'\'', '\''},
    {'?', '?'},
    {'a', '\a'},
    {'b', '\b'},
    {'f', '\f'},
    {'n', '\n'},
    {'r', '\r'},
    {'t', '\t'},
    {'v', '\v'},
}};

} // namespace

std::string SplitGetLast(std::string const& text, std::string const& separator)
{
    if (separator.empty()) {
        return text;
    }
    // Occurrences are taken from the left without overlapping: "aaa" split at
    // "aa" leaves "a".
    std::size_t start = 0;
    for (std::size_t pos = text.find(separator); pos != std::string::npos; pos = text.find(separator, start)) {
        start = pos + separator.size();
    }
    return text.substr(start);
}

bool FileComparator(std::string const& a, std::string const& b)
{
    if (a.empty() || b.empty()) {
        return a.empty() && !b.empty();
    }
    bool const aFolder = a.back() == '/';
    bool const bFolder = b.back() == '/';
    if (aFolder != bFolder) {
        return aFolder;
    }
    return ::strcasecmp(a.c_str(), b.c_str()) < 0;
}

std::string ToLower(std::string const& text)
{
    std::string result = text;
    for (char& c : result) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

std::string Replace(std::string const& text, std::string const& from, std::string const& to)
{
    if (from.empty()) {
        throw std::logic_error("can not replace when from an empty string");
    }
    if (to.find(from) != std::string::npos) {
        throw std::logic_error("can not replace '" + from + "' to '" + to +
                               "' in string, it is contained in the to value");
    }
    auto const endless = [&] {
        return std::logic_error("can not replace '" + from + "' to '" + to +
                                "' in string, the replacements do not come to an end");
    };
    // A replacement that makes the text longer can go on forever only by
    // growing it: the output is bounded by its length. One that keeps the
    // length can go on forever only in a cycle of texts: Brent's cycle check
    // on the sequence of texts. A shorter replacement always ends.
    std::size_t const maxLength =
        std::max<std::size_t>(MIN_REPLACE_LIMIT, text.size() * std::max<std::size_t>(to.size(), 1) * 4);
    bool const sameLength = to.size() == from.size();
    std::string result = text;
    std::string cycleMark = text;
    std::size_t power = 1;
    std::size_t sinceMark = 0;
    // Before the first occurrence nothing changes: an occurrence formed by a
    // replacement starts at most from.size() - 1 characters before it.
    for (std::size_t pos = result.find(from); pos != std::string::npos;
         pos = result.find(from, pos >= from.size() - 1 ? pos - (from.size() - 1) : 0)) {
        result.replace(pos, from.size(), to);
        if (result.size() > maxLength) {
            throw endless();
        }
        if (sameLength) {
            if (result == cycleMark) {
                throw endless();
            }
            if (++sinceMark == power) {
                cycleMark = result;
                power *= 2;
                sinceMark = 0;
            }
        }
    }
    return result;
}

std::string UnescapeHtml(std::string const& text)
{
    return Replace(Replace(text, "&quot;", "\""), "&amp;", "&");
}

std::string Trim(std::string const& text, char c)
{
    std::size_t const first = text.find_first_not_of(c);
    if (first == std::string::npos) {
        return {};
    }
    std::size_t const last = text.find_last_not_of(c);
    return text.substr(first, last - first + 1);
}

bool ParseBool(std::string const& text, bool defaultValue)
{
    std::string const lower = ToLower(text);
    if (lower == "true" || lower == "1") {
        return true;
    }
    if (lower == "false" || lower == "0") {
        return false;
    }
    return defaultValue;
}

bool ParseBool(char const* text, bool defaultValue)
{
    if (text == nullptr) {
        return defaultValue;
    }
    return ParseBool(std::string(text), defaultValue);
}

std::string TrimTopFolder(std::string const& path)
{
    std::size_t const pos = path.find_first_of("/\\");
    if (pos == std::string::npos) {
        return path;
    }
    return path.substr(pos + 1);
}

std::string EscapeBackslash(std::string const& text)
{
    std::string result;
    result.reserve(text.size());
    for (char const c : text) {
        bool escaped = false;
        for (auto const& [letter, character] : escapeSequences) {
            if (c == character) {
                result += '\\';
                result += letter;
                escaped = true;
                break;
            }
        }
        if (!escaped) {
            result += c;
        }
    }
    return result;
}

std::string UnescapeBackslash(std::string const& text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (c != '\\') {
            result += c;
            continue;
        }
        if (++i == text.size()) {
            break; // a trailing backslash is dropped
        }
        char value = text[i];
        for (auto const& [letter, character] : escapeSequences) {
            if (value == letter) {
                value = character;
                break;
            }
        }
        result += value;
    }
    return result;
}

std::vector<std::string> SplitIgnoreEscaped(std::string const& text, char separator, bool enclosedOnly)
{
    // parts[k] lies between cut k and cut k + 1; the last one is unterminated.
    std::vector<std::string> parts(1);
    std::size_t backslashes = 0;
    for (char const c : text) {
        if (c == separator && backslashes % 2 == 0) {
            parts.emplace_back();
            backslashes = 0;
            continue;
        }
        parts.back() += c;
        backslashes = (c == '\\') ? backslashes + 1 : 0;
    }
    std::size_t const cuts = parts.size() - 1;

    std::vector<std::string> result;
    if (enclosedOnly) {
        for (std::size_t k = 1; k < cuts; k += 2) {
            result.push_back(UnescapeBackslash(parts[k]));
        }
        return result;
    }
    for (std::size_t k = 0; k < cuts; ++k) {
        result.push_back(UnescapeBackslash(parts[k]));
    }
    result.push_back(parts.back());
    return result;
}

} // namespace Corvane::StringUtils
