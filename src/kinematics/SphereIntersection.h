#pragma once

#include <array>

#include "foundation/Vector3.h"

namespace Corvane::Kinematic {

// The common points of three spheres, computed in double precision: the
// forward kinematics of the delta robots, whose effector lies at rod length
// from three (shifted) joint points.
class SphereIntersection {
public:
    struct Point {
        double x;
        double y;
        double z;

        DataTypes::Vector3 ToVector3() const;
    };

    struct Points {
        Point lower; // the point with the smaller z
        Point upper;
    };

    // False when the spheres have no common point or the centres do not span
    // a plane (two of them coincide, or all three lie on one line). Spheres
    // that only touch give one point twice; a gap of rounding size (below
    // 1e-9 of the first radius squared) counts as touching.
    static bool Intersect(std::array<Point, 3> const& centres, std::array<double, 3> const& radii,
                          Points& out);
};

} // namespace Corvane::Kinematic
