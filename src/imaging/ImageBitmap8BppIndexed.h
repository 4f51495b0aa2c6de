#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "imaging/Image.h"

namespace Corvane::Imaging {

// An 8-bit palette BMP file as the vision sensors deliver it, encoded as grey
// levels: the grey level of a pixel is the fourth byte of its palette entry
// (the byte after blue, green and red), not one of the colour bytes.
//
// Nothing of the header is trusted: a palette of more than 256 colours or
// beyond the data, a pixel area beyond the data and a width x height that
// overflows are refused like the formats it does not read, with
// std::invalid_argument. Rows are kept in the order the file stores them
// (bottom row first for an ordinary BMP), without their padding to four
// bytes.
class ImageBitmap8BppIndexed : public Image {
public:
    static constexpr unsigned FILE_HEADER_SIZE = 14;
    static constexpr unsigned INFO_HEADER_SIZE = 40;
    static constexpr unsigned PALETTE_OFFSET = FILE_HEADER_SIZE + INFO_HEADER_SIZE;
    static constexpr unsigned PALETTE_ENTRIES = 256;

    // data: the whole BMP file.
    ImageBitmap8BppIndexed(unsigned char const* data, unsigned length);

    Content GetContent() const override { return Content::Grey; }
    void AppendGreyLevels(std::vector<unsigned char>& out) const override;
    void EncodeCloud(std::vector<unsigned char>& out) const override;

    // The four-byte palette entry of the pixel at (x, y) in stored row order;
    // throws std::runtime_error without pixel data, std::out_of_range
    // outside the image.
    unsigned char const* GetPixel(unsigned x, unsigned y) const;

    static std::uint16_t Read2Byte(unsigned char const* data);
    static std::uint32_t Read4Byte(unsigned char const* data);

private:
    void Parse(unsigned char const* data, unsigned length);

    std::array<std::array<unsigned char, 4>, PALETTE_ENTRIES> m_Palette{};
    std::vector<unsigned char> m_Data;
};

} // namespace Corvane::Imaging
