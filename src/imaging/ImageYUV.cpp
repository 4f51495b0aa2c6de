/*
 * Spreads packed YUYV data to three bytes per pixel once, at construction, so that encoding can
 * pass the result straight to the YCbCr JPEG encoder.
 */
#include "imaging/ImageYUV.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace Corvane::Imaging {

ImageYUV::ImageYUV(unsigned char const* data, unsigned length, unsigned width, unsigned height) : Image(width, height)
{
    Parse(data, length);
}

void ImageYUV::Parse(unsigned char const* data, unsigned length)
{
    std::uint64_t const pixels = std::uint64_t{m_Width} * m_Height;
    if (std::uint64_t{length} != 2 * pixels || data == nullptr) {
        throw std::invalid_argument("invalid image data length (" + std::to_string(length) + " < " +
                                    std::to_string(2 * pixels) + ")");
    }
    // Filled aside and moved into m_Data at the end, so a throw in the loop leaves m_Data as it
    // was.
    std::vector<unsigned char> converted(pixels * 3, 0);
    std::uint64_t done = 0;
    std::uint64_t in = 0;
    unsigned char* out = converted.data();
    // Bytes 10 20 30 40 become 10 20 40 and 30 20 40. Groups run on across row ends: with width 3
    // and height 2, the last pixel of the first row shares its chroma with the first of the
    // second.
    while (done < pixels) {
        // A group of four bytes gives two pixels; an odd pixel count runs out.
        if (in + 4 > length) {
            throw std::invalid_argument("invalid image data length while parsing");
        }
        unsigned char const y0 = data[in];
        unsigned char const u = data[in + 1];
        unsigned char const y1 = data[in + 2];
        unsigned char const v = data[in + 3];
        in += 4;
        *out++ = y0;
        *out++ = u;
        *out++ = v;
        ++done;
        if (done < pixels) {
            *out++ = y1;
            *out++ = u;
            *out++ = v;
            ++done;
        }
    }
    m_Data = std::move(converted);
}

void ImageYUV::EncodeCloud(std::vector<unsigned char>& out) const
{
    ImageDataToCloudYCbCr(m_Data.data(), static_cast<unsigned>(m_Data.size()), out);
}

} // namespace Corvane::Imaging
