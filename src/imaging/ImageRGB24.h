#pragma once

#include <vector>

#include "imaging/Image.h"

namespace Corvane::Imaging {

// 24-bit pixels (red, green, blue) of a USB camera, row after row; both
// encodings are JPEG.
class ImageRGB24 : public Image {
public:
    // Takes the first width x height x 3 bytes; shorter data is refused with
    // std::invalid_argument, longer data accepted.
    ImageRGB24(unsigned char const* data, unsigned length, unsigned width, unsigned height);

    void EncodeCloud(std::vector<unsigned char>& out) const override;

    std::vector<unsigned char> const& GetData() const { return m_Data; }

private:
    void Parse(unsigned char const* data, unsigned length);

    std::vector<unsigned char> m_Data;
};

} // namespace Corvane::Imaging
