#pragma once

#include <linux/videodev2.h>

#include <string>

namespace Corvane::Camera {

// The four bytes of a fourcc, lowest first ("YUYV").
std::string FourCCToString(unsigned fourcc);
// "size= <w>x<h>, pixel format= <fourcc>, field order= <field>, bytes per
// line= <n>".
std::string VideoFormatToString(v4l2_format const& format);
// The system's text of an error number.
std::string ErrorText(int error);

} // namespace Corvane::Camera
