#pragma once

#include <array>

#include "motion/BlendRotation.h"
#include "motion/BlendVector.h"

namespace Corvane::Motion {

// The tool orientation and the external axes E1..E3 inside a Cartesian
// blend, as functions of the arc length s along the blend (0..length).
//
// Each neighbour turns the tool at a constant rate per mm of path (its
// rotation vector per mm, in base coordinates) and moves each external axis
// at a constant rate per mm. Across the blend each quantity follows the
// quintic that starts and ends with the neighbours' values and rates and
// without a second derivative, which keeps its third derivative lowest.
//
// Rotations do not add like vectors: the orientation runs the quintic of
// rotation vectors once from the start, A(s) = Exp(phi(s)) R0, and once
// back from the end, B(s) = Exp(psi(s)) R1. A meets the start exactly to
// the second derivative and B the end; the two differ only by the turns'
// failure to commute, and R(s) = A(s) Exp(w Log(A(s)^T B(s))) goes over from
// A to B with a weight w(s / L) = 10x^3 - 15x^4 + 6x^5 whose first two
// derivatives are 0 at both ends. So the orientation meets both neighbours
// with their angular velocity and without a step in angular acceleration
// when the path speed is continuous.
class BlendOrientation {
public:
    struct Side {
        BlendRotation rotation;
        BlendVector rate; // rad per mm, base coordinates
        std::array<double, 3> external{};
        std::array<double, 3> externalRate{}; // per mm
    };

    void Set(Side const& start, Side const& end, double length);

    // Whether the orientation turns anywhere in the blend.
    bool Turns() const { return m_Turns; }
    BlendRotation RotationAt(double s) const;
    // Whether external axis k moves anywhere in the blend.
    bool MovesExternal(int k) const { return m_MovesExternal[static_cast<std::size_t>(k)]; }
    // External axis k at s and its first three derivatives along s.
    void ExternalAt(double s, int k, double* value, double* d1, double* d2, double* d3) const;

    // The weight and its first three derivatives at x.
    static void Weight(double x, double* w);
    // The quintic from p0 to p1 with the slopes m0 and m1 (per unit of x)
    // and no second derivative at the ends, and its first three derivatives
    // (per unit of x) at x, into out[0..3].
    static void Quintic(double p0, double m0, double m1, double p1, double x, double* out);

private:
    BlendRotation Forward(double x) const;
    BlendRotation Backward(double x) const;

    Side m_Start;
    Side m_End;
    double m_Length = 0.0;
    bool m_Turns = false;
    BlendVector m_Span; // Log(R1 R0^T)
    std::array<bool, 3> m_MovesExternal{};
};

} // namespace Corvane::Motion
