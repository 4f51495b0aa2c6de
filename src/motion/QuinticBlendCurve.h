#pragma once

#include <array>

#include "motion/BlendVector.h"

namespace Corvane::Motion {

// The tool path of a Cartesian blend: a quintic Bezier curve. With its
// first three and last three control points each on one line through the
// end point, the curve leaves and meets its neighbours with their direction
// and without curvature; an offset of the third (fourth) point across that
// line gives the curve a curvature at its end.
//
// The arc length is tabulated at NODES + 1 parameter nodes (three-point
// Gauss quadrature per interval) and turned back into the curve parameter by
// a binary search over the nodes and Newton steps on the cubic Hermite
// interpolant of the length between them.
class QuinticBlendCurve {
public:
    static constexpr int NODES = 64;

    // The geometry at one point, per unit of arc length: the unit tangent,
    // the curvature vector (towards the centre of curvature, 1/mm) and its
    // derivative along the arc.
    struct Frame {
        BlendVector tangent;
        BlendVector curvature;
        BlendVector curvatureRate;
    };

    // Sets the six control points and tabulates the length.
    void Set(std::array<BlendVector, 6> const& points);

    double Length() const { return m_Length; }
    BlendVector Point(double u) const;
    // The frame at parameter u; a point where the curve stands still (a
    // cusp) has an infinite curvature.
    Frame FrameAt(double u) const;
    // Parameter at arc length s (clamped to the curve).
    double ParameterAtLength(double s) const;

private:
    double SpeedOfParameter(double u) const;

    std::array<BlendVector, 6> m_Points{};
    std::array<BlendVector, 5> m_First{};
    std::array<BlendVector, 4> m_Second{};
    std::array<BlendVector, 3> m_Third{};
    std::array<double, NODES + 1> m_NodeLength{};
    std::array<double, NODES + 1> m_NodeSpeed{};
    double m_Length = 0.0;
};

} // namespace Corvane::Motion
