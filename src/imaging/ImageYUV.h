#pragma once

#include <vector>

#include "imaging/Image.h"

namespace Corvane::Imaging {

// YUYV 4:2:2 pixels of a USB camera or the simulated camera, kept as Y, Cb, Cr
// per pixel (each pixel with the chroma pair of its two-pixel group); both
// encodings are JPEG.
class ImageYUV : public Image {
public:
    // data: exactly 2 x width x height bytes Y0 U Y1 V ...; any other length
    // is refused with std::invalid_argument.
    ImageYUV(unsigned char const* data, unsigned length, unsigned width, unsigned height);

    void EncodeCloud(std::vector<unsigned char>& out) const override;

    std::vector<unsigned char> const& GetData() const { return m_Data; }

private:
    void Parse(unsigned char const* data, unsigned length);

    std::vector<unsigned char> m_Data;
};

} // namespace Corvane::Imaging
