/*
 * Checks that splitLines cuts text at each \n into right-trimmed lines and returns what follows
 * the last \n apart, and that trimRight strips trailing whitespace only.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/TextLines.h"

using namespace Corvane;
using testing::ElementsAreArray;

namespace {

TEST(TextLinesTest, CompleteLinesAndTheRest)
{
    struct Case {
        std::string text;
        std::vector<std::string> lines;
        std::string rest;
    };
    // The rest is not trimmed: "xy " keeps its space, and a \r after the last \n stays in the rest
    // rather than ending a line.
    for (Case const& c : {
             Case{"", {}, ""},
             Case{"abc", {}, "abc"},
             Case{"abc\n", {"abc"}, ""},
             Case{"abc\r\ndef\nxy ", {"abc", "def"}, "xy "},
             Case{"\n\n", {"", ""}, ""},
             Case{"   \t\n", {""}, ""},
             Case{"a b  \n\r", {"a b"}, "\r"},
         }) {
        SCOPED_TRACE(c.text);
        auto const [lines, rest] = Apps::splitLines(c.text);
        EXPECT_THAT(lines, ElementsAreArray(c.lines));
        EXPECT_EQ(rest, c.rest);
    }
}

TEST(TextLinesTest, TrimRight)
{
    EXPECT_EQ(Apps::trimRight(" a b \t\n\v\f\r "), " a b");
    EXPECT_EQ(Apps::trimRight(" \t\r\n"), "");
    EXPECT_EQ(Apps::trimRight("x"), "x");
}

} // namespace
