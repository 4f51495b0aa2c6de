#pragma once

#include <cstdint>
#include <vector>

#include "imaging/Image.h"

namespace Corvane::Imaging {

// A JPEG file as a vision sensor delivers it, passed on unchanged: the CRI
// text is the Base64 of its bytes, the cloud picture the bytes themselves.
// Width and height stay 0. Data that is no complete JPEG file (no start
// marker, a header libjpeg cannot read, no end marker before any zero
// padding) is refused with std::invalid_argument.
class ImageJPEG : public Image {
public:
    ImageJPEG(unsigned char const* data, unsigned length);

    void EncodeCloud(std::vector<unsigned char>& out) const override;

    std::vector<unsigned char> const& GetData() const { return m_Data; }

private:
    // Replaces the bytes by a copy of the new ones.
    void Parse(unsigned char const* data, unsigned length);

    std::vector<unsigned char> m_Data;
};

} // namespace Corvane::Imaging
