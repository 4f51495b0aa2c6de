/*
 * Evaluates a curve from stored control points by repeated linear interpolation, one coordinate at
 * a time. The AddStartPoint overloads append to m_Points, and their order fixes the direction of
 * the curve. Evaluation runs through Interpolate, which chooses a work buffer and passes it to
 * Casteljau. GetLength3D and ProceedCart approximate distance along the curve by adding up
 * straight chords between such evaluations. At least two points must be added before a curve can
 * be evaluated.
 */
#include "foundation/BezierCasteljau.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace Corvane::DataTypes {

namespace {

char const* const WRONG_DIMENSION = "Bezier: wrong dimension!";

// Euclidean distance of two points of `dimension` coordinates.
double Distance(float const* a, float const* b, std::size_t dimension)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < dimension; ++i) {
        // Widened before subtracting, so that neither the difference nor its square is rounded to
        // float.
        double const d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    return std::sqrt(sum);
}

} // namespace

BezierCasteljau::BezierCasteljau(int dimension) : m_Dimension(dimension)
{
    // Later code casts the dimension to std::size_t unchecked, where -1 would become a huge size.
    // Zero is accepted.
    if (dimension < 0) {
        throw std::invalid_argument(WRONG_DIMENSION);
    }
}

void BezierCasteljau::AddStartPoint(VectorN const& point)
{
    if (point.Size() != static_cast<std::size_t>(m_Dimension)) {
        throw std::invalid_argument(WRONG_DIMENSION);
    }
    m_Points.push_back(point);
}

void BezierCasteljau::AddStartPoint(Vector3 const& point)
{
    if (m_Dimension != 3) {
        throw std::invalid_argument(WRONG_DIMENSION);
    }
    m_Points.push_back(VectorN{point.x, point.y, point.z});
}

void BezierCasteljau::AddStartPoint(float const* values)
{
    m_Points.emplace_back(values, static_cast<std::size_t>(m_Dimension));
}

void BezierCasteljau::AddStartPoint(float value)
{
    // With dimension 0 there would be no coordinate 0 to write below.
    if (m_Dimension < 1) {
        throw std::invalid_argument(WRONG_DIMENSION);
    }
    VectorN point(static_cast<std::size_t>(m_Dimension));
    point[0] = value;
    m_Points.push_back(std::move(point));
}

void BezierCasteljau::Interpolate(float t, float* out) const
{
    std::size_t const m = m_Points.size();
    if (m < 2) {
        throw std::invalid_argument("BezierCasteljau: not enough points to interpolate");
    }
    if (m <= STACK_POINTS) {
        // Needs no initial values: Casteljau fills the first m entries for each coordinate before
        // reading them.
        std::array<float, STACK_POINTS> work;
        Casteljau(t, out, work.data());
    } else {
        std::vector<float> work(m);
        Casteljau(t, out, work.data());
    }
}

void BezierCasteljau::Casteljau(float t, float* out, float* work) const
{
    std::size_t const m = m_Points.size();
    for (std::size_t j = 0; j < static_cast<std::size_t>(m_Dimension); ++j) {
        for (std::size_t i = 0; i < m; ++i) {
            work[i] = m_Points[i][j];
        }
        // Blends neighbours in place, one value fewer per level. Because i ascends, work[i + 1]
        // still holds the previous level when work[i] is overwritten. Values 0, 4, 2 at t = 0.5
        // become 2, 3 and then 2.5. An m of 0 would wrap the unsigned start value, but Interpolate
        // has ruled that out.
        for (std::size_t level = m - 1; level >= 1; --level) {
            for (std::size_t i = 0; i < level; ++i) {
                work[i] = work[i] + (work[i + 1] - work[i]) * t;
            }
        }
        out[j] = work[0];
    }
}

VectorN BezierCasteljau::PointAt(double t) const
{
    VectorN point(static_cast<std::size_t>(m_Dimension));
    Interpolate(static_cast<float>(t), point.Data());
    return point;
}

float BezierCasteljau::GetLength3D(int n) const
{
    if (n <= 0) {
        return 0.0f;
    }
    double const step = 1.0 / n;
    double sum = 0.0;
    // The curve begins at its first control point, so t = 0 needs no evaluation. Without points
    // the empty vector is never measured, because PointAt throws first.
    VectorN prev = m_Points.empty() ? VectorN() : m_Points.front();
    for (int k = 1; k <= n; ++k) {
        VectorN p = PointAt(k * step);
        sum += Distance(p.Data(), prev.Data(), p.Size());
        prev = std::move(p);
    }
    return static_cast<float>(sum);
}

VectorN BezierCasteljau::ProceedCart(double* t, double distance, double step) const
{
    // The negated comparison rejects NaN too.
    if (!(step > 0.0)) {
        // A step that does not advance would never cover the distance.
        throw std::invalid_argument("BezierCasteljau: step must be positive");
    }
    if (*t > 1.0) {
        return PointAt(1.0);
    }
    // The walk runs from *t up to 1: a step too small to change the largest
    // parameter on the way (rounding) would leave it where it is forever.
    double const largest = std::max(std::fabs(*t), 1.0);
    if (!(largest + step > largest)) {
        throw std::invalid_argument("BezierCasteljau: step does not advance the parameter");
    }
    // The walk takes thousands of small steps per call: it works on two
    // point buffers instead of a new vector per step.
    std::size_t const dimension = static_cast<std::size_t>(m_Dimension);
    std::array<float, STACK_DIMENSION * 2> stack;
    std::vector<float> heap;
    float* buffer = stack.data();
    if (dimension > STACK_DIMENSION) {
        heap.resize(dimension * 2);
        buffer = heap.data();
    }
    float* prev = buffer;
    float* next = buffer + dimension;

    double tNext = *t;
    Interpolate(static_cast<float>(tNext), prev);
    double covered = 0.0;
    // On a straight 1-D curve from 0 to 10 with step 0.1, a distance of 2.5 takes three chords of
    // length 1. The walk stops at 0.3 and the result below is 0.25, the middle of the last step.
    while (covered < distance) {
        tNext += step;
        if (tNext >= 1.0) {
            break;
        }
        Interpolate(static_cast<float>(tNext), next);
        covered += Distance(next, prev, dimension);
        // Exchanges the pointers, not the coordinates; the older point's buffer is overwritten
        // next.
        std::swap(prev, next);
    }
    double result = tNext - step / 2.0;
    if (result > 1.0) {
        result = 1.0;
    }
    *t = result;
    return PointAt(result);
}

void BezierCasteljau::Test() const
{
    std::printf("BezierCasteljau: dimension %d, %zu control points\n", m_Dimension, m_Points.size());
    for (VectorN const& point : m_Points) {
        std::printf("  control %s\n", point.ToString(3).c_str());
    }
    if (m_Points.size() < 2) {
        return;
    }
    constexpr int SAMPLES = 50;
    for (int k = 0; k < SAMPLES; ++k) {
        // Dividing by SAMPLES - 1 puts the last sample exactly on t = 1 (49 / 49).
        double const t = static_cast<double>(k) / (SAMPLES - 1);
        std::printf("  t=%.3f %s\n", t, PointAt(t).ToString(3).c_str());
    }
}

} // namespace Corvane::DataTypes
