/*
 * Turns raw O2D sensor bytes into sink calls and checks both their values and their order. Feed
 * hands a receiver the bytes in read-sized pieces, the receiver calls back into a RecordingSink,
 * and the tests compare the sink's list of strings with the expected one. The streams cover result
 * messages, images attached to results, picture replies beginning with 1002 and device information
 * beginning with 1003. Refused image lengths and model names are also checked through the log.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "camera/IFMO2DReceiver.h"
#include "imaging/ImageTestSupport.h"
#include "support/LogCapture.h"

using namespace Corvane;
using namespace Corvane::Test;
using Camera::IFMO2DModel;
using Camera::IFMO2DReceiver;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

namespace {

// Writes down what the receiver reports.
class RecordingSink : public Camera::IFMO2DSink {
public:
    // The planar result is written without brackets and the spatial one with them, so the text
    // also shows which overload was called. %g drops trailing zeros: 30.5000 in a message is
    // recorded as 30.5.
    void ResultPass(int x, int y, double angle, int model) override
    {
        Add("pass %d %d %g %d", x, y, angle, model);
    }
    void ResultPass(DataTypes::Vector3 const& p, double angle, int model) override
    {
        char text[128];
        std::snprintf(text, sizeof(text), "pass (%g %g %g) %g %d", static_cast<double>(p.x), static_cast<double>(p.y),
                      static_cast<double>(p.z), angle, model);
        calls.emplace_back(text);
    }
    void ResultFail() override { calls.emplace_back("fail"); }
    void ResultError() override { calls.emplace_back("error"); }
    void ProtocolVersion(IFMO2DModel format) override
    {
        calls.emplace_back(format == IFMO2DModel::O2D500 ? "format 500" : "format 200");
    }
    // Stored as well as recorded, because CurrentModel gives this value back to the receiver that
    // reported it.
    void Model(IFMO2DModel m) override
    {
        model = m;
        calls.emplace_back("model " + std::to_string(static_cast<int>(m)));
    }
    IFMO2DModel CurrentModel() const override { return model; }
    bool ImageOutput() const override { return images; }
    void Image(std::shared_ptr<Imaging::Image const> image) override
    {
        calls.emplace_back(image ? "image " + std::to_string(image->GetWidth()) + "x" +
                                       std::to_string(image->GetHeight())
                                 : std::string("no image"));
    }
    std::string const& SinkName() const override { return name; }

    std::vector<std::string> calls;
    IFMO2DModel model = IFMO2DModel::O2D200;
    bool images = true;
    std::string name = "Cam";

private:
    // The format must take int, int, double, int in that order. Text beyond 127 characters is cut.
    void Add(char const* format, int x, int y, double angle, int m)
    {
        char text[128];
        std::snprintf(text, sizeof(text), format, x, y, angle, m);
        calls.emplace_back(text);
    }
};

void Feed(IFMO2DReceiver& receiver, std::string bytes)
{
    // Reads come in pieces of at most 128 bytes, as the reader makes them.
    for (std::size_t at = 0; at < bytes.size(); at += 128) {
        // The piece lives for one turn of the loop, so the receiver has to copy whatever it still
        // needs later.
        std::string piece = bytes.substr(at, 128);
        // Asked anew for each piece, because the piece before may have announced an image or
        // completed one.
        if (receiver.MissingImageBytes() > 0) {
            receiver.ConsumePartialImageData(piece.data(), static_cast<int>(piece.size()));
        } else {
            receiver.ConsumePartialMessage(piece.data(), static_cast<int>(piece.size()));
            receiver.ParsePartialMessage();
        }
    }
}

struct ParseCase {
    char const* name;
    std::string bytes;
    std::vector<std::string> calls;
};

TEST(IFMO2DReceiverTest, ResultMessagesOfEveryFormat)
{
    // The expected calls show which fields count. In the O2D200 pass, 2 is the model, 320 and 240
    // the position and 45.5 the angle, while 12.5, 3 and 87.0 are not reported. The detailed
    // O2D500 pass takes the later pair 701, 501 and not 700, 500; the simple one has no angle, so
    // 0 is reported. A recognized format is reported before its result, even when that result is a
    // fail.
    ParseCase const cases[] = {
        {"O2D200 pass", "0000startPASS#12.5#3#2#320#240#45.5#87.0\r\n", {"format 200", "pass 320 240 45.5 2"}},
        {"O2D200 fail", "0000startFAIL#12.5#3\r\n", {"format 200", "fail"}},
        {"O2D200 pass without its block", "0000startPASS#12.5#3\r\n", {"format 200", "fail"}},
        {"O2D500 detailed", "0000start#1#1#700#500#0.9500#30.5000#701#501#0.9500#stop",
         {"format 500", "pass 701 501 30.5 0"}},
        {"O2D500 simple", "0000start#0#1#700#500#0.9500#stop", {"format 500", "pass 700 500 0 0"}},
        {"model list", "0000startM1#1O100.5#-20#3#45#stop", {"format 500", "pass (100.5 -20 3) 45 1"}},
        {"model list without an object", "0000startM1#0stop", {"format 500", "fail"}},
        {"unknown text after the marker", "0000startXYZ\r\n", {"fail"}},
        {"a message cut by the read waits for its rest", "0000startPA", {}},
        {"two results in one read", "0000startFAIL#1#2\r\n0000startPASS#1#1#4#10#20#-30#50\r\n",
         {"format 200", "fail", "format 200", "pass 10 20 -30 4"}},
        {"marker after five zero digits", "00000startPASS#1#1#4#10#20#5#50\r\n", {"format 200", "pass 10 20 5 4"}},
        {"garbage numbers", "0000startPASS#1#1#x#10#20#5#50\r\n", {"format 200", "fail"}},
        {"oversized integers are clamped", "0000startPASS#1#1#9999999999#10#20#5#50\r\n",
         {"format 200", "pass 10 20 5 2147483647"}},
    };
    for (ParseCase const& c : cases) {
        // Fresh for each case: the cut message leaves bytes waiting in its receiver, which would
        // otherwise run into the next case.
        RecordingSink sink;
        IFMO2DReceiver receiver(sink);
        Feed(receiver, c.bytes);
        EXPECT_THAT(sink.calls, ElementsAreArray(c.calls)) << c.name;
    }
}

TEST(IFMO2DReceiverTest, AttachedImagesUpToTwoMebibytes)
{
    std::vector<unsigned char> const bmp = MakeBmp({.width = 64, .height = 48});
    {
        RecordingSink sink;
        IFMO2DReceiver receiver(sink);
        char length[16];
        std::snprintf(length, sizeof(length), "%09zu", bmp.size());
        // The text up to the image is 45 bytes and the BMP 4150, so the image ends at byte 4195.
        // The last piece starts at 4096 and holds 99 image bytes plus the 19 of the FAIL message.
        // It goes in as image data, so the receiver itself must pass the rest on to its message
        // parsing.
        Feed(receiver, std::string("0000startPASS#1#1#4#10#20#5#50#BMP#") + length + "#" +
                           std::string(bmp.begin(), bmp.end()) + "0000startFAIL#1#1\r\n");
        EXPECT_THAT(sink.calls, ElementsAre("format 200", "pass 10 20 5 4", "image 64x48", "format 200", "fail"));
    }
    {
        RecordingSink sink;
        IFMO2DReceiver receiver(sink);
        // Exactly 2 * 1024 * 1024 bytes, the largest length accepted. No image bytes follow, so
        // the expected size is still set when it is read.
        Feed(receiver, "0000startPASS#1#1#4#10#20#5#50#BMP#002097152#");
        EXPECT_EQ(receiver.ImageExpected(), 2097152U);
    }
    struct Refusal {
        std::string bytes;
        std::string error;
    };
    for (Refusal const& r : {
             Refusal{"0000startPASS#1#1#4#10#20#5#50#BMP#002097153#xx",
                     "Camera IFM O2D 'Cam': Image data too large! 2097153 bytes"},
             Refusal{"0000startPASS#1#1#4#10#20#5#50#BMP#000000000#xx",
                     "Camera IFM O2D 'Cam': Could not parse image data length!"},
             Refusal{"1002999999999" + std::string(8, 'x'), "Camera IFM O2D 'Cam': Image data too large! 999999999 bytes"},
         }) {
        // Each refusal must log exactly one error and leave no image pending, whether the length
        // came with a result or with a 1002 reply.
        RecordingSink sink;
        IFMO2DReceiver receiver(sink);
        LogCapture errors(Logging::LogLevel::ERROR);
        Feed(receiver, r.bytes);
        EXPECT_EQ(receiver.ImageExpected(), 0U) << r.bytes;
        EXPECT_EQ(receiver.ImageCapacity(), 0U) << "never allocated: " << r.bytes;
        EXPECT_THAT(errors.Lines(), ElementsAre(r.error));
    }
}

// The receiver must find the BMP inside a picture reply by its signature, since filler comes
// first. The size 4150 is 0x1036 and BMP stores it low byte first, so 0x36 directly follows the
// letters BM.
TEST(IFMO2DReceiverTest, PictureRepliesAndSignatures)
{
    // 4150 bytes: the size field's low byte is 0x36, as in the sensor's files.
    std::vector<unsigned char> const bmp = MakeBmp({.width = 64, .height = 48});
    char header[32];
    // Three filler bytes before the BMP, as the sensor's picture header.
    std::snprintf(header, sizeof(header), "1002%09zu", bmp.size() + 3);
    // One receiver serves both halves of the test, so the first picture must be fully used up
    // before the second header arrives.
    RecordingSink sink;
    IFMO2DReceiver receiver(sink);
    // An error reply and a zero length are passed over.
    Feed(receiver, "1002!\r\n" + std::string(header) + "abc" + std::string(bmp.begin(), bmp.end()));
    EXPECT_THAT(sink.calls, ElementsAre("image 64x48"));

    // No signature within the first 128 bytes: nothing.
    sink.calls.clear();
    // The announced length includes the filler: 4150 + 128 = 4278. The BMP itself is intact, but
    // it begins just after the bytes that are searched.
    std::snprintf(header, sizeof(header), "1002%09zu", bmp.size() + 128);
    Feed(receiver, std::string(header) + std::string(128, 'z') + std::string(bmp.begin(), bmp.end()));
    EXPECT_THAT(sink.calls, IsEmpty());
}

TEST(IFMO2DReceiverTest, DeviceInformationNamesTheModel)
{
    struct ModelCase {
        std::string name;
        IFMO2DModel model;
        char const* log;
    };
    for (ModelCase const& c : {
             ModelCase{"O2D500xy", IFMO2DModel::O2D500, "Camera IFM O2D 'Cam': 500 series (model O2D500xy) recognized"},
             ModelCase{"O2D222", IFMO2DModel::O2D200, "Camera IFM O2D 'Cam': 200 series (model O2D222) recognized"},
             ModelCase{"X100", IFMO2DModel::Unrecognised, "Camera IFM O2D 'Cam': Unknown camera model X100"},
         }) {
        RecordingSink sink;
        // Differs from the sink's default of O2D200, so the O2D222 case passes only if the
        // receiver really reports a model. For X100 the value stays the same, and the log line
        // shows that the reply was read.
        sink.model = IFMO2DModel::Unrecognised;
        IFMO2DReceiver receiver(sink);
        TakeLogLines();
        // The short error reply comes first and must not disturb the real one, where the model
        // name stands between two tabs.
        Feed(receiver, "1003G?\r\n1003IFM ELECTRONIC\t" + c.name + "\tV1.2\r\n");
        EXPECT_EQ(sink.model, c.model) << c.name;
        auto const lines = TakeLogTexts();
        EXPECT_THAT(lines, testing::Contains(c.log));
    }
}

} // namespace
