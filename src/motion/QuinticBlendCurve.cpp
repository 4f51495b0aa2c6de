#include "motion/QuinticBlendCurve.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "motion/HermiteArcLength.h"

namespace Corvane::Motion {

void QuinticBlendCurve::Set(std::array<BlendVector, 6> const& points)
{
    SetPoints(points);
    Tabulate();
}

void QuinticBlendCurve::SetPoints(std::array<BlendVector, 6> const& points)
{
    // Bernstein to powers: c_k = C(5, k) sum_i (-1)^(k - i) C(k, i) P_i.
    static constexpr double kBinomial[6][6] = {{1, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0}, {1, 2, 1, 0, 0, 0},
                                               {1, 3, 3, 1, 0, 0}, {1, 4, 6, 4, 1, 0}, {1, 5, 10, 10, 5, 1}};
    for (std::size_t k = 0; k < 6; ++k) {
        BlendVector sum;
        for (std::size_t i = 0; i <= k; ++i) {
            double const sign = (k - i) % 2 == 0 ? 1.0 : -1.0;
            sum += points[i] * (sign * kBinomial[k][i]);
        }
        m_Power[k] = sum * kBinomial[5][k];
    }
    // B'(u) = sum d_j u^j with d_j = (j + 1) c_(j + 1).
    std::array<BlendVector, 5> d;
    for (std::size_t j = 0; j < 5; ++j) {
        d[j] = m_Power[j + 1] * static_cast<double>(j + 1);
    }
    m_SpeedSquared.fill(0.0);
    for (std::size_t j = 0; j < 5; ++j) {
        for (std::size_t l = 0; l < 5; ++l) {
            m_SpeedSquared[j + l] += d[j].Dot(d[l]);
        }
    }
    m_Length = 0.0;
}

void QuinticBlendCurve::Tabulate()
{
    static constexpr double kGaussX[2] = {-0.5773502691896258, 0.5773502691896258};
    double const h = 1.0 / NODES;
    // The speed at each node (3 j) and at the two Gauss points of the
    // interval after it (3 j + 1, 3 j + 2), all in one plain loop.
    constexpr int points = 3 * NODES + 1;
    std::array<double, points> u;
    for (int j = 0; j < NODES; ++j) {
        double const at = j * h;
        auto const i = static_cast<std::size_t>(3 * j);
        u[i] = at;
        u[i + 1] = at + h * (1.0 + kGaussX[0]) / 2.0;
        u[i + 2] = at + h * (1.0 + kGaussX[1]) / 2.0;
    }
    u[points - 1] = 1.0;
    std::array<double, points> speed;
    for (std::size_t i = 0; i < static_cast<std::size_t>(points); ++i) {
        double p = m_SpeedSquared[8];
        for (int k = 7; k >= 0; --k) {
            p = p * u[i] + m_SpeedSquared[static_cast<std::size_t>(k)];
        }
        speed[i] = std::max(0.0, p);
    }
    // Two roots per instruction where the processor has them (std::sqrt
    // keeps to one for its error handling); both round correctly, so the
    // values are the same.
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 2 <= speed.size(); i += 2) {
        _mm_storeu_pd(&speed[i], _mm_sqrt_pd(_mm_loadu_pd(&speed[i])));
    }
#endif
    for (; i < speed.size(); ++i) {
        speed[i] = std::sqrt(speed[i]);
    }
    double length = 0.0;
    for (int j = 0; j <= NODES; ++j) {
        auto const node = static_cast<std::size_t>(j);
        auto const i = static_cast<std::size_t>(3 * j);
        m_NodeSpeed[node] = speed[i];
        m_NodeLength[node] = length;
        if (j == NODES) {
            break;
        }
        length += (speed[i + 1] + speed[i + 2]) * h / 2.0;
    }
    m_Length = length;
}

double QuinticBlendCurve::SpeedOfParameter(double u) const
{
    double p = m_SpeedSquared[8];
    for (int k = 7; k >= 0; --k) {
        p = p * u + m_SpeedSquared[static_cast<std::size_t>(k)];
    }
    return std::sqrt(std::max(0.0, p));
}

BlendVector QuinticBlendCurve::Point(double u) const
{
    BlendVector p = m_Power[5];
    for (int k = 4; k >= 0; --k) {
        p = p * u + m_Power[static_cast<std::size_t>(k)];
    }
    return p;
}

QuinticBlendCurve::Frame QuinticBlendCurve::FrameAt(double u) const
{
    auto const& c = m_Power;
    BlendVector const d1 = c[1] + (c[2] * 2.0 + (c[3] * 3.0 + (c[4] * 4.0 + c[5] * (5.0 * u)) * u) * u) * u;
    BlendVector const d2 = c[2] * 2.0 + (c[3] * 6.0 + (c[4] * 12.0 + c[5] * (20.0 * u)) * u) * u;
    BlendVector const d3 = c[3] * 6.0 + (c[4] * 24.0 + c[5] * (60.0 * u)) * u;
    double const speed = d1.Norm();
    Frame frame;
    if (!(speed > 1e-12)) {
        double const inf = std::numeric_limits<double>::infinity();
        frame.curvature = {inf, inf, inf};
        frame.curvatureRate = frame.curvature;
        return frame;
    }
    // With sigma = |B'|: B' = sigma T, B'' = sigma' T + sigma^2 K and
    // B''' = sigma'' T + 3 sigma sigma' K + sigma^3 dK/ds.
    BlendVector const tangent = d1 * (1.0 / speed);
    double const along = d2.Dot(tangent);
    BlendVector const curvature = (d2 - tangent * along) * (1.0 / (speed * speed));
    double const along2 = (d3.Dot(d1) + d2.Dot(d2) - along * along) / speed;
    frame.tangent = tangent;
    frame.curvature = curvature;
    frame.curvatureRate = (d3 - tangent * along2 - curvature * (3.0 * speed * along)) * (1.0 / (speed * speed * speed));
    return frame;
}

double QuinticBlendCurve::ParameterAtLength(double s) const
{
    return HermiteParameterAtLength(m_NodeLength, m_NodeSpeed, m_Length, s, 3);
}

} // namespace Corvane::Motion
