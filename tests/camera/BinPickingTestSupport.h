#pragma once

// Messages of the bin-picking system for the tests.

#include <string>

#include "imaging/ImageTestSupport.h"

namespace Corvane::Test {

inline std::string BinPickingPass(std::string const& angle, int model = 7)
{
    return "0000startPASS#0.5#1#" + std::to_string(model) + "#10#20#" + angle + "#0stop";
}

// A pass with the system's 640 x 480 picture.
inline std::string BinPickingPassWithImage(std::string const& angle, int model = 7)
{
    std::vector<unsigned char> const bmp = MakeBmp({.width = 640, .height = 480});
    return "0000startPASS#0.5#1#" + std::to_string(model) + "#10#20#" + angle + "#0#BMP#" +
        std::to_string(bmp.size()) + "#" + std::string(bmp.begin(), bmp.end()) + "stop";
}

} // namespace Corvane::Test
