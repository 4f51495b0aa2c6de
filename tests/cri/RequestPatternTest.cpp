/*
 * Splits request lines into words and reads them against a pattern, comparing the returned item
 * count with the number of leading conversions that fit. The second test reads into numeric
 * targets and checks that reading ends at the first misfit, so later targets keep their old
 * values.
 */
#include <gtest/gtest.h>

#include <string>

#include "cri/Request.h"
#include "cri/RequestPattern.h"

// Reading requests against scanf-like word patterns: the item count tells a
// complete request from one cut short or malformed.

namespace Corvane::Cri {
namespace {

TEST(RequestPatternTest, CountsItemsUpToTheFirstWordThatDoesNotFit)
{
    struct Case {
        std::string message;
        int items;
    };
    // Four conversions make 4 the full count. The literal words count for nothing but must match:
    // PROGX ends the reading after the id, giving 1.
    char const* const pattern = "CRISTART %d PROG %d DOUT %d %s CRIEND";
    Case const cases[] = {
        {"CRISTART 4 PROG 7 DOUT 3 true CRIEND", 4},
        // A missing field reads the end token as the word.
        {"CRISTART 4 PROG 7 DOUT 3 CRIEND", 4},
        {"CRISTART 4 PROG 7 DOUT CRIEND", 2},
        {"CRISTART 4 PROG 7 DOUT 3x true CRIEND", 2},
        {"CRISTART 4 PROG 7 DOUT 0x3 true CRIEND", 2},
        {"CRISTART 4 PROG 99999999999 DOUT 3 true CRIEND", 1},
        {"CRISTART 4 PROGX 7 DOUT 3 true CRIEND", 1},
        {"CRISTART 4 PROG 7 DOUT 3 " + std::string(Request::MAX_WORD + 1, 'w') + " CRIEND", 3},
        {"CRISTART x PROG 7 DOUT 3 true CRIEND", 0},
        {"", 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.message);
        Request request;
        request.Split(c.message);
        int id = -1;
        int number = 0;
        int channel = 0;
        std::string word;
        EXPECT_EQ(RequestPattern::Read(request, pattern, {&id, &number, &channel, &word}), c.items);
    }
}

TEST(RequestPatternTest, FillsTheTargetsItReachesAndLeavesTheOthers)
{
    Request request;
    request.Split("CRISTART 9 KINEMATIC TranslateToJoint 1.5 -2 3e2 nan 5 6 CRIEND");
    int id = 0;
    // No number in the message is -1, so a -1 found afterwards means the target was never written.
    float v[6] = {-1, -1, -1, -1, -1, -1};
    int const items = RequestPattern::Read(request, "CRISTART %d KINEMATIC TranslateToJoint %f %f %f %f %f %f CRIEND",
                                           {&id, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]});
    EXPECT_EQ(items, 4);
    EXPECT_EQ(id, 9);
    EXPECT_FLOAT_EQ(v[0], 1.5F);
    EXPECT_FLOAT_EQ(v[1], -2.0F);
    EXPECT_FLOAT_EQ(v[2], 300.0F);
    EXPECT_FLOAT_EQ(v[3], -1.0F); // "nan" is no number
    // The sixth number, 6, is valid, yet reading had already ended at "nan": the id plus three
    // floats make the 4 items.
    EXPECT_FLOAT_EQ(v[5], -1.0F);
}

} // namespace
} // namespace Corvane::Cri
