#pragma once

// An image encoder for the camera tests, which cannot use the clients' own:
// the picture's JPEG file and a zero byte, so texts of different pictures
// differ and are as long as real ones.

#include <vector>

#include "imaging/Image.h"

namespace Corvane::Test {

inline void JpegBytesEncoder(Imaging::Image const& image, std::vector<char>& text)
{
    std::vector<unsigned char> jpeg;
    image.EncodeCloud(jpeg);
    text.assign(jpeg.begin(), jpeg.end());
    if (!text.empty()) {
        text.push_back('\0');
    }
}

} // namespace Corvane::Test
