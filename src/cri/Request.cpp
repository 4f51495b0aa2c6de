/*
 * Cuts a message into words and converts single words to numbers or names on demand. Split fills
 * the list that the accessors index; the words are views, so the text given to Split has to stay
 * unchanged while they are in use. A missing word reads as an empty view, which the number parsers
 * refuse.
 */
#include "cri/Request.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace Corvane::Cri {

namespace {
// strtol and strtof need a terminated string; words are short.
constexpr std::size_t REQUEST_NUMBER_MAX = 64;

bool RequestTerminated(std::string_view word, char (&out)[REQUEST_NUMBER_MAX])
{
    // One byte is kept for the terminator, so a number word may have at most 63 characters.
    if (word.empty() || word.size() >= REQUEST_NUMBER_MAX) {
        return false;
    }
    word.copy(out, word.size());
    out[word.size()] = '\0';
    return true;
}
} // namespace

void Request::Split(std::string_view text)
{
    m_Text = text;
    m_Words.clear();
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') {
            ++i;
        }
        std::size_t const start = i;
        while (i < text.size() && text[i] != ' ') {
            ++i;
        }
        // Blanks at the end of the text leave start equal to i, and no empty word is added.
        if (i > start) {
            m_Words.push_back(text.substr(start, i - start));
        }
    }
}

std::optional<int> Request::Id() const { return Decimal(1); }

std::string_view Request::Word(std::size_t i) const { return i < m_Words.size() ? m_Words[i] : std::string_view{}; }

std::optional<int> Request::Decimal(std::size_t i) const { return ParseDecimal(Word(i)); }

std::optional<int> Request::ParseDecimal(std::string_view word)
{
    char const* first = word.data();
    char const* last = word.data() + word.size();
    // from_chars accepts a minus sign but no plus, so a leading plus is skipped first.
    if (first != last && *first == '+') {
        ++first;
    }
    int value = 0;
    auto const [end, ec] = std::from_chars(first, last, value);
    if (word.empty() || ec != std::errc{} || end != last) {
        return std::nullopt;
    }
    return value;
}

std::optional<int> Request::Int(std::size_t i) const
{
    char text[REQUEST_NUMBER_MAX];
    if (!RequestTerminated(Word(i), text)) {
        return std::nullopt;
    }
    char* end = nullptr;
    // strtol does not clear errno on success; an old ERANGE would otherwise refuse a good number.
    errno = 0;
    // Base 0 goes by the prefix: "010" is 8 here but 10 through Decimal.
    long const value = std::strtol(text, &end, 0);
    // long may be wider than int, so ERANGE alone does not prove that the value fits.
    if (*end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

std::optional<float> Request::Float(std::size_t i) const
{
    char text[REQUEST_NUMBER_MAX];
    if (!RequestTerminated(Word(i), text)) {
        return std::nullopt;
    }
    char* end = nullptr;
    float const value = std::strtof(text, &end);
    // strtof turns "1e99" into infinity, which is refused here together with the words "inf" and
    // "nan".
    if (*end != '\0' || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string_view> Request::Field(std::size_t i) const
{
    if (i >= m_Words.size() || m_Words[i].size() > MAX_WORD) {
        return std::nullopt;
    }
    return m_Words[i];
}

std::optional<std::string_view> Request::Name(std::size_t i) const
{
    // Only a "CRIEND" in last place is refused; the same word earlier in the request counts as a
    // name.
    if (i >= m_Words.size() || (i + 1 == m_Words.size() && m_Words[i] == "CRIEND")) {
        return std::nullopt;
    }
    return m_Words[i];
}

} // namespace Corvane::Cri
