#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "imaging/ImageBitmap8BppIndexed.h"
#include "imaging/ImageJPEG.h"
#include "imaging/ImageRGB24.h"
#include "imaging/ImageTestSupport.h"
#include "imaging/ImageYUV.h"
#include "support/LogCapture.h"

// Every encoding is read back by a decoder that shares nothing with ours:
// djpeg for JPEG, Python's base64, gzip and zlib for the CRI texts.

using namespace Corvane;
using namespace Corvane::Test;
using namespace Corvane::Imaging;

namespace {

std::vector<unsigned char> GreyBmp(std::uint32_t width, std::uint32_t height)
{
    BmpLayout layout{.width = width, .height = height};
    layout.pixels.resize(std::size_t{width} * height);
    for (std::size_t i = 0; i < layout.pixels.size(); ++i) {
        layout.pixels[i] = static_cast<unsigned char>((i * 7) & 0xFF);
    }
    return MakeBmp(layout);
}

std::vector<unsigned char> RgbPixels(unsigned width, unsigned height)
{
    std::vector<unsigned char> pixels(std::size_t{width} * height * 3);
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            unsigned char* p = &pixels[(std::size_t{y} * width + x) * 3];
            // Left half red, right half blue: a JPEG keeps that apart.
            p[0] = x < width / 2 ? 220 : 20;
            p[1] = 30;
            p[2] = x < width / 2 ? 20 : 220;
        }
    }
    return pixels;
}

TEST(CriGreyTest, CompressedLayoutInflatesToTheGreyBlock)
{
    std::vector<unsigned char> const file = GreyBmp(640, 480);
    ImageBitmap8BppIndexed const image(file.data(), static_cast<unsigned>(file.size()));
    std::vector<char> text;
    image.EncodeCRI(text, true);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\0');

    PythonCri const decoded = DecodeCriWithPython(CriText(text));
    // Marker 0x11, 307,212 inflated bytes (header 640, 480, 640), one 0x00
    // after the stream.
    EXPECT_EQ(decoded.summary, "17 307212 640 480 640 00");
    ASSERT_EQ(decoded.block.size(), 307212u);
    // Grey level = fourth palette byte = 255 - index in MakeBmp's palette.
    for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{641}, std::size_t{307199}}) {
        EXPECT_EQ(decoded.block[12 + i], 255 - ((i * 7) & 0xFF)) << i;
    }
}

TEST(CriGreyTest, RawLayoutAndCloudJpeg)
{
    std::vector<unsigned char> const file = GreyBmp(640, 480);
    ImageBitmap8BppIndexed const image(file.data(), static_cast<unsigned>(file.size()));
    std::vector<char> text;
    image.EncodeCRI(text, false);
    PythonCri const decoded = DecodeCriWithPython(CriText(text));
    // 0x10 and the 307,212-byte block: 307,213 decoded bytes.
    EXPECT_EQ(decoded.summary, "16 307212 640 480 640 -");
    EXPECT_EQ(text.size(), 4 * ((307213 + 2) / 3) + 1);

    std::vector<unsigned char> jpeg;
    image.EncodeCloud(jpeg);
    DecodedJpeg const picture = DecodeWithDjpeg(jpeg);
    ASSERT_TRUE(picture.ok);
    EXPECT_EQ(picture.width, 640);
    EXPECT_EQ(picture.height, 480);
    EXPECT_EQ(picture.components, 1);
}

TEST(CriGreyTest, PaletteWithoutGreyBytesIsBlack)
{
    BmpLayout layout{.width = 16, .height = 8, .colors = 2, .palette = {0x00FFFFFF, 0x00808080}};
    layout.pixels.assign(16 * 8, 1);
    std::vector<unsigned char> const file = MakeBmp(layout);
    ImageBitmap8BppIndexed const image(file.data(), static_cast<unsigned>(file.size()));
    std::vector<char> text;
    image.EncodeCRI(text, false);
    PythonCri const decoded = DecodeCriWithPython(CriText(text));
    ASSERT_EQ(decoded.block.size(), 12u + 128u);
    EXPECT_EQ(std::vector<unsigned char>(decoded.block.begin() + 12, decoded.block.end()),
              std::vector<unsigned char>(128, 0));
}

TEST(CriGreyTest, TinyImageHasNoRoomForGzipAndGivesNoText)
{
    LogCapture errors(Logging::ERROR);
    std::vector<unsigned char> const file = GreyBmp(2, 2);
    ImageBitmap8BppIndexed const image(file.data(), static_cast<unsigned>(file.size()));
    std::vector<char> text{'x'};
    image.EncodeCRI(text, true);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(errors.Lines(), (std::vector<std::string>{"Could not compress image: not done yet"}));
    // Uncompressed it still works.
    image.EncodeCRI(text, false);
    EXPECT_EQ(DecodeCriWithPython(CriText(text)).summary, "16 16 2 2 2 -");
}

TEST(JpegEncodingTest, ColourImagesDecodeWithTheirSizeAndColours)
{
    unsigned const width = 640;
    unsigned const height = 480;
    std::vector<unsigned char> const rgb = RgbPixels(width, height);
    ImageRGB24 const image(rgb.data(), static_cast<unsigned>(rgb.size()), width, height);

    std::vector<unsigned char> jpeg;
    image.EncodeCloud(jpeg);
    DecodedJpeg const picture = DecodeWithDjpeg(jpeg);
    ASSERT_TRUE(picture.ok);
    EXPECT_EQ(picture.width, 640);
    EXPECT_EQ(picture.height, 480);
    EXPECT_EQ(picture.components, 3);
    auto const pixel = [&](unsigned x, unsigned y, int c) {
        return static_cast<unsigned char>(picture.pixels[(std::size_t{y} * width + x) * 3 + c]);
    };
    EXPECT_GT(pixel(100, 240, 0), 180);
    EXPECT_LT(pixel(100, 240, 2), 60);
    EXPECT_GT(pixel(540, 240, 2), 180);
    EXPECT_LT(pixel(540, 240, 0), 60);

    // The CRI text is the Base64 of a JPEG file of the same picture.
    std::vector<char> text;
    image.EncodeCRI(text, true);
    PythonCri const decoded = DecodeCriWithPython(CriText(text));
    EXPECT_EQ(decoded.summary.substr(0, 4), "255 ");
    DecodedJpeg const fromCri = DecodeWithDjpeg(decoded.block);
    ASSERT_TRUE(fromCri.ok);
    EXPECT_EQ(fromCri.width, 640);
    EXPECT_EQ(fromCri.height, 480);
}

TEST(JpegEncodingTest, YuyvFrameBecomesAJpegOfItsSize)
{
    // 800 x 600 YUYV, all samples zero: the simulated camera's frame, shown
    // as uniform green by a decoder.
    std::vector<unsigned char> const frame(800 * 600 * 2, 0);
    ImageYUV const image(frame.data(), static_cast<unsigned>(frame.size()), 800, 600);
    std::vector<char> text;
    image.EncodeCRI(text, false);
    PythonCri const decoded = DecodeCriWithPython(CriText(text));
    DecodedJpeg const picture = DecodeWithDjpeg(decoded.block);
    ASSERT_TRUE(picture.ok);
    EXPECT_EQ(picture.width, 800);
    EXPECT_EQ(picture.height, 600);
    EXPECT_EQ(picture.components, 3);
    EXPECT_LT(static_cast<unsigned char>(picture.pixels[0]), 10);
    EXPECT_GT(static_cast<unsigned char>(picture.pixels[1]), 120);
    EXPECT_LT(static_cast<unsigned char>(picture.pixels[2]), 10);
}

TEST(JpegEncodingTest, LibraryErrorGivesAnEmptyResultAndTheProcessGoesOn)
{
    // Wider than JPEG allows: libjpeg reports an error, which must not end
    // the process.
    LogCapture errors(Logging::ERROR);
    std::vector<unsigned char> const wide(70000 * 3, 128);
    ImageRGB24 const image(wide.data(), static_cast<unsigned>(wide.size()), 70000, 1);
    std::vector<unsigned char> jpeg{1, 2, 3};
    image.EncodeCloud(jpeg);
    EXPECT_TRUE(jpeg.empty());
    std::vector<char> text{'x'};
    image.EncodeCRI(text, true);
    EXPECT_TRUE(text.empty());
    std::vector<std::string> const lines = errors.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Could not compress image to JPEG: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("65500"), std::string::npos) << lines[0];
}

TEST(YuvParseTest, GroupsBecomeTwoPixelsWithTheirChroma)
{
    unsigned char const frame[] = {10, 100, 20, 200, 30, 101, 40, 201};
    ImageYUV const image(frame, sizeof frame, 4, 1);
    EXPECT_EQ(image.GetData(), (std::vector<unsigned char>{10, 100, 200, 20, 100, 200, 30, 101, 201, 40, 101, 201}));
}

TEST(YuvParseTest, LengthMustMatchTheSizeExactly)
{
    std::vector<unsigned char> const frame(960001, 0);
    EXPECT_EQ(std::string([&] {
                  try {
                      ImageYUV image(frame.data(), 960001, 800, 600);
                  } catch (std::invalid_argument const& e) {
                      return std::string(e.what());
                  }
                  return std::string("accepted");
              }()),
              "invalid image data length (960001 < 960000)");
    EXPECT_NO_THROW(ImageYUV(frame.data(), 960000, 800, 600));

    unsigned char const odd[6] = {};
    try {
        ImageYUV image(odd, 6, 3, 1);
        ADD_FAILURE() << "accepted";
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(e.what(), "invalid image data length while parsing");
    }
}

TEST(RgbParseTest, ShortDataIsRefusedLongerAccepted)
{
    std::vector<unsigned char> const rgb(2 * 2 * 3 + 5, 7);
    try {
        ImageRGB24 image(rgb.data(), 11, 2, 2);
        ADD_FAILURE() << "accepted";
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(e.what(), "invalid image data length (11 < 12)");
    }
    ImageRGB24 const image(rgb.data(), static_cast<unsigned>(rgb.size()), 2, 2);
    EXPECT_EQ(image.GetData().size(), 12u);
}

TEST(JpegImageTest, CriTextIsTheFileAndBrokenFilesAreRefused)
{
    std::vector<unsigned char> const rgb = RgbPixels(64, 32);
    ImageRGB24 const source(rgb.data(), static_cast<unsigned>(rgb.size()), 64, 32);
    std::vector<unsigned char> file;
    source.EncodeCloud(file);
    ASSERT_GT(file.size(), 100u);

    ImageJPEG const image(file.data(), static_cast<unsigned>(file.size()));
    EXPECT_EQ(image.GetWidth(), 0u);
    EXPECT_EQ(image.GetHeight(), 0u);
    std::vector<char> text;
    image.EncodeCRI(text, true);
    EXPECT_EQ(DecodeCriWithPython(CriText(text)).block, file);
    std::vector<unsigned char> cloud;
    image.EncodeCloud(cloud);
    EXPECT_EQ(cloud, file);

    auto const refused = [](std::vector<unsigned char> const& bytes, unsigned length) {
        try {
            ImageJPEG broken(bytes.data(), length);
        } catch (std::invalid_argument const& e) {
            return std::string(e.what());
        }
        return std::string("accepted");
    };
    EXPECT_EQ(refused(file, static_cast<unsigned>(file.size() - 40)), "invalid JPEG data: no end of image");
    EXPECT_EQ(refused(file, 3), "invalid JPEG data: no start of image");
    std::vector<unsigned char> headerOnly(file.begin(), file.begin() + 30);
    headerOnly.push_back(0xFF);
    headerOnly.push_back(0xD9);
    EXPECT_NE(refused(headerOnly, static_cast<unsigned>(headerOnly.size())).find("invalid JPEG data: "),
              std::string::npos);
    EXPECT_NE(refused(headerOnly, static_cast<unsigned>(headerOnly.size())), "accepted");
    std::vector<unsigned char> padded = file;
    padded.resize(file.size() + 3, 0x00);
    EXPECT_EQ(refused(padded, static_cast<unsigned>(padded.size())), "accepted");
    std::vector<unsigned char> notJpeg(200, 0x41);
    EXPECT_EQ(refused(notJpeg, 200), "invalid JPEG data: no start of image");
}

TEST(ImageCopyTest, CopiesOwnTheirBytesAndMovesEmptyTheSource)
{
    std::vector<unsigned char> const rgb = RgbPixels(4, 2);
    ImageRGB24 original(rgb.data(), static_cast<unsigned>(rgb.size()), 4, 2);
    ImageRGB24 const copy = original;
    EXPECT_EQ(copy.GetData(), original.GetData());
    EXPECT_NE(copy.GetData().data(), original.GetData().data());
    ImageRGB24 const moved = std::move(original);
    EXPECT_EQ(moved.GetData(), copy.GetData());
    EXPECT_TRUE(original.GetData().empty()); // NOLINT(bugprone-use-after-move)
    // A moved-from image has no pixels and encodes to nothing.
    std::vector<unsigned char> jpeg{1};
    original.EncodeCloud(jpeg);
    EXPECT_TRUE(jpeg.empty());
    std::vector<char> text{'x'};
    original.EncodeCRI(text, true);
    EXPECT_TRUE(text.empty());
}

} // namespace
