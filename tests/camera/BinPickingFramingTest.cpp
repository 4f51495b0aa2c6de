/*
 * Checks how a byte stream from the bin picking camera is cut into messages and how each message's
 * text is parsed. Chunks go through Feed, which buffers them and calls back once per complete
 * message; the callback parses the buffered bytes and notes the result as a short string to
 * compare. The framing keeps state between calls, both the buffered bytes and whether pictures are
 * expected, so tests that depend on it pass one framing through several calls.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/BinPickingFraming.h"
#include "camera/BinPickingTestSupport.h"
#include "camera/CameraBinPicking.h"

using namespace Corvane;
using namespace Corvane::Test;
using Camera::BinPickingFraming;
using Camera::CameraBinPicking;
using testing::ElementsAre;
using testing::ElementsAreArray;

namespace {

// Each message as "<valid> <model> <angle>".
std::vector<std::string> Messages(std::vector<std::string> const& chunks, BinPickingFraming& framing)
{
    std::vector<std::string> seen;
    for (std::string const& chunk : chunks) {
        framing.Feed(chunk.data(), static_cast<unsigned>(chunk.size()),
                     [&](char const* message, unsigned buffered, unsigned /*stop*/) {
                         // The parser is given the count of buffered bytes, not the stop position,
                         // so it can read past this message into the next one in the same chunk.
                         CameraBinPicking::Message const m = CameraBinPicking::ParseText(message, buffered);
                         char text[64];
                         std::snprintf(text, sizeof(text), "%s %d %g", m.garbage ? "garbage" : m.valid ? "1" : "0", m.model,
                                       m.angle);
                         seen.emplace_back(text);
                     });
    }
    return seen;
}

// Starts from an empty framing, so that no case sees what another left behind.
std::vector<std::string> Messages(std::vector<std::string> const& chunks)
{
    BinPickingFraming framing;
    return Messages(chunks, framing);
}

struct FramingCase {
    char const* name;
    std::vector<std::string> chunks;
    std::vector<std::string> messages;
};

TEST(BinPickingFramingTest, CutsTheStreamIntoMessages)
{
    // The third field after PASS is the model and the sixth the angle: #1#2#3#4#5#6.5#7 gives "1 3
    // 6.5". A failure reads as "0 -1 0". Since parsing looks beyond the message's own stop, a pass
    // followed closely by a failure in the same chunk is reported as a failure as well.
    std::string const pass = BinPickingPass("190.0");
    FramingCase const cases[] = {
        {"stray bytes before a failure", {"xy0000startFAILstop"}, {"0 -1 0"}},
        {"pass fields", {pass}, {"1 7 190"}},
        {"pass without fields", {"0000startPASSstop"}, {"1 0 0"}},
        {"split over chunks", {pass.substr(0, 12), pass.substr(12, 9), pass.substr(21)}, {"1 7 190"}},
        {"two in one chunk, the first reading into the second",
         {"0000startPASS#1#2#3#4#5#6.5#7stop0000startPASS#1#2#4#4#5#-10#7stop"},
         {"1 3 6.5", "1 4 -10"}},
        {"failure within the text window of a pass", {"0000startPASS#1#2#3#4#5#6#7stop0000startFAILstop"},
         {"0 -1 0", "0 -1 0"}},
        {"chunk without a start is dropped", {"garbage stop", "0000startFAILstop"}, {"0 -1 0"}},
        {"start split while empty loses the message", {"0000st", "artPASSstop"}, {}},
        {"garbage numbers are no result", {"0000startPASS#x#1#2#3stop"}, {"garbage -1 0"}},
        {"missing fields are no result", {"0000startPASS#1#1#2#3stop"}, {"garbage -1 0"}},
        {"overflowing integers are clamped", {"0000startPASS#1#1#99999999999999#1#1#45#1stop"}, {"1 2147483647 45"}},
        {"a non-finite angle is no result", {"0000startPASS#1#1#3#1#1#nan#1stop"}, {"garbage -1 0"}},
        {"byte by byte",
         [] {
             std::vector<std::string> bytes;
             for (char c : std::string("ab0000startPASS#1#2#5#4#5#30#7stop")) {
                 bytes.emplace_back(1, c);
             }
             // Only the chunk holding the whole marker begins a message.
             bytes[2] = "0000start";
             // Entry 2 now holds all nine characters of the marker, so the eight single ones after
             // it (entries 3 to 10) go. The bytes before it arrive while the buffer is empty and
             // are dropped.
             bytes.erase(bytes.begin() + 3, bytes.begin() + 11);
             return bytes;
         }(),
         {"1 5 30"}},
    };
    for (FramingCase const& c : cases) {
        EXPECT_THAT(Messages(c.chunks), ElementsAreArray(c.messages)) << c.name;
    }
}

TEST(BinPickingFramingTest, OverflowEmptiesTheBuffer)
{
    BinPickingFraming framing;
    std::vector<std::string> chunks{"0000start"};
    // Adds chunks until the total, counting the 9 bytes of the marker, first exceeds the buffer;
    // only the last chunk no longer fits. None contains a stop, so no message may come out.
    for (unsigned total = 9; total <= BinPickingFraming::BUFFER_SIZE; total += 8192) {
        chunks.emplace_back(8192, 'x');
    }
    EXPECT_THAT(Messages(chunks, framing), testing::IsEmpty());
    EXPECT_EQ(framing.Buffered(), 0U);
    // The next message is taken again.
    EXPECT_THAT(Messages({"0000startFAILstop"}, framing), ElementsAre("0 -1 0"));
}

TEST(BinPickingFramingTest, ImageMessagesWaitForTheWholePicture)
{
    BinPickingFraming framing;
    std::string const message = BinPickingPassWithImage("90");
    // A smaller message would not show that the framing waits for a picture's worth of bytes.
    ASSERT_GT(message.size(), BinPickingFraming::IMAGE_SIZE);
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < message.size(); at += 8192) {
        chunks.push_back(message.substr(at, 8192));
    }
    // All chunks but the last: the message must not be reported before its end has come.
    EXPECT_THAT(Messages({chunks.begin(), chunks.end() - 1}, framing), testing::IsEmpty());
    EXPECT_TRUE(framing.ImageExpected());
    EXPECT_THAT(Messages({chunks.back()}, framing), ElementsAre("1 7 90"));
    // Still expecting pictures: a short failure waits for a picture's worth.
    EXPECT_THAT(Messages({"0000startFAILstop"}, framing), testing::IsEmpty());
    // These bytes join the failure still buffered from the call above, which is then reported.
    EXPECT_THAT(Messages({std::string(BinPickingFraming::IMAGE_SIZE, 'y') + "stop"}, framing),
                ElementsAre("0 -1 0"));
}

TEST(BinPickingFramingTest, ImageBlockOffsetsStayWithinTheBufferedBytes)
{
    struct ImageCase {
        std::string text;
        std::string error;
        unsigned offset;
        unsigned length;
    };
    // The offset counts from the start of the text: 9 bytes of marker, 4 of PASS, 5 of #BMP# and 2
    // of 4# put the picture at 20. The received bytes are those after the length field, including
    // the stop: BM6xstop is 8. On an error the message still counts as an image, but offset and
    // length stay 0.
    ImageCase const cases[] = {
        {"0000startPASS#BMP#4#BM6xstop", "", 20, 4},
        {"0000startPASS#BMP#999999#BM6xstop", "image length 999999 exceeds the 8 bytes received", 0, 0},
        {"0000startPASS#BMP#99999999999999999999#xstop", "invalid image length", 0, 0},
        {"0000startPASS#BMP#-1#xstop", "invalid image length", 0, 0},
        {"0000startPASS#BMP#", "invalid image length", 0, 0},
    };
    for (ImageCase const& c : cases) {
        CameraBinPicking::Message const m =
            CameraBinPicking::ParseText(c.text.data(), static_cast<unsigned>(c.text.size()));
        EXPECT_TRUE(m.image) << c.text;
        EXPECT_EQ(m.imageError, c.error) << c.text;
        EXPECT_EQ(m.imageOffset, c.offset) << c.text;
        EXPECT_EQ(m.imageLength, c.length) << c.text;
    }
}

} // namespace
