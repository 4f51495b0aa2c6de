/*
 * Reads an uncompressed 8-bit palette BMP into a palette and a gap-free array of palette indices.
 * The constructor calls Parse, which checks the header fields against the data length before it
 * copies anything and throws on the first mismatch. Width and height stay 0 in the base class
 * until Parse has the pixels. Encoding looks each index up in the palette, collects the fourth
 * bytes as grey levels and hands them to the JPEG encoder of Image.
 */
#include "imaging/ImageBitmap8BppIndexed.h"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace Corvane::Imaging {

namespace {

// Offsets count from the start of the file, so those from OFFSET_WIDTH on include the 14 bytes of
// the file header.
constexpr unsigned OFFSET_FILE_SIZE = 2;
constexpr unsigned OFFSET_PIXELS = 10;
constexpr unsigned OFFSET_WIDTH = 18;
constexpr unsigned OFFSET_HEIGHT = 22;
constexpr unsigned OFFSET_BIT_COUNT = 28;
constexpr unsigned OFFSET_COMPRESSION = 30;
constexpr unsigned OFFSET_COLORS = 46;

} // namespace

ImageBitmap8BppIndexed::ImageBitmap8BppIndexed(unsigned char const* data, unsigned length) : Image(0, 0)
{
    Parse(data, length);
}

std::uint16_t ImageBitmap8BppIndexed::Read2Byte(unsigned char const* data)
{
    return static_cast<std::uint16_t>(data[0] | (data[1] << 8));
}

std::uint32_t ImageBitmap8BppIndexed::Read4Byte(unsigned char const* data)
{
    // Each byte is widened before its shift: as a promoted int, a top byte of 0x80 or more would
    // be shifted into the sign bit.
    return std::uint32_t{data[0]} | (std::uint32_t{data[1]} << 8) | (std::uint32_t{data[2]} << 16) |
        (std::uint32_t{data[3]} << 24);
}

void ImageBitmap8BppIndexed::Parse(unsigned char const* data, unsigned length)
{
    if (data == nullptr || length < 2 || data[0] != 'B' || data[1] != 'M') {
        throw std::invalid_argument("invalid file type");
    }
    // Both headers must be there before any field of them is read.
    if (length < PALETTE_OFFSET || Read4Byte(data + OFFSET_FILE_SIZE) > length) {
        throw std::invalid_argument("invalid file size");
    }
    std::uint32_t const pixelOffset = Read4Byte(data + OFFSET_PIXELS);
    std::uint32_t const width = Read4Byte(data + OFFSET_WIDTH);
    // Read as unsigned, so a negative height (rows stored top first) becomes at least 2^31 and
    // fails a size check below.
    std::uint32_t const height = Read4Byte(data + OFFSET_HEIGHT);
    if (width == 0 || height == 0) {
        throw std::invalid_argument("invalid image size");
    }
    if (Read2Byte(data + OFFSET_BIT_COUNT) != 8) {
        throw std::invalid_argument("bit depth not supported");
    }
    if (Read4Byte(data + OFFSET_COMPRESSION) != 0) {
        throw std::invalid_argument("compression not supported");
    }
    std::uint32_t colors = Read4Byte(data + OFFSET_COLORS);
    if (colors == 0) {
        colors = PALETTE_ENTRIES;
    }
    if (colors > PALETTE_ENTRIES) {
        throw std::invalid_argument("invalid palette size");
    }
    if (PALETTE_OFFSET + std::uint64_t{colors} * 4 > length) {
        throw std::invalid_argument("palette beyond end of data");
    }
    std::uint64_t const pixels = std::uint64_t{width} * height;
    if (pixels > std::numeric_limits<std::uint32_t>::max()) {
        throw std::invalid_argument("invalid image size");
    }
    // Every row is padded to a multiple of four bytes.
    std::uint64_t const stride = (std::uint64_t{width} + 3) / 4 * 4;
    // The last row needs only its pixels, not its padding.
    std::uint64_t const area = stride * (height - 1) + width;
    // For width 5 and height 3 the stride is 8 and the area 8 * 2 + 5 = 21 bytes.
    if (std::uint64_t{pixelOffset} + area > length) {
        throw std::invalid_argument("pixel data beyond end of data");
    }

    // Entries from colors on keep their zeros, so a pixel index past the stored palette gives grey
    // level 0.
    for (std::uint32_t i = 0; i < colors; ++i) {
        std::memcpy(m_Palette[i].data(), data + PALETTE_OFFSET + i * 4, 4);
    }
    std::vector<unsigned char> pixelData(pixels);
    for (std::uint32_t row = 0; row < height; ++row) {
        std::memcpy(pixelData.data() + std::uint64_t{row} * width, data + pixelOffset + row * stride, width);
    }
    m_Data = std::move(pixelData);
    m_Width = width;
    m_Height = height;
}

unsigned char const* ImageBitmap8BppIndexed::GetPixel(unsigned x, unsigned y) const
{
    // A moved-from image has no pixels but still its width and height, so the bounds check alone
    // would not stop the access.
    if (m_Data.empty()) {
        throw std::runtime_error("Bitmap8BppIndexed: image data not allocated!");
    }
    if (x >= m_Width || y >= m_Height) {
        throw std::out_of_range("Bitmap8BppIndexed: pixel outside the image");
    }
    return m_Palette[m_Data[std::size_t{y} * m_Width + x]].data();
}

void ImageBitmap8BppIndexed::AppendGreyLevels(std::vector<unsigned char>& out) const
{
    out.reserve(out.size() + m_Data.size());
    for (unsigned char const index : m_Data) {
        out.push_back(m_Palette[index][3]);
    }
}

void ImageBitmap8BppIndexed::EncodeCloud(std::vector<unsigned char>& out) const
{
    if (m_Data.empty()) {
        out.clear();
        return;
    }
    std::vector<unsigned char> grey;
    AppendGreyLevels(grey);
    // Parse refuses pixel counts above the 32-bit maximum, so the cast loses nothing.
    ImageDataToCloudGrayScale(grey.data(), static_cast<unsigned>(grey.size()), out);
}

} // namespace Corvane::Imaging
