#include "motion/BlendRotation.h"

#include <algorithm>
#include <cmath>

namespace Corvane::Motion {

BlendRotation::BlendRotation() : m{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}} {}

BlendRotation BlendRotation::Of(DataTypes::Matrix44 const& pose)
{
    BlendRotation r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r.m[i][j] = pose(i, j);
        }
    }
    return r;
}

BlendRotation BlendRotation::Exp(BlendVector const& w)
{
    double const angle = w.Norm();
    BlendRotation r;
    if (!(angle > 0.0)) {
        return r;
    }
    // Rodrigues: I + sin(a) K + (1 - cos(a)) K^2 with K the cross-product
    // matrix of the unit axis; the series near 0 keeps small turns exact.
    double const a2 = angle * angle;
    double const s = angle < 1e-4 ? 1.0 - a2 / 6.0 : std::sin(angle) / angle;
    double const c = angle < 1e-4 ? 0.5 - a2 / 24.0 : (1.0 - std::cos(angle)) / a2;
    double const k[3][3] = {{0, -w.z, w.y}, {w.z, 0, -w.x}, {-w.y, w.x, 0}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double k2 = 0.0;
            for (int l = 0; l < 3; ++l) {
                k2 += k[i][l] * k[l][j];
            }
            r.m[i][j] = (i == j ? 1.0 : 0.0) + s * k[i][j] + c * k2;
        }
    }
    return r;
}

BlendVector BlendRotation::Log() const
{
    double const trace = m[0][0] + m[1][1] + m[2][2];
    double const cosine = std::clamp((trace - 1.0) / 2.0, -1.0, 1.0);
    BlendVector const skew{(m[2][1] - m[1][2]) / 2.0, (m[0][2] - m[2][0]) / 2.0, (m[1][0] - m[0][1]) / 2.0};
    double const sine = skew.Norm();
    double const angle = std::atan2(sine, cosine);
    if (angle < 1e-4) {
        // sin(a) / a -> 1: the skew part is the rotation vector.
        return skew * (1.0 + angle * angle / 6.0);
    }
    if (angle < 3.14159265358979 - 1e-3) {
        return skew * (angle / sine);
    }
    // Near a half turn the skew part vanishes: the axis from the diagonal of
    // (R + I) / 2 = n n^T, the sign from the skew part.
    int k = 0;
    for (int i = 1; i < 3; ++i) {
        if (m[i][i] > m[k][k]) {
            k = i;
        }
    }
    double n[3];
    double const nk = std::sqrt(std::max(0.0, (m[k][k] + 1.0) / 2.0));
    for (int i = 0; i < 3; ++i) {
        n[i] = i == k ? nk : (m[i][k] + m[k][i]) / (4.0 * nk);
    }
    BlendVector axis{n[0], n[1], n[2]};
    if (axis.Dot(skew) < 0.0) {
        axis = axis * -1.0;
    }
    return axis.Unit() * angle;
}

BlendRotation BlendRotation::operator*(BlendRotation const& o) const
{
    BlendRotation r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r.m[i][j] = m[i][0] * o.m[0][j] + m[i][1] * o.m[1][j] + m[i][2] * o.m[2][j];
        }
    }
    return r;
}

BlendRotation BlendRotation::Transposed() const
{
    BlendRotation r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r.m[i][j] = m[j][i];
        }
    }
    return r;
}

} // namespace Corvane::Motion
