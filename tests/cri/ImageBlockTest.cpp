#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cri/ImageBlock.h"
#include "imaging/ImageBitmap8BppIndexed.h"
#include "imaging/ImageJPEG.h"
#include "imaging/ImageRGB24.h"
#include "imaging/ImageTestSupport.h"
#include "imaging/ImageYUV.h"
#include "support/LogCapture.h"

// Every text is read back by decoders that share nothing with ours: Python's
// base64, gzip and zlib, and djpeg for the JPEG files inside.

using namespace Corvane;
using namespace Corvane::Test;
using namespace Corvane::Imaging;
using Corvane::Cri::ImageBlock;

namespace {

std::vector<char> Encoded(Image const& image, bool compress)
{
    std::vector<char> text{'x'};
    ImageBlock::Encode(image, text, compress);
    return text;
}

TEST(ImageBlockTest, CompressedGreyBlockInflatesToTheHeaderAndGreyLevels)
{
    std::vector<unsigned char> const file = GreyBmp(640, 480);
    ImageBitmap8BppIndexed const image(file.data(), static_cast<unsigned>(file.size()));
    std::vector<char> const text = Encoded(image, true);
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

TEST(ImageBlockTest, RawGreyBlock)
{
    std::vector<unsigned char> const file = GreyBmp(640, 480);
    ImageBitmap8BppIndexed const image(file.data(), static_cast<unsigned>(file.size()));
    std::vector<char> const text = Encoded(image, false);
    PythonCri const decoded = DecodeCriWithPython(CriText(text));
    // 0x10 and the 307,212-byte block: 307,213 decoded bytes.
    EXPECT_EQ(decoded.summary, "16 307212 640 480 640 -");
    EXPECT_EQ(text.size(), 4 * ((307213 + 2) / 3) + 1);
}

TEST(ImageBlockTest, PaletteWithoutGreyBytesIsBlack)
{
    BmpLayout layout{.width = 16, .height = 8, .colors = 2, .palette = {0x00FFFFFF, 0x00808080}};
    layout.pixels.assign(16 * 8, 1);
    std::vector<unsigned char> const file = MakeBmp(layout);
    ImageBitmap8BppIndexed const image(file.data(), static_cast<unsigned>(file.size()));
    PythonCri const decoded = DecodeCriWithPython(CriText(Encoded(image, false)));
    ASSERT_EQ(decoded.block.size(), 12u + 128u);
    EXPECT_EQ(std::vector<unsigned char>(decoded.block.begin() + 12, decoded.block.end()),
              std::vector<unsigned char>(128, 0));
}

TEST(ImageBlockTest, TinyImageHasNoRoomForGzipAndGivesNoText)
{
    LogCapture errors(Logging::ERROR);
    std::vector<unsigned char> const file = GreyBmp(2, 2);
    ImageBitmap8BppIndexed const image(file.data(), static_cast<unsigned>(file.size()));
    EXPECT_TRUE(Encoded(image, true).empty());
    EXPECT_EQ(errors.Lines(), (std::vector<std::string>{"Could not compress image: not done yet"}));
    // Uncompressed it still works.
    EXPECT_EQ(DecodeCriWithPython(CriText(Encoded(image, false))).summary, "16 16 2 2 2 -");
}

// Colour pictures and JPEG files: the Base64 of a JPEG file of the picture,
// compressed or not.
TEST(ImageBlockTest, ColourPicturesAreJpegFilesOfTheirSize)
{
    std::vector<unsigned char> const rgb = RgbPixels(640, 480);
    ImageRGB24 const colour(rgb.data(), static_cast<unsigned>(rgb.size()), 640, 480);
    // 800 x 600 YUYV, all samples zero: the simulated camera's frame, shown
    // as uniform green by a decoder.
    std::vector<unsigned char> const frame(800 * 600 * 2, 0);
    ImageYUV const yuyv(frame.data(), static_cast<unsigned>(frame.size()), 800, 600);

    for (bool const compress : {true, false}) {
        SCOPED_TRACE(compress);
        PythonCri const fromRgb = DecodeCriWithPython(CriText(Encoded(colour, compress)));
        EXPECT_EQ(fromRgb.summary.substr(0, 4), "255 ");
        DecodedJpeg const rgbPicture = DecodeWithDjpeg(fromRgb.block);
        ASSERT_TRUE(rgbPicture.ok);
        EXPECT_EQ(rgbPicture.width, 640);
        EXPECT_EQ(rgbPicture.height, 480);
        EXPECT_GT(static_cast<unsigned char>(rgbPicture.pixels[(240 * 640 + 100) * 3]), 180);

        DecodedJpeg const yuvPicture = DecodeWithDjpeg(DecodeCriWithPython(CriText(Encoded(yuyv, compress))).block);
        ASSERT_TRUE(yuvPicture.ok);
        EXPECT_EQ(yuvPicture.width, 800);
        EXPECT_EQ(yuvPicture.height, 600);
        EXPECT_EQ(yuvPicture.components, 3);
        EXPECT_LT(static_cast<unsigned char>(yuvPicture.pixels[0]), 10);
        EXPECT_GT(static_cast<unsigned char>(yuvPicture.pixels[1]), 120);
        EXPECT_LT(static_cast<unsigned char>(yuvPicture.pixels[2]), 10);
    }

    std::vector<unsigned char> file;
    ImageRGB24(rgb.data(), static_cast<unsigned>(rgb.size()), 640, 480).EncodeCloud(file);
    ImageJPEG const jpeg(file.data(), static_cast<unsigned>(file.size()));
    EXPECT_EQ(DecodeCriWithPython(CriText(Encoded(jpeg, true))).block, file);
}

TEST(ImageBlockTest, PicturesThatCannotBeEncodedGiveNoText)
{
    LogCapture errors(Logging::ERROR);
    // Wider than JPEG allows: libjpeg reports an error, which must not end
    // the process.
    std::vector<unsigned char> const wide(70000 * 3, 128);
    ImageRGB24 const tooWide(wide.data(), static_cast<unsigned>(wide.size()), 70000, 1);
    EXPECT_TRUE(Encoded(tooWide, true).empty());
    ASSERT_EQ(errors.Lines().size(), 1u);
    EXPECT_EQ(errors.Lines()[0].rfind("Could not compress image to JPEG: ", 0), 0u) << errors.Lines()[0];

    // A moved-from image has no pixels.
    std::vector<unsigned char> const rgb = RgbPixels(4, 2);
    ImageRGB24 original(rgb.data(), static_cast<unsigned>(rgb.size()), 4, 2);
    ImageRGB24 const moved = std::move(original);
    EXPECT_FALSE(Encoded(moved, true).empty());
    EXPECT_TRUE(Encoded(original, true).empty()); // NOLINT(bugprone-use-after-move)
}

} // namespace
