/*
 * Pins down the string helpers through small tables of input and expected result, many of them
 * edge cases: empty text, missing separators, escapes at the end. The helpers are called as
 * functions of their arguments, so the tests need no set-up and no order. Escaping and unescaping
 * are also checked as a pair, where one must undo the other for every byte value.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/StringUtils.h"

using namespace Corvane;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

using Parts = std::vector<std::string>;

} // namespace

// The result is what follows the last separator. A text that ends in one gives an empty string,
// and a text without one comes back whole, as it does for an empty separator.
TEST(StringUtilsTest, SplitGetLast)
{
    EXPECT_EQ(StringUtils::SplitGetLast("a/b/c", "/"), "c");
    EXPECT_EQ(StringUtils::SplitGetLast("a/b/c", ""), "a/b/c");
    EXPECT_EQ(StringUtils::SplitGetLast("a/b/", "/"), "");
    EXPECT_EQ(StringUtils::SplitGetLast("abc", "/"), "abc");
    EXPECT_EQ(StringUtils::SplitGetLast("x::y::z", "::"), "z");
    // Occurrences are cut from the left: the first "aa" of "aaa" goes.
    EXPECT_EQ(StringUtils::SplitGetLast("aaa", "aa"), "a");
}

TEST(StringUtilsTest, FileComparatorSortsEmptyThenFoldersThenFilesIgnoringCase)
{
    std::vector<std::string> names{"b/", "a.txt", "", "A/", "c.txt", "B.txt"};
    std::sort(names.begin(), names.end(), StringUtils::FileComparator);
    EXPECT_THAT(names, ElementsAre("", "A/", "b/", "a.txt", "B.txt", "c.txt"));
    // std::sort requires that no element is less than itself; a comparator that breaks this makes
    // the sort undefined.
    for (std::string const name : {"", "a/", "a.txt"}) {
        EXPECT_FALSE(StringUtils::FileComparator(name, name)) << name;
    }
    // The kind of entry decides before the name does, so "z/" still precedes "a.txt".
    EXPECT_FALSE(StringUtils::FileComparator("a.txt", "z/"));
    // Names that differ only in case are equivalent: neither is less, and a sort may leave them in
    // either order.
    EXPECT_FALSE(StringUtils::FileComparator("ABC", "abc"));
    EXPECT_FALSE(StringUtils::FileComparator("abc", "ABC"));
}

TEST(StringUtilsTest, ToLowerChangesOnlyAsciiCapitals)
{
    // '@' and '[' are the ASCII neighbours of 'A' and 'Z' and catch a range that is one too wide.
    // The bytes above 127 must pass through unchanged.
    EXPECT_EQ(StringUtils::ToLower("AbZ09_[@]\xC4\xD6"), "abz09_[@]\xC4\xD6");
}

TEST(StringUtilsTest, ReplaceSearchesFromTheStartAgainAfterEveryReplacement)
{
    struct Case {
        char const* text;
        char const* from;
        char const* to;
        char const* result;
    };
    // "abab" becomes "baab", "baba", then "bbaa", where a single pass would stop at "baba". In
    // "bbbaaa" each replacement moves one 'a' past one 'b', so 3 * 3 = 9 are needed for 6
    // characters. In the last case every 'a' doubles the run of 'b' it passes: 1, 2, 4, 8, 16. A
    // limit on the number of replacements must therefore not be tied to the text's length.
    for (Case const c : {Case{"aab", "ab", "b", "b"}, Case{"a.b.c", ".", "/", "a/b/c"}, Case{"", "x", "y", ""},
                         Case{"xyz", "q", "r", "xyz"}, Case{"aaaa", "aa", "", ""}, Case{"abab", "ab", "ba", "bbaa"},
                         Case{"aaa", "a", "bc", "bcbcbc"}, Case{"&amp;amp;amp;", "&amp;", "&", "&"},
                         // More replacements than characters, and still an end.
                         Case{"bbbaaa", "ba", "ab", "aaabbb"}, Case{"ccccbbbbaaaa", "ba", "ab", "ccccaaaabbbb"},
                         Case{"aaaab", "ab", "bba", "bbbbbbbbbbbbbbbbaaaa"}}) {
        EXPECT_EQ(StringUtils::Replace(c.text, c.from, c.to), c.result) << c.text << " " << c.from << " " << c.to;
    }
}

TEST(StringUtilsTest, ReplaceRefusesRulesThatCannotOrDoNotEnd)
{
    // The message is checked as well as the type, hence try and catch. FAIL leaves the test at
    // once, so the later rules are then not tried.
    try {
        StringUtils::Replace("abc", "", "x");
        FAIL() << "no exception";
    } catch (std::logic_error const& e) {
        EXPECT_STREQ(e.what(), "can not replace when from an empty string");
    }
    try {
        // "ba" contains "a", so each replacement would supply the next match.
        StringUtils::Replace("abc", "a", "ba");
        FAIL() << "no exception";
    } catch (std::logic_error const& e) {
        EXPECT_STREQ(e.what(), "can not replace 'a' to 'ba' in string, it is contained in the to value");
    }
    // "bbaa" does not contain "ab", yet every replacement forms a new "ab"
    // with its neighbours: the search from the start never ends.
    try {
        // The text grows from "aab" to "abbaa" to "bbaabaa", with a new "ab" each time.
        StringUtils::Replace("aab", "ab", "bbaa");
        FAIL() << "no exception";
    } catch (std::logic_error const& e) {
        EXPECT_STREQ(e.what(), "can not replace 'ab' to 'bbaa' in string, the replacements do not come to an end");
    }
}

TEST(StringUtilsTest, UnescapeHtml)
{
    EXPECT_EQ(StringUtils::UnescapeHtml("say &quot;a &amp; b&quot;"), "say \"a & b\"");
    // The quotes must be replaced before the ampersands: the other way round, the "&quot;" formed
    // here would turn into a quote character.
    EXPECT_EQ(StringUtils::UnescapeHtml("&amp;quot;"), "&quot;");
    // The search starts again after a replacement, so nested ampersands collapse: "&amp;amp;" to
    // "&amp;" to "&".
    EXPECT_EQ(StringUtils::UnescapeHtml("&amp;amp;"), "&");
    EXPECT_EQ(StringUtils::UnescapeHtml("&lt;&gt;"), "&lt;&gt;");
}

// Only the given character is removed, and only at the two ends; a text made of nothing else
// becomes empty.
TEST(StringUtilsTest, Trim)
{
    EXPECT_EQ(StringUtils::Trim("  a  ", ' '), "a");
    EXPECT_EQ(StringUtils::Trim(" a b ", ' '), "a b");
    EXPECT_EQ(StringUtils::Trim("aaa", 'a'), "");
    EXPECT_EQ(StringUtils::Trim("", ' '), "");
    EXPECT_EQ(StringUtils::Trim("ab", ' '), "ab");
}

TEST(StringUtilsTest, ParseBool)
{
    // The second argument is the fallback for unrecognised text. Here it is the opposite of the
    // expected value, so the result must come from the text.
    EXPECT_TRUE(StringUtils::ParseBool(std::string("TRUE"), false));
    EXPECT_TRUE(StringUtils::ParseBool(std::string("1"), false));
    EXPECT_FALSE(StringUtils::ParseBool(std::string("False"), true));
    EXPECT_FALSE(StringUtils::ParseBool(std::string("0"), true));
    EXPECT_TRUE(StringUtils::ParseBool(std::string("yes"), true));
    // Blanks are not trimmed, so this text is not recognised and the fallback is returned.
    EXPECT_FALSE(StringUtils::ParseBool(std::string(" true"), false));
    EXPECT_TRUE(StringUtils::ParseBool(std::string(""), true));
    // The cast selects the overload for C strings, where null gives the fallback.
    EXPECT_FALSE(StringUtils::ParseBool(static_cast<char const*>(nullptr), false));
    EXPECT_TRUE(StringUtils::ParseBool(static_cast<char const*>(nullptr), true));
    EXPECT_FALSE(StringUtils::ParseBool("FALSE", true));
}

TEST(StringUtilsTest, TrimTopFolder)
{
    EXPECT_EQ(StringUtils::TrimTopFolder("MyRobots/Arm/x.ini"), "Arm/x.ini");
    // Either kind of slash ends the top folder, whichever comes first.
    EXPECT_EQ(StringUtils::TrimTopFolder("a\\b/c"), "b/c");
    EXPECT_EQ(StringUtils::TrimTopFolder("abc"), "abc");
    // A leading slash counts as the end of an empty top folder.
    EXPECT_EQ(StringUtils::TrimTopFolder("/abs"), "abs");
}

TEST(StringUtilsTest, BackslashEscapes)
{
    EXPECT_EQ(StringUtils::EscapeBackslash("a\\b\"c'd?e\a\b\f\n\r\t\vz"),
              "a\\\\b\\\"c\\'d\\?e\\a\\b\\f\\n\\r\\t\\vz");
    EXPECT_EQ(StringUtils::UnescapeBackslash("\\a\\b\\f\\n\\r\\t\\v"), "\a\b\f\n\r\t\v");
    // An unknown escape loses its backslash and keeps its character: \x gives x.
    EXPECT_EQ(StringUtils::UnescapeBackslash("\\\\\\\"\\'\\?\\x"), "\\\"'?x");
    // A lone backslash at the end has nothing to escape and is dropped.
    EXPECT_EQ(StringUtils::UnescapeBackslash("end\\"), "end");

    // Every byte value, alone and in company.
    std::string all;
    // Byte 0 is included, so both functions must go by the string's length and not stop at a
    // terminator.
    for (int c = 0; c < 256; ++c) {
        all += static_cast<char>(c);
    }
    for (std::string const& text : {std::string(), all, std::string("\\\\\\"), std::string("\\n"), all + all}) {
        EXPECT_EQ(StringUtils::UnescapeBackslash(StringUtils::EscapeBackslash(text)), text);
    }
}

TEST(StringUtilsTest, SplitIgnoreEscapedAllParts)
{
    struct Case {
        std::string text;
        Parts parts;
    };
    for (Case const& c : {
             Case{"", {""}},
             Case{"a b c", {"a", "b", "c"}},
             Case{"a  b", {"a", "", "b"}},
             Case{"a b ", {"a", "b", ""}},
             Case{"a\\ b c", {"a b", "c"}},
             Case{"a b\\ c", {"a", "b\\ c"}},
             // An even run of backslashes escapes itself, not the blank.
             Case{"a\\\\ b", {"a\\", "b"}},
             Case{"a\\\\\\ b c", {"a\\ b", "c"}},
             Case{"q\\n x", {"q\n", "x"}},
         }) {
        EXPECT_EQ(StringUtils::SplitIgnoreEscaped(c.text, ' ', false), c.parts) << c.text;
    }
}

// Parts count only between an opening and a closing separator, so x, y and z in the second case
// are dropped, and so is the unclosed "b. An empty text gives no parts here, but a closed empty
// pair gives one empty part.
TEST(StringUtilsTest, SplitIgnoreEscapedEnclosedOnly)
{
    struct Case {
        std::string text;
        char separator;
        Parts parts;
    };
    for (Case const& c : {
             Case{"", '"', {}},
             Case{"x|a b|y|c\\|d|z", '|', {"a b", "c|d"}},
             Case{"SET \"in 1\" \"say \\\"hi\\\"\"", '"', {"in 1", "say \"hi\""}},
             Case{"\"a\\\\\" \"b", '"', {"a\\"}},
             Case{"no quotes", '"', {}},
             Case{"\"\"", '"', {""}},
         }) {
        EXPECT_EQ(StringUtils::SplitIgnoreEscaped(c.text, c.separator, true), c.parts) << c.text;
    }
}
