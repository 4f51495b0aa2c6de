#include "motion/HaltCurveChange.h"

#include <algorithm>
#include <cmath>

namespace Corvane::Motion {

HaltCurveChange::Estimate HaltCurveChange::Of(double u0, double u1, double const (*latest)[3], double const* at,
                                              double const (*earlier)[3], int count, double resolution)
{
    Estimate estimate;
    count = std::min(count, MOST_EARLIER);
    if (count <= 0 || !(u0 < u1) || !(u1 < 0.0)) {
        return estimate;
    }
    double const det = u0 * u1 * (u1 - u0);
    // The normal equations of the fit, rows w(u) [1, u] (one unknown from a
    // single sample).
    bool const quartic = count >= 2;
    double m00 = 0.0;
    double m01 = 0.0;
    double m11 = 0.0;
    double r0[3] = {};
    double r1[3] = {};
    for (int i = 0; i < count; ++i) {
        double const u = at[i];
        if (!(u < u0) || (i > 0 && !(u < at[i - 1]))) {
            return estimate;
        }
        double const w = u * (u - u1) * (u - u0);
        m00 += w * w;
        m01 += w * w * u;
        m11 += w * w * u * u;
        for (int k = 0; k < 3; ++k) {
            double const d0 = latest[0][k] - latest[2][k];
            double const d1 = latest[1][k] - latest[2][k];
            double const b = (d0 * u1 * u1 - d1 * u0 * u0) / det;
            double const c = (d1 * u0 - d0 * u1) / det;
            double const off = earlier[i][k] - (latest[2][k] + (b + c * u) * u);
            r0[k] += w * off;
            r1[k] += w * u * off;
        }
    }
    // The coefficient is g . (d0, e), g = (1, -(u0 + u1)): linear in the
    // positions. An earlier sample's weight in it is a_i = g M^-1 w_i (1, u_i)
    // (g / M00 w_i from one sample); a latest one's, through the quadratic
    // the offsets are taken from (its Lagrange basis L_j at u_i),
    // -sum a_i L_j(u_i). Every coordinate rounded on its own: the noise is
    // the resolution times the root of the squared weights, over 3 axes.
    double const g1 = -(u0 + u1);
    double m = 0.0;
    if (quartic) {
        m = m00 * m11 - m01 * m01;
        if (!(m > 0.0)) {
            return estimate;
        }
        for (int k = 0; k < 3; ++k) {
            double const d = (m11 * r0[k] - m01 * r1[k]) / m;
            double const e = (m00 * r1[k] - m01 * r0[k]) / m;
            estimate.cubic[k] = d + g1 * e;
        }
    } else {
        if (!(m00 > 0.0)) {
            return estimate;
        }
        for (int k = 0; k < 3; ++k) {
            estimate.cubic[k] = r0[k] / m00;
        }
    }
    double squares = 0.0;
    double latestWeights[3] = {};
    double const nodes[3] = {u0, u1, 0.0};
    for (int i = 0; i < count; ++i) {
        double const u = at[i];
        double const w = u * (u - u1) * (u - u0);
        double const a = quartic ? w * ((m11 - g1 * m01) + u * (g1 * m00 - m01)) / m : w / m00;
        squares += a * a;
        for (int j = 0; j < 3; ++j) {
            double basis = 1.0;
            for (int l = 0; l < 3; ++l) {
                if (l != j) {
                    basis *= (u - nodes[l]) / (nodes[j] - nodes[l]);
                }
            }
            latestWeights[j] -= a * basis;
        }
    }
    for (double const weight : latestWeights) {
        squares += weight * weight;
    }
    estimate.noise = resolution * std::sqrt(3.0 * squares);
    estimate.valid = std::all_of(estimate.cubic, estimate.cubic + 3, [](double v) { return std::isfinite(v); });
    if (!estimate.valid) {
        estimate = Estimate{};
    }
    return estimate;
}

} // namespace Corvane::Motion
