/*
 * Checks how the image classes take in raw buffers and what EncodeCloud and AppendGreyLevels make
 * of them. Encoded colour and grey pictures pass through DecodeWithDjpeg, which runs the djpeg
 * program on temporary files, so those tests need it installed. The parsing tests compare GetData
 * with expected bytes, or the text of the std::invalid_argument that a constructor throws. Output
 * vectors often start with bytes in them, to show that EncodeCloud replaces the content while
 * AppendGreyLevels adds to it.
 */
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

// Every JPEG is read back by djpeg, a decoder that shares nothing with ours.

using namespace Corvane;
using namespace Corvane::Test;
using namespace Corvane::Imaging;

namespace {

TEST(GreyImageTest, GreyLevelsAndCloudJpeg)
{
    std::vector<unsigned char> const file = GreyBmp(640, 480);
    ImageBitmap8BppIndexed const image(file.data(), static_cast<unsigned>(file.size()));
    EXPECT_EQ(image.GetContent(), Image::Content::Grey);
    // The 42 must survive in front, which is why the size below is one more than the pixel count
    // and the levels are read at 1 + i.
    std::vector<unsigned char> grey{42};
    image.AppendGreyLevels(grey);
    ASSERT_EQ(grey.size(), 1u + 640u * 480u);
    EXPECT_EQ(grey[0], 42);
    // Grey level = fourth palette byte = 255 - index in MakeBmp's palette.
    for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{641}, std::size_t{307199}}) {
        // Index 641 is the second pixel of the second row: 641 * 7 = 4487, whose low byte is 135,
        // so the grey level is 120. Index 307199 is the last pixel.
        EXPECT_EQ(grey[1 + i], 255 - ((i * 7) & 0xFF)) << i;
    }

    std::vector<unsigned char> jpeg;
    image.EncodeCloud(jpeg);
    DecodedJpeg const picture = DecodeWithDjpeg(jpeg);
    // Stops here on failure because ok also vouches for the amount of pixel data matching the
    // decoded size.
    ASSERT_TRUE(picture.ok);
    EXPECT_EQ(picture.width, 640);
    EXPECT_EQ(picture.height, 480);
    EXPECT_EQ(picture.components, 1);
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
    // Channel c is 0 for red and 2 for blue. The pixels sit in a std::string, and where char is
    // signed a level such as 220 would read as negative without the cast.
    auto const pixel = [&](unsigned x, unsigned y, int c) {
        return static_cast<unsigned char>(picture.pixels[(std::size_t{y} * width + x) * 3 + c]);
    };
    // JPEG is lossy, so limits are used in place of the source levels 220 and 20. The columns 100
    // and 540 lie far from the colour edge at 320, where the halves may blend.
    EXPECT_GT(pixel(100, 240, 0), 180);
    EXPECT_LT(pixel(100, 240, 2), 60);
    EXPECT_GT(pixel(540, 240, 2), 180);
    EXPECT_LT(pixel(540, 240, 0), 60);
    // A colour picture has no grey levels.
    EXPECT_EQ(image.GetContent(), Image::Content::Jpeg);
    std::vector<unsigned char> grey;
    image.AppendGreyLevels(grey);
    EXPECT_TRUE(grey.empty());
}

TEST(JpegEncodingTest, LibraryErrorGivesAnEmptyResultAndTheProcessGoesOn)
{
    // Wider than JPEG allows: libjpeg reports an error, which must not end
    // the process.
    LogCapture errors(Logging::ERROR);
    std::vector<unsigned char> const wide(70000 * 3, 128);
    ImageRGB24 const image(wide.data(), static_cast<unsigned>(wide.size()), 70000, 1);
    // Stale bytes, so that an empty vector afterwards proves the failed call cleared it.
    std::vector<unsigned char> jpeg{1, 2, 3};
    image.EncodeCloud(jpeg);
    EXPECT_TRUE(jpeg.empty());
    std::vector<std::string> const lines = errors.Lines();
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a test for the prefix.
    EXPECT_EQ(lines[0].rfind("Could not compress image to JPEG: ", 0), 0u) << lines[0];
    // 65500 is libjpeg's largest image dimension; the 70000 pixels of width exceed it.
    EXPECT_NE(lines[0].find("65500"), std::string::npos) << lines[0];
}

TEST(YuvParseTest, GroupsBecomeTwoPixelsWithTheirChroma)
{
    unsigned char const frame[] = {10, 100, 20, 200, 30, 101, 40, 201};
    ImageYUV const image(frame, sizeof frame, 4, 1);
    // Four bytes Y, U, Y, V become two Y, U, V triples that share their chroma: 10, 100, 20, 200
    // gives (10, 100, 200) and (20, 100, 200).
    EXPECT_EQ(image.GetData(), (std::vector<unsigned char>{10, 100, 200, 20, 100, 200, 30, 101, 201, 40, 101, 201}));
}

TEST(YuvParseTest, LengthMustMatchTheSizeExactly)
{
    // One byte more than 800 * 600 * 2 = 960000. Unlike RGB data, a surplus is refused here.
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

    // Six bytes do match 3 * 1 * 2, so the length check passes, but a group takes four bytes and
    // the second one is incomplete. That gives a different message.
    unsigned char const odd[6] = {};
    try {
        ImageYUV image(odd, 6, 3, 1);
        // Reached only if the constructor did not throw; without it, an accepted image would pass
        // the test silently.
        ADD_FAILURE() << "accepted";
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(e.what(), "invalid image data length while parsing");
    }
}

TEST(RgbParseTest, ShortDataIsRefusedLongerAccepted)
{
    // 17 bytes for an image that needs 2 * 2 * 3 = 12. Passing 11 is one too few; passing all 17
    // works, and GetData keeps just the 12.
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

TEST(JpegImageTest, CloudPictureIsTheFileAndBrokenFilesAreRefused)
{
    std::vector<unsigned char> const rgb = RgbPixels(64, 32);
    ImageRGB24 const source(rgb.data(), static_cast<unsigned>(rgb.size()), 64, 32);
    std::vector<unsigned char> file;
    source.EncodeCloud(file);
    // The cuts below take 40 bytes off the end and copy the first 30, which needs a file longer
    // than that.
    ASSERT_GT(file.size(), 100u);

    ImageJPEG const image(file.data(), static_cast<unsigned>(file.size()));
    // A JPEG taken in as a file reports no size of its own, so callers can't rely on these getters
    // here.
    EXPECT_EQ(image.GetWidth(), 0u);
    EXPECT_EQ(image.GetHeight(), 0u);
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
    // Losing the last 40 bytes removes the closing marker FF D9.
    EXPECT_EQ(refused(file, static_cast<unsigned>(file.size() - 40)), "invalid JPEG data: no end of image");
    EXPECT_EQ(refused(file, 3), "invalid JPEG data: no start of image");
    std::vector<unsigned char> headerOnly(file.begin(), file.begin() + 30);
    // Adds an end marker behind 30 bytes of header, so that start and end are both present and the
    // refusal must come from what lies between them. The exact reason is left open.
    headerOnly.push_back(0xFF);
    headerOnly.push_back(0xD9);
    EXPECT_NE(refused(headerOnly, static_cast<unsigned>(headerOnly.size())).find("invalid JPEG data: "),
              std::string::npos);
    EXPECT_NE(refused(headerOnly, static_cast<unsigned>(headerOnly.size())), "accepted");
    std::vector<unsigned char> padded = file;
    // Zero bytes after the end marker are tolerated, so the marker need not be the last thing in
    // the data.
    padded.resize(file.size() + 3, 0x00);
    EXPECT_EQ(refused(padded, static_cast<unsigned>(padded.size())), "accepted");
    std::vector<unsigned char> notJpeg(200, 0x41);
    EXPECT_EQ(refused(notJpeg, 200), "invalid JPEG data: no start of image");
}

TEST(ImageCopyTest, CopiesOwnTheirBytesAndMovesEmptyTheSource)
{
    std::vector<unsigned char> const rgb = RgbPixels(4, 2);
    // Not const, because std::move on a const image would copy it and leave the source full.
    ImageRGB24 original(rgb.data(), static_cast<unsigned>(rgb.size()), 4, 2);
    ImageRGB24 const copy = original;
    EXPECT_EQ(copy.GetData(), original.GetData());
    // Equal content at different addresses shows a deep copy. The copy also serves as the
    // reference once the original has been emptied.
    EXPECT_NE(copy.GetData().data(), original.GetData().data());
    ImageRGB24 const moved = std::move(original);
    EXPECT_EQ(moved.GetData(), copy.GetData());
    EXPECT_TRUE(original.GetData().empty()); // NOLINT(bugprone-use-after-move)
    // A moved-from image has no pixels and encodes to nothing.
    std::vector<unsigned char> jpeg{1};
    original.EncodeCloud(jpeg);
    EXPECT_TRUE(jpeg.empty());
}

} // namespace
