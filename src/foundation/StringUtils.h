#pragma once

#include <string>
#include <vector>

// Text helpers for the CRI text protocol, program files, user-frame names and
// the program browser. All functions are pure: they return new objects and
// never modify their arguments.
namespace Corvane::StringUtils {

// What follows the last occurrence of separator (the whole text when there is
// none or when separator is empty).
std::string SplitGetLast(std::string const& text, std::string const& separator);

// Sort predicate of directory listings in which folders end in '/': empty
// names first, then folders, then files, each case-insensitively.
bool FileComparator(std::string const& a, std::string const& b);

// Only 'A'..'Z' change.
std::string ToLower(std::string const& text);

// Replaces occurrences of `from` by `to`, searching from the beginning again
// after every replacement, so an occurrence formed by a replacement and its
// neighbours is replaced too ("aab", "ab" -> "b" gives "b").
// Throws std::logic_error when `from` is empty, when `to` contains `from`, and
// when the replacements keep feeding themselves: a `to` longer than `from`
// that grows the text beyond 4 * text length * `to` length (at least 64 KiB;
// "aab", "ab" -> "bbaa" never ends), or a `to` of the same length that comes
// back to a text it gave before. Many replacements alone are no reason:
// "bbbaaa", "ba" -> "ab" gives "aaabbb".
std::string Replace(std::string const& text, std::string const& from, std::string const& to);

// "&quot;" -> '"', then "&amp;" -> '&'.
std::string UnescapeHtml(std::string const& text);

// The text without leading and trailing runs of c.
std::string Trim(std::string const& text, char c);

// "true"/"1" and "false"/"0" in any letter case; the default otherwise.
bool ParseBool(std::string const& text, bool defaultValue);
bool ParseBool(char const* text, bool defaultValue);

// Drops everything up to and including the first '/' or '\'.
std::string TrimTopFolder(std::string const& path);

// Backslash escapes of \ " ' ? and the control characters a b f n r t v.
std::string EscapeBackslash(std::string const& text);
// The reverse: a backslash takes the next character literally, except that
// a b f n r t v stand for their control characters; a trailing backslash is
// dropped.
std::string UnescapeBackslash(std::string const& text);

// Splits at every separator not preceded by an odd number of backslashes.
// enclosedOnly false: every part, the parts before a cut unescaped, the
// remainder after the last cut as it is. enclosedOnly true: only the parts
// between the first and second cut, the third and fourth, ..., unescaped.
std::vector<std::string> SplitIgnoreEscaped(std::string const& text, char separator, bool enclosedOnly);

} // namespace Corvane::StringUtils
