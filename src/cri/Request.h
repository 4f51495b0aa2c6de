#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Corvane::Cri {

// One received message, split into words at blanks (a run of blanks is one
// separator): word 0 "CRISTART", word 1 the request id, word 2 the message
// type, then its fields; the last word is normally "CRIEND". A field that
// is missing therefore reads "CRIEND", as the clients have always seen it.
// The views point into the received message, which outlives the request.
class Request {
public:
    // Longest word a field may hold; longer words are refused by the
    // handler that reads them.
    static constexpr std::size_t MAX_WORD = 1023;

    // Splits text (from "CRISTART" through "CRIEND"). Reuses the word list's
    // storage of an earlier request.
    void Split(std::string_view text);

    // The request id (word 1 as a whole signed decimal number); empty when
    // it is no such number.
    std::optional<int> Id() const;

    // Set by the interpreter: the request id, and the word the request was
    // dispatched on last (the type, or a group's sub-command), named when a
    // request fails.
    int id = 0;
    std::string_view dispatchWord;

    std::string_view Text() const { return m_Text; }
    std::size_t WordCount() const { return m_Words.size(); }
    // Word i; empty past the last word.
    std::string_view Word(std::size_t i) const;

    // Word i as an integer in C notation (decimal, 0x hexadecimal, leading-0
    // octal), the whole word, in the range of int.
    std::optional<int> Int(std::size_t i) const;
    // A whole signed decimal integer in the range of int.
    static std::optional<int> ParseDecimal(std::string_view word);
    // Word i as a whole decimal integer.
    std::optional<int> Decimal(std::size_t i) const;
    // Word i as a finite float (the whole word).
    std::optional<float> Float(std::size_t i) const;
    // Word i when present and at most MAX_WORD long.
    std::optional<std::string_view> Field(std::size_t i) const;
    // Word i as a name: empty when the request ends before it, i.e. when
    // the word is missing or is the closing "CRIEND" read in its place.
    std::optional<std::string_view> Name(std::size_t i) const;

private:
    std::string_view m_Text;
    std::vector<std::string_view> m_Words;
};

} // namespace Corvane::Cri
