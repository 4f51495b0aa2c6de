#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cri/Frame.h"
#include "cri/FrameReader.h"
#include "cri/ReadDeadlines.h"

namespace {

using Corvane::Cri::Frame;
using Corvane::Cri::FrameReader;
using Corvane::Cri::ReadDeadlines;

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

// A long line (a download chunk) is scanned many bytes at a time: a token
// is found wherever it lies, also across the end of a block or of a group
// of bytes tested together and in the last bytes, and a near miss or a
// "CRI" alone is not one.
TEST(FrameTest, FindsReservedTokensAnywhereInALongLine)
{
    std::string const filler(1000, 'A');
    for (std::string_view const token : {"CRIEND", "CRISTART"}) {
        for (std::size_t at = 0; at + 6 <= filler.size(); ++at) {
            std::string text = filler;
            text.replace(at, std::min(token.size(), text.size() - at), token);
            text.resize(std::max(text.size(), at + token.size()), 'A');
            EXPECT_TRUE(Frame::HasReservedToken(text)) << token << " at " << at;
        }
    }
    std::string text = filler;
    for (std::size_t at = 0; at + 6 < text.size(); at += 61) {
        text.replace(at, 6, at % 2 == 0 ? "CRIENd" : "CRISTA");
    }
    text.replace(text.size() - 5, 5, "CRIEN");
    EXPECT_FALSE(Frame::HasReservedToken(text));
}

// Texts dense with near misses, of every length up to several blocks: the
// answer is that of a plain search for the two tokens.
TEST(FrameTest, ReservedTokenScanAgreesWithAPlainSearch)
{
    std::mt19937 random(7);
    std::string_view const letters = "CRISTAENDx";
    for (int round = 0; round < 5'000; ++round) {
        std::string text(random() % 300, 'x');
        for (char& c : text) {
            c = letters[random() % letters.size()];
        }
        if (round % 3 == 0 && text.size() >= 6) {
            text.replace(random() % (text.size() - 5), 6, "CRIEND");
        }
        bool const expected =
            text.find("CRISTART") != std::string::npos || text.find("CRIEND") != std::string::npos;
        ASSERT_EQ(Frame::HasReservedToken(text), expected) << text;
    }
}

// A long text is sent in three pieces straight from its string: together
// they are the frame Append builds.
TEST(FrameTest, PiecesMakeTheSameFrame)
{
    for (auto const& [number, text] : std::vector<std::pair<int, std::string>>{
             {0, "CMD DownloadFileChunk 0 QUJD"}, {999, std::string("MESSAGE a\0b", 11)}, {-1, ""}}) {
        std::string whole;
        Frame::Append(number, text, whole);
        char head[Frame::HEAD_MAX];
        std::string pieces(head, Frame::Head(number, head));
        pieces.append(Frame::Body(text)).append(Frame::TAIL);
        EXPECT_EQ(pieces, whole);
    }
}

// The reader's deadlines on a clock the test moves: no sleeping, every
// deadline checked one millisecond before and at its end.
TEST(ReadDeadlinesTest, FirstMessageWholeMessageAndSilenceOnTheGivenClock)
{
    using namespace std::chrono_literals;
    using Verdict = ReadDeadlines::Verdict;
    ReadDeadlines::Limits limits;
    limits.messageTimeout = 1000ms;
    limits.firstMessageTimeout = 5000ms;
    limits.messageDeadline = 3000ms;
    limits.pollInterval = 2000ms;
    auto const t0 = std::chrono::steady_clock::time_point{} + 1h;

    // Nothing ever comes: closed just after the first-message time, and the
    // reader's wait never sleeps past it.
    {
        ReadDeadlines quiet(limits, t0);
        EXPECT_EQ(quiet.Check(t0 + 5000ms), Verdict::Open);
        EXPECT_EQ(quiet.Check(t0 + 5001ms), Verdict::NoFirstMessage);
        EXPECT_EQ(quiet.Wait(t0, false), 2000ms);
        EXPECT_EQ(quiet.Wait(t0 + 4500ms, false), 501ms);
        EXPECT_EQ(quiet.Wait(t0 + 6000ms, false), 0ms);
        EXPECT_EQ(quiet.Reason(Verdict::NoFirstMessage), "40 (no complete message within 5000 ms of connecting)");
    }

    // A first message, then one that trickles in without falling silent:
    // closed after the whole-message time from its first byte.
    ReadDeadlines reader(limits, t0);
    reader.Received(t0 + 100ms);
    reader.MessageComplete();
    reader.ChunkDone(false, t0 + 100ms);
    EXPECT_EQ(reader.Check(t0 + 1h), Verdict::Open); // idle between messages is no fault
    auto const began = t0 + 1h;
    for (auto at = began; at < began + 3000ms; at += 500ms) {
        reader.Received(at);
        reader.ChunkDone(true, at);
        EXPECT_EQ(reader.CheckSilence(at + 999ms, true), Verdict::Open);
    }
    EXPECT_EQ(reader.Wait(began + 2600ms, true), 401ms);
    EXPECT_EQ(reader.Check(began + 3000ms), Verdict::Open);
    EXPECT_EQ(reader.Check(began + 3001ms), Verdict::MessageTooLong);
    EXPECT_EQ(reader.Reason(Verdict::MessageTooLong), "41 (message not complete within 3000 ms)");

    // A begun message that falls silent; silence between messages is none.
    auto const last = began + 2500ms;
    EXPECT_EQ(reader.CheckSilence(last + 1000ms, true), Verdict::Open);
    EXPECT_EQ(reader.CheckSilence(last + 1001ms, true), Verdict::MessageSilent);
    EXPECT_EQ(reader.CheckSilence(last + 1h, false), Verdict::Open);
    EXPECT_EQ(reader.Reason(Verdict::MessageSilent).rfind("41 (read failed at body of message), ", 0), 0U);
    EXPECT_EQ(reader.Reason(Verdict::Open), "");

    // The message completes: its deadline is gone.
    reader.MessageComplete();
    reader.ChunkDone(false, began + 1h);
    EXPECT_EQ(reader.Check(began + 1h), Verdict::Open);

    // A read whose complete messages take the reader longer than the
    // deadline to handle, and that ends in the first bytes of the next: the
    // next is timed from when the reader is done with the read, and is
    // silent only from then.
    auto const read = began + 2h;
    reader.Received(read);
    reader.ChunkDone(true, read + 4000ms);
    EXPECT_EQ(reader.Check(read + 4001ms), Verdict::Open);
    EXPECT_EQ(reader.CheckSilence(read + 4999ms, true), Verdict::Open);
    EXPECT_EQ(reader.Check(read + 7000ms), Verdict::Open);
    EXPECT_EQ(reader.Check(read + 7001ms), Verdict::MessageTooLong);
}

} // namespace
