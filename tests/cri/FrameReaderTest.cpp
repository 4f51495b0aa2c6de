#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cri/Frame.h"
#include "cri/FrameReader.h"

namespace {

using Corvane::Cri::Frame;
using Corvane::Cri::FrameReader;

struct Fed {
    std::vector<std::string> messages;
    int overflows = 0;
};

Fed FeedAll(FrameReader& reader, std::string const& bytes)
{
    Fed fed;
    for (char c : bytes) {
        switch (reader.Feed(c)) {
        case FrameReader::Result::Message:
            fed.messages.emplace_back(reader.Message());
            // The byte after the message is 0, for readers of C strings.
            EXPECT_EQ(reader.Message().data()[reader.Message().size()], '\0');
            break;
        case FrameReader::Result::Overflow:
            ++fed.overflows;
            break;
        case FrameReader::Result::None:
            break;
        }
    }
    return fed;
}

TEST(FrameReaderTest, CutsMessagesOutOfGarbageAndSplitDelivery)
{
    FrameReader reader;
    // Garbage, a half token, line feeds between messages; no line feed needed at the end.
    Fed const fed = FeedAll(reader, "xx CRISTA\nCRISTART 1 CMD Reset CRIEND\n\nnoise CRISTART 2 QUIT CRIEND");
    ASSERT_EQ(fed.messages.size(), 2U);
    EXPECT_EQ(fed.messages[0], "CRISTART 1 CMD Reset CRIEND");
    EXPECT_EQ(fed.messages[1], "CRISTART 2 QUIT CRIEND");

    // The message completes at the "D" of "CRIEND", byte by byte.
    FrameReader split;
    std::string const text = "CRISTART 3 CMD GetVersion CRIEND";
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        EXPECT_EQ(split.Feed(text[i]), FrameReader::Result::None) << i;
    }
    EXPECT_EQ(split.Feed(text.back()), FrameReader::Result::Message);
    EXPECT_EQ(split.Message(), text);
}

TEST(FrameReaderTest, DropsAMessageThatReachesTheLimitAndResynchronises)
{
    std::string const head = "CRISTART 1 CMD ListFiles ";
    std::string const end = " CRIEND";
    // Exactly at the limit: handled.
    std::string const fits = head + std::string(FrameReader::MAX_MESSAGE - head.size() - end.size(), 'a') + end;
    ASSERT_EQ(fits.size(), FrameReader::MAX_MESSAGE);
    FrameReader reader;
    Fed fed = FeedAll(reader, fits);
    ASSERT_EQ(fed.messages.size(), 1U);
    EXPECT_EQ(fed.messages[0].size(), FrameReader::MAX_MESSAGE);
    EXPECT_EQ(fed.overflows, 0);

    // One byte longer: dropped at the limit, the next message is found.
    std::string const tooLong = head + std::string(FrameReader::MAX_MESSAGE - head.size() - end.size() + 1, 'a') + end;
    fed = FeedAll(reader, tooLong + "CRISTART 2 CMD Reset CRIEND");
    EXPECT_EQ(fed.overflows, 1);
    ASSERT_EQ(fed.messages.size(), 1U);
    EXPECT_EQ(fed.messages[0], "CRISTART 2 CMD Reset CRIEND");
}

TEST(FrameTest, FramesTextAndFindsReservedTokens)
{
    std::string out;
    Frame::Append(42, "CMDACK 7", out);
    Frame::Append(0, std::string_view("MESSAGE a\0b", 11), out);
    EXPECT_EQ(out, "CRISTART 42 CMDACK 7 CRIEND\nCRISTART 0 MESSAGE a CRIEND\n");
    for (char const* text : {"a CRISTART b", "CRIEND", "xCRIENDx"}) {
        EXPECT_TRUE(Frame::HasReservedToken(text)) << text;
    }
    for (char const* text : {"cristart", "CRIEN D", "INFO Version Corvane 17"}) {
        EXPECT_FALSE(Frame::HasReservedToken(text)) << text;
    }
}

} // namespace
