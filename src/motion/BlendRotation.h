#pragma once

#include "foundation/Matrix44.h"
#include "motion/BlendVector.h"

namespace Corvane::Motion {

// A rotation matrix in double precision with the exponential and logarithm
// of rotation vectors (axis times angle in radians).
class BlendRotation {
public:
    // The identity.
    BlendRotation();
    // The rotational part of a pose.
    static BlendRotation Of(DataTypes::Matrix44 const& pose);
    // The rotation by |w| radians about w.
    static BlendRotation Exp(BlendVector const& w);
    // The rotation vector of this rotation (angle in [0, pi]).
    BlendVector Log() const;

    BlendRotation operator*(BlendRotation const& o) const;
    BlendRotation Transposed() const;
    // Column c (the rotated axis c).
    BlendVector Column(int c) const { return {m[0][c], m[1][c], m[2][c]}; }

    double m[3][3];
};

} // namespace Corvane::Motion
