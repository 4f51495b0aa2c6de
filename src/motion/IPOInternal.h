#pragma once

// Small helpers the interpreter's source files share (on-the-fly commands
// and direct moves). Only IPO*.cpp include this header.

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>

namespace Corvane::Programs::IPOInternal {

inline bool AllFinite(std::initializer_list<float> values)
{
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

inline bool AllFinite(std::array<float, 9> const& values)
{
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

} // namespace Corvane::Programs::IPOInternal
