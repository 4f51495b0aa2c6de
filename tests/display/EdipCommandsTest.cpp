/*
 * Checks the byte-level encoding and decoding for the graphic display without opening a port.
 * Command builders yield bare data, which the framing step wraps with a count and checksum. In the
 * other direction a reply reader turns raw bytes into key and bar entries, and it carries an
 * unfinished entry over to the next read, so one reader has to see the replies in order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "display/EdipCommands.h"
#include "display/EdipReplyReader.h"

// The graphic display's frames, numbers and touch replies.

namespace {

using namespace Corvane::Display;
using Bytes = std::vector<std::uint8_t>;

TEST(EdipCommandsTest, FramesCarryCountAndChecksum)
{
    struct Case {
        EdipCommands::Data data;
        Bytes frame;
    };
    // The checksum is the low byte of the sum of everything before it, lead byte and count
    // included: 0x11 + 0x05 + 0x1B + 0x42 + 0x41 + 0x01 + 0x28 = 0xDD.
    Case const cases[] = {
        {EdipCommands::BarGraphValue(40), {0x11, 0x05, 0x1B, 0x42, 0x41, 0x01, 0x28, 0xDD, 0x0A, 0x0D}},
        {EdipCommands::TerminalOff(), {0x11, 0x03, 0x1B, 0x54, 0x41, 0xC4, 0x0A, 0x0D}},
        {EdipCommands::SelectKey(0x71), {0x11, 0x05, 0x1B, 0x41, 0x50, 0x71, 0x01, 0x34, 0x0A, 0x0D}},
        // The checksum wraps.
        {EdipCommands::Data(3, 0xFF), {0x11, 0x03, 0xFF, 0xFF, 0xFF, 0x11, 0x0A, 0x0D}},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(EdipCommands::Frame(c.data), c.frame);
    }
    // Builders return data without the envelope, and their texts end in a zero byte.
    EXPECT_EQ(EdipCommands::SwitchKey(EdipCommands::MENU_KEYS[1]),
              (Bytes{0x1B, 'A', 'K', 142, 34, 165, 67, 0x73, 0x74, 'J', 0}));
    EXPECT_EQ(EdipCommands::PushKey(EdipCommands::ENABLE_KEYS[0]),
              (Bytes{0x1B, 'A', 'T', 5, 20, 47, 40, 0x21, 0x22, 'C', 'R', 'e', 's', 'e', 't', 0}));
    EXPECT_EQ(EdipCommands::CentredText(64, 3, "NC"), (Bytes{0x1B, 'Z', 'C', 64, 3, 'N', 'C', 0}));
    // A data block too long for its count byte is cut.
    EXPECT_EQ(EdipCommands::Frame(EdipCommands::Data(300, 1)).size(), 255U + 5U);
}

TEST(EdipCommandsTest, NumbersShowFourDigitsAndTheSign)
{
    struct Case {
        float value;
        char const* text;
    };
    // The text is six characters wide with one decimal, and a minus sign sits directly before the
    // first digit shown. Only the last three integer digits appear, so 1234.5 gives 234.5; NaN
    // reads as zero.
    Case const cases[] = {
        {5.0F, "   5.0"},
        {12.34F, "  12.3"},
        {-5.0F, "  -5.0"},
        {-123.4F, "-123.4"},
        {1234.5F, " 234.5"},
        {999.94F, " 999.9"},
        {-0.5F, "  -0.5"},
        {0.04F, "   0.0"},
        {-12.3F, " -12.3"},
        {-999.9F, "-999.9"},
        {0.0F, "   0.0"},
        {100.0F, " 100.0"},
        {std::numeric_limits<float>::quiet_NaN(), "   0.0"},
        {1e30F, " 000.0"},
    };
    for (Case const& c : cases) {
        auto const text = EdipCommands::NumberText(c.value);
        EXPECT_EQ(std::string(text.begin(), text.end()), c.text) << c.value;
    }
}

TEST(EdipReplyReaderTest, TouchAndBarEntriesAmongOtherBytes)
{
    EdipReplyReader reader;
    // Idle bytes, the unknown letter X after an escape and the trailing 0x11 yield no entries.
    Bytes const reply{0x06, 0x1B, 'A', 1, 0x73, 0x06, 0x1B, 'X', 0x1B, 'B', 2, 1, 75, 0x11};
    auto const entries = reader.Read(reply);
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].kind, EdipReplyReader::Entry::KEY);
    EXPECT_EQ(entries[0].code, 0x73);
    EXPECT_EQ(entries[1].kind, EdipReplyReader::Entry::BAR);
    EXPECT_EQ(entries[1].count, 2);
    EXPECT_EQ(entries[1].code, 1);
    EXPECT_EQ(entries[1].value, 75);
    // A bar value of 27 is the escape byte: it is not taken for an entry.
    auto const escValue = reader.Read(Bytes{0x1B, 'B', 2, 1, 0x1B, 0x1B, 'A', 1, 0x11});
    ASSERT_EQ(escValue.size(), 2U);
    EXPECT_EQ(escValue[0].value, 0x1B);
    EXPECT_EQ(escValue[1].code, 0x11);
}

TEST(EdipReplyReaderTest, AnEntrySplitBetweenTwoRepliesIsKept)
{
    Bytes const stream{0x06, 0x1B, 'A', 1, 0x35, 0x1B, 'B', 2, 1, 60, 0x06};
    // Both ends are included, so one of the two replies is empty at cut 0 and at cut 11. Cut 3
    // parts the key entry after its letter.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        // A new reader for each cut keeps leftovers of the previous one out.
        EdipReplyReader reader;
        auto first = reader.Read(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)));
        auto const second = reader.Read(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(cut), stream.end()));
        first.insert(first.end(), second.begin(), second.end());
        ASSERT_EQ(first.size(), 2U) << "cut at " << cut;
        EXPECT_EQ(first[0].code, 0x35) << "cut at " << cut;
        EXPECT_EQ(first[1].value, 60) << "cut at " << cut;
    }
}

} // namespace
