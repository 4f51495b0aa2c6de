#include "camera/VideoFormatText.h"

#include <cstring>

namespace Corvane::Camera {

std::string FourCCToString(unsigned fourcc)
{
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        text[i] = static_cast<char>((fourcc >> (8 * i)) & 0xFF);
    }
    return text;
}

std::string VideoFormatToString(v4l2_format const& format)
{
    v4l2_pix_format const& pix = format.fmt.pix;
    return "size= " + std::to_string(pix.width) + "x" + std::to_string(pix.height) +
        ", pixel format= " + FourCCToString(pix.pixelformat) + ", field order= " + std::to_string(pix.field) +
        ", bytes per line= " + std::to_string(pix.bytesperline);
}

std::string ErrorText(int error)
{
    char buffer[256];
    // The GNU variant: the text may or may not be in the buffer.
    return ::strerror_r(error, buffer, sizeof buffer);
}

} // namespace Corvane::Camera
