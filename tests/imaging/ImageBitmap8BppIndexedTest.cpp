/*
 * Hands BMP files built in memory, sound and damaged, to the ImageBitmap8BppIndexed constructor
 * and checks the exact refusal text or the pixels that come out. For refusals, MakeBmp builds a
 * file, PutLE overwrites a field or a shorter length is passed, and ParseError turns the outcome
 * into a string. Accepted files are read back through GetPixel, which gives the four palette bytes
 * of a pixel and not its index, so the expected values depend on the palette that MakeBmp wrote.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/ImageBitmap8BppIndexed.h"
#include "imaging/ImageTestSupport.h"

using namespace Corvane;
using namespace Corvane::Test;
using Imaging::ImageBitmap8BppIndexed;

namespace {

// Only std::invalid_argument becomes text; another exception type escapes and fails the test. The
// length may be smaller than the vector, which imitates a truncated file.
std::string ParseError(std::vector<unsigned char> const& file, unsigned length)
{
    try {
        ImageBitmap8BppIndexed image(file.data(), length);
    } catch (std::invalid_argument const& e) {
        return e.what();
    }
    return "accepted";
}

std::string ParseError(std::vector<unsigned char> const& file)
{
    return ParseError(file, static_cast<unsigned>(file.size()));
}

struct HeaderCase {
    // Also becomes the suffix of the generated test's name, so it must be unique and free of
    // spaces and punctuation.
    char const* name;
    std::size_t offset; // where the change goes
    std::uint64_t value;
    // PutLE writes this many low bytes of value. The bit depth at 28 takes 2, since 4 would reach
    // into the compression field at 30.
    int bytes;
    char const* error;
};

// GoogleTest finds this overload through the argument's namespace and shows the case by name;
// otherwise it would dump the struct's raw bytes.
void PrintTo(HeaderCase const& c, std::ostream* out) { *out << c.name; }

class BmpHeaderTest : public testing::TestWithParam<HeaderCase> {};

namespace {

TEST_P(BmpHeaderTest, HeaderFieldIsCheckedBeforeAnyPixelIsRead)
{
    HeaderCase const& c = GetParam();
    std::vector<unsigned char> file = MakeBmp({.width = 8, .height = 4});
    PutLE(file, c.offset, c.value, c.bytes);
    EXPECT_EQ(ParseError(file), c.error);
}

// The unchanged file has 1110 bytes: 54 of headers, 1024 of palette and 4 rows of 8 pixels. A
// fifth row would need 1118. Pixel offset 0xFFFFFFF0 plus 32 pixel bytes wraps to 16 in 32 bits,
// and width 0xFFFFFFFF rounded up to a multiple of four wraps to 0, so narrow arithmetic would
// make both look harmless. 0xFFFFFFFC is -4 when read as a signed height.
INSTANTIATE_TEST_SUITE_P(
    Errors, BmpHeaderTest,
    testing::Values(HeaderCase{"FirstLetterNotB", 0, 'X', 1, "invalid file type"},
                    HeaderCase{"SecondLetterNotM", 1, 'X', 1, "invalid file type"},
                    HeaderCase{"FileSizeBeyondData", 2, 0x10000, 4, "invalid file size"},
                    HeaderCase{"WidthZero", 18, 0, 4, "invalid image size"},
                    HeaderCase{"HeightZero", 22, 0, 4, "invalid image size"},
                    HeaderCase{"TwentyFourBits", 28, 24, 2, "bit depth not supported"},
                    HeaderCase{"RunLengthEncoded", 30, 1, 4, "compression not supported"},
                    HeaderCase{"MorePaletteColoursThan256", 46, 257, 4, "invalid palette size"},
                    HeaderCase{"HugePaletteCount", 46, 0xFFFFFFFF, 4, "invalid palette size"},
                    HeaderCase{"PixelOffsetBeyondData", 10, 0xFFFFFFF0, 4, "pixel data beyond end of data"},
                    HeaderCase{"HeightBeyondData", 22, 5, 4, "pixel data beyond end of data"},
                    HeaderCase{"WidthTimesHeightOverflows", 18, 0xFFFFFFFF, 4, "invalid image size"},
                    HeaderCase{"NegativeHeightTopDown", 22, 0xFFFFFFFC, 4, "invalid image size"}),
    [](testing::TestParamInfo<HeaderCase> const& info) { return std::string(info.param.name); });

TEST(BmpParseTest, ShortAndTruncatedFilesAreRefused)
{
    std::vector<unsigned char> const file = MakeBmp({.width = 8, .height = 4});
    EXPECT_EQ(ParseError(file, 0), "invalid file type");
    EXPECT_EQ(ParseError(file, 1), "invalid file type");
    // The headers alone are cut: no field of them may be read.
    EXPECT_EQ(ParseError(file, 30), "invalid file size");
    // The file-size field still says the whole file: the given length rules.
    EXPECT_EQ(ParseError(file, static_cast<unsigned>(file.size() - 1)), "invalid file size");

    // A file whose size field lies, with the palette cut off.
    std::vector<unsigned char> lying = file;
    // The size field must agree with the passed length, or the size check would answer first. With
    // both at 60, the palette check is reached, and the palette would end at 1078.
    PutLE(lying, 2, 60, 4);
    EXPECT_EQ(ParseError(lying, 60), "palette beyond end of data");
    // ... and with the palette complete but the pixels cut off.
    PutLE(lying, 2, 54 + 1024 + 10, 4);
    // 1088 bytes hold 10 of the 32 pixel bytes.
    EXPECT_EQ(ParseError(lying, 54 + 1024 + 10), "pixel data beyond end of data");
}

TEST(BmpParseTest, RowsSkipTheirPaddingAndKeepTheFileOrder)
{
    // 3 pixels per row: each row is padded with one byte (0xEE in MakeBmp).
    std::vector<unsigned char> const file = MakeBmp({.width = 3, .height = 2, .pixels = {1, 2, 3, 4, 5, 6}});
    ImageBitmap8BppIndexed const image(file.data(), static_cast<unsigned>(file.size()));
    EXPECT_EQ(image.GetWidth(), 3u);
    EXPECT_EQ(image.GetHeight(), 2u);
    std::vector<int> indices;
    for (unsigned y = 0; y < 2; ++y) {
        for (unsigned x = 0; x < 3; ++x) {
            // MakeBmp's palette entry i is {i, i, i, 255 - i}.
            indices.push_back(image.GetPixel(x, y)[0]);
        }
    }
    // A padding byte taken for a pixel would show up here as 238. The first row in the file is y =
    // 0; rows are not flipped.
    EXPECT_EQ(indices, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_THROW(image.GetPixel(3, 0), std::out_of_range);
    EXPECT_THROW(image.GetPixel(0, 2), std::out_of_range);
}

TEST(BmpParseTest, PaletteSizeDecidesWhichEntriesAreDefined)
{
    // Two colours: indices 2 and above hit entries the file does not define.
    std::vector<unsigned char> const two =
        MakeBmp({.width = 4, .height = 1, .colors = 2, .palette = {0x40302010, 0x80706050}, .pixels = {0, 1, 2, 255}});
    ImageBitmap8BppIndexed const image(two.data(), static_cast<unsigned>(two.size()));
    // PutLE stores 0x40302010 lowest byte first, hence 0x10, 0x20, 0x30, 0x40.
    EXPECT_EQ(std::vector<unsigned char>(image.GetPixel(0, 0), image.GetPixel(0, 0) + 4),
              (std::vector<unsigned char>{0x10, 0x20, 0x30, 0x40}));
    EXPECT_EQ(image.GetPixel(1, 0)[3], 0x80);
    // With two colours the palette ends at byte 62, where the pixels begin. Reading a third entry
    // from the file would give the pixel bytes 0, 1, 2, 255 instead of zeros.
    EXPECT_EQ(std::vector<unsigned char>(image.GetPixel(2, 0), image.GetPixel(2, 0) + 4),
              (std::vector<unsigned char>(4, 0)));

    // Count 0 means all 256 entries.
    std::vector<unsigned char> const all = MakeBmp({.width = 4, .height = 1, .colors = 0, .pixels = {0, 1, 200, 255}});
    ImageBitmap8BppIndexed const full(all.data(), static_cast<unsigned>(all.size()));
    EXPECT_EQ(full.GetPixel(2, 0)[0], 200);
    EXPECT_EQ(full.GetPixel(3, 0)[3], 0);
}

// The last byte has its top bit set, so the four-byte result lies above the range of a signed
// 32-bit integer.
TEST(BmpParseTest, LittleEndianReads)
{
    unsigned char const bytes[] = {0x01, 0x02, 0x03, 0x84};
    EXPECT_EQ(ImageBitmap8BppIndexed::Read2Byte(bytes), 0x0201);
    EXPECT_EQ(ImageBitmap8BppIndexed::Read4Byte(bytes), 0x84030201u);
}

} // namespace

} // namespace
