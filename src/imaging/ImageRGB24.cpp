/*
 * Keeps the pixels of an RGB picture without padding and compresses them to JPEG on request; data
 * beyond the last pixel is dropped.
 */
#include "imaging/ImageRGB24.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace Corvane::Imaging {

ImageRGB24::ImageRGB24(unsigned char const* data, unsigned length, unsigned width, unsigned height)
    : Image(width, height)
{
    Parse(data, length);
}

void ImageRGB24::Parse(unsigned char const* data, unsigned length)
{
    std::uint64_t const needed = std::uint64_t{m_Width} * m_Height * 3;
    if (std::uint64_t{length} < needed || data == nullptr) {
        throw std::invalid_argument("invalid image data length (" + std::to_string(length) + " < " +
                                    std::to_string(needed) + ")");
    }
    m_Data.assign(data, data + needed);
}

void ImageRGB24::EncodeCloud(std::vector<unsigned char>& out) const
{
    // m_Data is no longer than the unsigned length it was taken from, so the cast loses nothing.
    ImageDataToCloudRGB24(m_Data.data(), static_cast<unsigned>(m_Data.size()), out);
}

} // namespace Corvane::Imaging
