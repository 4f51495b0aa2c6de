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
// The arc length is tabulated at NODES + 1 parameter nodes (two-point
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
    // Sets the control points only: Point and FrameAt work, the length
    // and ParameterAtLength need Tabulate.
    void SetPoints(std::array<BlendVector, 6> const& points);
    void Tabulate();

    double Length() const { return m_Length; }
    // Arc length to parameter j / NODES.
    double NodeLength(int j) const { return m_NodeLength[static_cast<std::size_t>(j)]; }
    BlendVector Point(double u) const;
    // The frame at parameter u; a point where the curve stands still (a
    // cusp) has an infinite curvature.
    Frame FrameAt(double u) const;
    // FrameAt at each of `count` parameters (the same values), two at a
    // time where the processor has the registers for it.
    void FramesAt(double const* u, Frame* frames, int count) const;
    // Parameter at arc length s (clamped to the curve).
    double ParameterAtLength(double s) const;

private:
    double SpeedOfParameter(double u) const;

    // The curve in powers of u: B(u) = sum m_Power[k] u^k, and |B'(u)|^2 as
    // a polynomial of degree 8.
    std::array<BlendVector, 6> m_Power{};
    // The multiples of m_Power the derivatives take (FrameAt): 2 c2, 3 c3,
    // 4 c4 for B', 6 c3, 12 c4 for B'' and 24 c4 for B'''.
    struct Multiples {
        BlendVector c2x2;
        BlendVector c3x3;
        BlendVector c4x4;
        BlendVector c3x6;
        BlendVector c4x12;
        BlendVector c4x24;
    };
    Multiples m_Multiples{};
    std::array<double, 9> m_SpeedSquared{};
    std::array<double, NODES + 1> m_NodeLength{};
    std::array<double, NODES + 1> m_NodeSpeed{};
    double m_Length = 0.0;
    double m_NodesPerLength = 0.0; // NODES / m_Length
};

} // namespace Corvane::Motion
