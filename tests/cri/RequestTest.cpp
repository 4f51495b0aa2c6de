/*
 * Checks how a request line becomes indexed words and how single words are then read as the id, an
 * int, a float or a bounded text field. Words that don't qualify yield an empty optional.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cri/Request.h"

namespace {

using Corvane::Cri::Request;

TEST(RequestTest, SplitsAtBlanksOnly)
{
    Request request;
    request.Split("CRISTART  12 CMD\tX   DOUT 5 CRIEND");
    // The double and triple blanks add no empty words, and the tab stays inside its word.
    ASSERT_EQ(request.WordCount(), 6U);
    EXPECT_EQ(request.Word(2), "CMD\tX");
    EXPECT_EQ(request.Word(5), "CRIEND");
    EXPECT_EQ(request.Word(6), "");
    EXPECT_EQ(request.Id(), 12);

    // In turn: no number, an id glued to the end token, and a value beyond int.
    for (char const* text : {"CRISTART abc CMD Reset CRIEND", "CRISTART 5CRIEND", "CRISTART 99999999999 QUIT CRIEND"}) {
        request.Split(text);
        EXPECT_FALSE(request.Id()) << text;
    }
}

TEST(RequestTest, ReadsNumbersAsWholeWords)
{
    struct Case {
        char const* word;
        std::optional<int> asInt;
        std::optional<float> asFloat;
    };
    // Int takes the base from the prefix while Float reads decimal or hex, so "010" is 8 and 10.
    Case const cases[] = {
        {"5", 5, 5.0F},   {"0x10", 16, 16.0F}, {"010", 8, 10.0F}, {"-3", -3, -3.0F},  {"2.5", {}, 2.5F},
        {"5abc", {}, {}}, {"nan", {}, {}},     {"inf", {}, {}},   {"CRIEND", {}, {}}, {"4294967296", {}, 4294967296.0F},
    };
    for (Case const& c : cases) {
        std::string const text = std::string("CRISTART 1 CMD X ") + c.word + " CRIEND";
        Request request;
        request.Split(text);
        EXPECT_EQ(request.Int(4), c.asInt) << c.word;
        EXPECT_EQ(request.Float(4), c.asFloat) << c.word;
    }
}

TEST(RequestTest, RefusesOverlongFields)
{
    Request request;
    std::string const longest(Request::MAX_WORD, 'a');
    std::string const text = "CRISTART 1 CMD ListFiles " + longest + " " + longest + "b CRIEND";
    request.Split(text);
    EXPECT_EQ(request.Field(4), longest);
    // Word 5 is one character over MAX_WORD; index 7 lies past the end token at 6.
    EXPECT_FALSE(request.Field(5));
    EXPECT_FALSE(request.Field(7));
}

} // namespace
