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
    m_Multiples = {m_Power[2] * 2.0, m_Power[3] * 3.0,  m_Power[4] * 4.0,
                   m_Power[3] * 6.0, m_Power[4] * 12.0, m_Power[4] * 24.0};
    m_Length = 0.0;
    m_NodesPerLength = 0.0;
}

void QuinticBlendCurve::Tabulate()
{
    // B'(u) = sum d_j u^j with d_j = (j + 1) c_(j + 1). Only the curve kept
    // needs |B'|^2: the curves a blend tries are compared by their frames.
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
    // Two points per instruction where the processor has them: the same
    // products, sums, maxima with 0 and correctly rounded roots as one at a
    // time (std::sqrt keeps to one for its error handling), so the same values.
    std::size_t i = 0;
#if defined(__SSE2__)
    __m128d const zero = _mm_setzero_pd();
    // Four points per round as two independent chains of products and sums.
    for (; i + 4 <= speed.size(); i += 4) {
        __m128d const at = _mm_loadu_pd(&u[i]);
        __m128d const at2 = _mm_loadu_pd(&u[i + 2]);
        __m128d p = _mm_set1_pd(m_SpeedSquared[8]);
        __m128d p2 = p;
        for (int k = 7; k >= 0; --k) {
            __m128d const c = _mm_set1_pd(m_SpeedSquared[static_cast<std::size_t>(k)]);
            p = _mm_add_pd(_mm_mul_pd(p, at), c);
            p2 = _mm_add_pd(_mm_mul_pd(p2, at2), c);
        }
        _mm_storeu_pd(&speed[i], _mm_sqrt_pd(_mm_max_pd(p, zero)));
        _mm_storeu_pd(&speed[i + 2], _mm_sqrt_pd(_mm_max_pd(p2, zero)));
    }
    for (; i + 2 <= speed.size(); i += 2) {
        __m128d const at = _mm_loadu_pd(&u[i]);
        __m128d p = _mm_set1_pd(m_SpeedSquared[8]);
        for (int k = 7; k >= 0; --k) {
            p = _mm_add_pd(_mm_mul_pd(p, at), _mm_set1_pd(m_SpeedSquared[static_cast<std::size_t>(k)]));
        }
        // max(p, 0) is 0 for a NaN p and +0 for -0, as std::max(0.0, p).
        _mm_storeu_pd(&speed[i], _mm_sqrt_pd(_mm_max_pd(p, zero)));
    }
#endif
    for (; i < speed.size(); ++i) {
        double p = m_SpeedSquared[8];
        for (int k = 7; k >= 0; --k) {
            p = p * u[i] + m_SpeedSquared[static_cast<std::size_t>(k)];
        }
        speed[i] = std::sqrt(std::max(0.0, p));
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
    m_NodesPerLength = length > 0.0 ? NODES / length : 0.0;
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

namespace {

#if defined(__SSE2__)
// A BlendVector with x and y in one register: each operation does to each
// component what BlendVector's does (the dot product adds in its order), so
// the values are the same.
struct PackedVector {
    __m128d xy;
    double z;

    PackedVector operator+(PackedVector const& o) const { return {_mm_add_pd(xy, o.xy), z + o.z}; }
    PackedVector operator-(PackedVector const& o) const { return {_mm_sub_pd(xy, o.xy), z - o.z}; }
    PackedVector operator*(double f) const { return {_mm_mul_pd(xy, _mm_set1_pd(f)), z * f}; }
    double Dot(PackedVector const& o) const
    {
        __m128d const p = _mm_mul_pd(xy, o.xy);
        return _mm_cvtsd_f64(_mm_add_sd(p, _mm_unpackhi_pd(p, p))) + z * o.z;
    }
};
using FrameVector = PackedVector;
FrameVector Load(BlendVector const& v) { return {_mm_loadu_pd(&v.x), v.z}; }
BlendVector Store(FrameVector const& v)
{
    BlendVector out;
    _mm_storeu_pd(&out.x, v.xy);
    out.z = v.z;
    return out;
}
#else
using FrameVector = BlendVector;
FrameVector Load(BlendVector const& v) { return v; }
BlendVector Store(FrameVector const& v) { return v; }
#endif

} // namespace

QuinticBlendCurve::Frame QuinticBlendCurve::FrameAt(double u) const
{
    FrameVector const c1 = Load(m_Power[1]);
    FrameVector const c5 = Load(m_Power[5]);
    FrameVector const c2x2 = Load(m_Multiples.c2x2);
    FrameVector const c3x6 = Load(m_Multiples.c3x6);
    FrameVector const d1 =
        c1 + (c2x2 + (Load(m_Multiples.c3x3) + (Load(m_Multiples.c4x4) + c5 * (5.0 * u)) * u) * u) * u;
    FrameVector const d2 = c2x2 + (c3x6 + (Load(m_Multiples.c4x12) + c5 * (20.0 * u)) * u) * u;
    FrameVector const d3 = c3x6 + (Load(m_Multiples.c4x24) + c5 * (60.0 * u)) * u;
    double const speed = std::sqrt(d1.Dot(d1));
    Frame frame;
    if (!(speed > 1e-12)) {
        double const inf = std::numeric_limits<double>::infinity();
        frame.curvature = {inf, inf, inf};
        frame.curvatureRate = frame.curvature;
        return frame;
    }
    // With sigma = |B'|: B' = sigma T, B'' = sigma' T + sigma^2 K and
    // B''' = sigma'' T + 3 sigma sigma' K + sigma^3 dK/ds.
    // One division: the powers of 1 / sigma by products.
    double const inverse = 1.0 / speed;
    double const inverse2 = inverse * inverse;
    FrameVector const tangent = d1 * inverse;
    double const along = d2.Dot(tangent);
    FrameVector const curvature = (d2 - tangent * along) * inverse2;
    double const along2 = (d3.Dot(d1) + d2.Dot(d2) - along * along) * inverse;
    frame.tangent = Store(tangent);
    frame.curvature = Store(curvature);
    frame.curvatureRate = Store((d3 - tangent * along2 - curvature * (3.0 * speed * along)) * (inverse2 * inverse));
    return frame;
}

#if defined(__SSE2__)
namespace {

// A BlendVector at two parameters: lane 0 the first, lane 1 the second.
// Each operation does to each lane what BlendVector's does (the dot
// product adds in its order), so each lane holds the same values.
struct VectorPair {
    __m128d x;
    __m128d y;
    __m128d z;

    static VectorPair Of(BlendVector const& v) { return {_mm_set1_pd(v.x), _mm_set1_pd(v.y), _mm_set1_pd(v.z)}; }
    VectorPair operator+(VectorPair const& o) const
    {
        return {_mm_add_pd(x, o.x), _mm_add_pd(y, o.y), _mm_add_pd(z, o.z)};
    }
    VectorPair operator-(VectorPair const& o) const
    {
        return {_mm_sub_pd(x, o.x), _mm_sub_pd(y, o.y), _mm_sub_pd(z, o.z)};
    }
    VectorPair operator*(__m128d f) const { return {_mm_mul_pd(x, f), _mm_mul_pd(y, f), _mm_mul_pd(z, f)}; }
    __m128d Dot(VectorPair const& o) const
    {
        return _mm_add_pd(_mm_add_pd(_mm_mul_pd(x, o.x), _mm_mul_pd(y, o.y)), _mm_mul_pd(z, o.z));
    }
    void Store(BlendVector& first, BlendVector& second) const
    {
        _mm_storel_pd(&first.x, x);
        _mm_storel_pd(&first.y, y);
        _mm_storel_pd(&first.z, z);
        _mm_storeh_pd(&second.x, x);
        _mm_storeh_pd(&second.y, y);
        _mm_storeh_pd(&second.z, z);
    }
};

} // namespace
#endif

void QuinticBlendCurve::FramesAt(double const* u, Frame* frames, int count) const
{
    int i = 0;
#if defined(__SSE2__)
    VectorPair const c1 = VectorPair::Of(m_Power[1]);
    VectorPair const c5 = VectorPair::Of(m_Power[5]);
    VectorPair const c2x2 = VectorPair::Of(m_Multiples.c2x2);
    VectorPair const c3x3 = VectorPair::Of(m_Multiples.c3x3);
    VectorPair const c4x4 = VectorPair::Of(m_Multiples.c4x4);
    VectorPair const c3x6 = VectorPair::Of(m_Multiples.c3x6);
    VectorPair const c4x12 = VectorPair::Of(m_Multiples.c4x12);
    VectorPair const c4x24 = VectorPair::Of(m_Multiples.c4x24);
    __m128d const tiny = _mm_set1_pd(1e-12);
    for (; i + 2 <= count; i += 2) {
        __m128d const at = _mm_loadu_pd(u + i);
        VectorPair const d1 = c1 + (c2x2 + (c3x3 + (c4x4 + c5 * _mm_mul_pd(_mm_set1_pd(5.0), at)) * at) * at) * at;
        VectorPair const d2 = c2x2 + (c3x6 + (c4x12 + c5 * _mm_mul_pd(_mm_set1_pd(20.0), at)) * at) * at;
        VectorPair const d3 = c3x6 + (c4x24 + c5 * _mm_mul_pd(_mm_set1_pd(60.0), at)) * at;
        __m128d const speed = _mm_sqrt_pd(d1.Dot(d1));
        // A cusp at either parameter: FrameAt's own answer for both.
        if (_mm_movemask_pd(_mm_cmpgt_pd(speed, tiny)) != 3) {
            frames[i] = FrameAt(u[i]);
            frames[i + 1] = FrameAt(u[i + 1]);
            continue;
        }
        __m128d const inverse = _mm_div_pd(_mm_set1_pd(1.0), speed);
        __m128d const inverse2 = _mm_mul_pd(inverse, inverse);
        VectorPair const tangent = d1 * inverse;
        __m128d const along = d2.Dot(tangent);
        VectorPair const curvature = (d2 - tangent * along) * inverse2;
        __m128d const along2 =
            _mm_mul_pd(_mm_sub_pd(_mm_add_pd(d3.Dot(d1), d2.Dot(d2)), _mm_mul_pd(along, along)), inverse);
        VectorPair const rate =
            (d3 - tangent * along2 - curvature * _mm_mul_pd(_mm_mul_pd(_mm_set1_pd(3.0), speed), along)) *
            _mm_mul_pd(inverse2, inverse);
        tangent.Store(frames[i].tangent, frames[i + 1].tangent);
        curvature.Store(frames[i].curvature, frames[i + 1].curvature);
        rate.Store(frames[i].curvatureRate, frames[i + 1].curvatureRate);
    }
#endif
    for (; i < count; ++i) {
        frames[i] = FrameAt(u[i]);
    }
}

double QuinticBlendCurve::ParameterAtLength(double s) const
{
    // The nodes lie about evenly along the length: the search for the
    // interval of s starts at its share of it (the same interval as a
    // bisection of all nodes finds).
    std::size_t upper = 0;
    if (s > 0.0 && s < m_Length) {
        // Only where the search starts: a product in place of the quotient
        // may start it one node off, never elsewhere than it ends.
        upper = static_cast<std::size_t>(std::min(s * m_NodesPerLength, double{NODES})) + 1;
    }
    return HermiteParameterAtLengthFrom(m_NodeLength, m_NodeSpeed, m_Length, s, 3, upper);
}

} // namespace Corvane::Motion
