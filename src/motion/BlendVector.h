#pragma once

#include <cmath>

namespace Corvane::Motion {

// A vector of three doubles for the geometry of blends, where the float
// vectors of the poses would show their rounding in third derivatives.
struct BlendVector {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    BlendVector operator+(BlendVector const& o) const { return {x + o.x, y + o.y, z + o.z}; }
    BlendVector operator-(BlendVector const& o) const { return {x - o.x, y - o.y, z - o.z}; }
    BlendVector operator*(double f) const { return {x * f, y * f, z * f}; }
    BlendVector& operator+=(BlendVector const& o)
    {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    double Dot(BlendVector const& o) const { return x * o.x + y * o.y + z * o.z; }
    BlendVector Cross(BlendVector const& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
    double Norm() const { return std::sqrt(Dot(*this)); }
    // The unit vector, or the zero vector for a vector without length.
    BlendVector Unit() const
    {
        double const n = Norm();
        return n > 0.0 ? *this * (1.0 / n) : BlendVector{};
    }
};

} // namespace Corvane::Motion
