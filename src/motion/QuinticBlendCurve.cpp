#include "motion/QuinticBlendCurve.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace Corvane::Motion {

namespace {

// De Casteljau over the first `count` points.
template <std::size_t N> BlendVector Casteljau(std::array<BlendVector, N> const& points, double u)
{
    std::array<BlendVector, N> work = points;
    for (std::size_t level = N - 1; level >= 1; --level) {
        for (std::size_t k = 0; k < level; ++k) {
            work[k] = work[k] + (work[k + 1] - work[k]) * u;
        }
    }
    return work[0];
}

} // namespace

void QuinticBlendCurve::Set(std::array<BlendVector, 6> const& points)
{
    m_Points = points;
    for (std::size_t k = 0; k < 5; ++k) {
        m_First[k] = (points[k + 1] - points[k]) * 5.0;
    }
    for (std::size_t k = 0; k < 4; ++k) {
        m_Second[k] = (m_First[k + 1] - m_First[k]) * 4.0;
    }
    for (std::size_t k = 0; k < 3; ++k) {
        m_Third[k] = (m_Second[k + 1] - m_Second[k]) * 3.0;
    }
    static constexpr double kGaussX[3] = {-0.7745966692414834, 0.0, 0.7745966692414834};
    static constexpr double kGaussW[3] = {5.0 / 9.0, 8.0 / 9.0, 5.0 / 9.0};
    double const h = 1.0 / NODES;
    double length = 0.0;
    for (int j = 0; j <= NODES; ++j) {
        double const u = j * h;
        auto const node = static_cast<std::size_t>(j);
        m_NodeSpeed[node] = SpeedOfParameter(u);
        m_NodeLength[node] = length;
        if (j == NODES) {
            break;
        }
        double piece = 0.0;
        for (int g = 0; g < 3; ++g) {
            piece += kGaussW[g] * SpeedOfParameter(u + h * (1.0 + kGaussX[g]) / 2.0);
        }
        length += piece * h / 2.0;
    }
    m_Length = length;
}

double QuinticBlendCurve::SpeedOfParameter(double u) const { return Casteljau(m_First, u).Norm(); }

BlendVector QuinticBlendCurve::Point(double u) const { return Casteljau(m_Points, u); }

QuinticBlendCurve::Frame QuinticBlendCurve::FrameAt(double u) const
{
    BlendVector const d1 = Casteljau(m_First, u);
    BlendVector const d2 = Casteljau(m_Second, u);
    BlendVector const d3 = Casteljau(m_Third, u);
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
    frame.curvatureRate =
        (d3 - tangent * along2 - curvature * (3.0 * speed * along)) * (1.0 / (speed * speed * speed));
    return frame;
}

double QuinticBlendCurve::ParameterAtLength(double s) const
{
    if (!(s > 0.0)) {
        return 0.0;
    }
    if (s >= m_Length) {
        return 1.0;
    }
    auto const upper = std::upper_bound(m_NodeLength.begin(), m_NodeLength.end(), s);
    auto const j = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(upper - m_NodeLength.begin() - 1, 0, NODES - 1));
    double const h = 1.0 / NODES;
    double const s0 = m_NodeLength[j];
    double const s1 = m_NodeLength[j + 1];
    double const d0 = h * m_NodeSpeed[j];
    double const d1 = h * m_NodeSpeed[j + 1];
    double tau = s1 > s0 ? (s - s0) / (s1 - s0) : 0.0;
    for (int step = 0; step < 3; ++step) {
        double const t2 = tau * tau;
        double const t3 = t2 * tau;
        double const value =
            (2 * t3 - 3 * t2 + 1) * s0 + (t3 - 2 * t2 + tau) * d0 + (-2 * t3 + 3 * t2) * s1 + (t3 - t2) * d1;
        double const slope = (6 * t2 - 6 * tau) * s0 + (3 * t2 - 4 * tau + 1) * d0 + (-6 * t2 + 6 * tau) * s1 +
                             (3 * t2 - 2 * tau) * d1;
        if (!(slope > 1e-12)) {
            break;
        }
        tau = std::clamp(tau - (value - s) / slope, 0.0, 1.0);
    }
    return (static_cast<double>(j) + tau) * h;
}

} // namespace Corvane::Motion
