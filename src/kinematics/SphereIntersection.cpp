/*
 * Finds the two points that lie on three given spheres by moving the problem into a frame spanned
 * by the centres. There the third centre has coordinates (i, j), and subtracting the sphere
 * equations leaves simple formulas for x and y; the height h above the plane follows from the
 * first sphere. Both mirror solutions are turned back into the caller's frame and sorted by z. The
 * output is written only on success.
 */
#include "kinematics/SphereIntersection.h"

#include <cmath>

namespace Corvane::Kinematic {

namespace {

using SpherePoint = SphereIntersection::Point;

SpherePoint operator-(SpherePoint const& a, SpherePoint const& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
SpherePoint operator+(SpherePoint const& a, SpherePoint const& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
SpherePoint operator*(SpherePoint const& a, double f) { return {a.x * f, a.y * f, a.z * f}; }
double Dot(SpherePoint const& a, SpherePoint const& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
SpherePoint Cross(SpherePoint const& a, SpherePoint const& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Lengths below this (mm) count as zero.
constexpr double DEGENERATE = 1e-9;

} // namespace

DataTypes::Vector3 SphereIntersection::Point::ToVector3() const
{
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

bool SphereIntersection::Intersect(std::array<Point, 3> const& centres,
                                   std::array<double, 3> const& radii, Points& out)
{
    // Frame at the first centre: ex towards the second, ey in the plane of
    // the three, ez normal to it.
    SpherePoint const p1 = centres[0];
    SpherePoint const toSecond = centres[1] - p1;
    SpherePoint const toThird = centres[2] - p1;
    double const d = std::sqrt(Dot(toSecond, toSecond));
    // Written as a negated comparison so that a NaN distance is refused too; it also prevents the
    // division by d below. The test on j does the same for centres on one line.
    if (!(d > DEGENERATE)) {
        return false;
    }
    SpherePoint const ex = toSecond * (1.0 / d);
    double const i = Dot(ex, toThird);
    SpherePoint const eyRaw = toThird - ex * i;
    double const j = std::sqrt(Dot(eyRaw, eyRaw));
    if (!(j > DEGENERATE)) {
        return false;
    }
    SpherePoint const ey = eyRaw * (1.0 / j);
    // Already of unit length, because ex and ey are perpendicular unit vectors.
    SpherePoint const ez = Cross(ex, ey);

    double const r1 = radii[0] * radii[0];
    double const r2 = radii[1] * radii[1];
    double const r3 = radii[2] * radii[2];
    // Example: centres (0,0,0), (6,0,0), (0,8,0) and all radii 13 give d = 6, i = 0, j = 8, so x =
    // 3, y = 4, h2 = 169 - 9 - 16 = 144, and the points are (3, 4, 12) and (3, 4, -12).
    double const x = (r1 - r2 + d * d) / (2.0 * d);
    double const y = (r1 - r3 + i * i + j * j) / (2.0 * j) - i / j * x;
    double h2 = r1 - x * x - y * y;
    if (!(h2 >= 0.0)) {
        // The tolerance scales with the squared radius: for radius 13 it is 1.69e-7. A NaN h2
        // fails both comparisons and is refused.
        if (!(h2 > -1e-9 * r1)) {
            return false;
        }
        h2 = 0.0;
    }
    double const h = std::sqrt(h2);
    SpherePoint const foot = p1 + ex * x + ey * y;
    SpherePoint const a = foot + ez * h;
    SpherePoint const b = foot - ez * h;
    // The direction of ez depends on the order of the centres, so adding h does not always give
    // the higher point; the real z values decide.
    bool const aLower = a.z < b.z;
    out.lower = aLower ? a : b;
    out.upper = aLower ? b : a;
    return true;
}

} // namespace Corvane::Kinematic
