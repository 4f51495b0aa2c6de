#include "motion/PathElementSplineBase.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "motion/HermiteArcLength.h"

namespace Corvane::Programs {

namespace {

constexpr double kSplineBaseTableStepMs = 5.0;
// Below this a blend has no length to travel.
constexpr double kSplineBaseNoLength = 1e-9;
// Parameter samples of the bend analysis (plus the apex of a quadratic).
constexpr int kBendSamples = 32;

// De Casteljau over `count` points of `dimension` values in double.
void Casteljau(double const* points, int count, int dimension, double u, double* out)
{
    double work[4] = {};
    for (int i = 0; i < dimension; ++i) {
        for (int k = 0; k < count; ++k) {
            work[k] = points[k * dimension + i];
        }
        for (int level = count - 1; level >= 1; --level) {
            for (int k = 0; k < level; ++k) {
                work[k] += (work[k + 1] - work[k]) * u;
            }
        }
        out[i] = work[0];
    }
}

} // namespace

float PathElementSplineBase::GetDuration() const { return static_cast<float>(m_Duration); }

bool PathElementSplineBase::IsTimeInRange(float t) const
{
    return t >= 0.0f && static_cast<double>(t) < m_Duration;
}

void PathElementSplineBase::SetCurve(double const* points, int count, int dimension)
{
    if (count < 3 || count > 4 || dimension < 1 || dimension > 9) {
        throw std::invalid_argument("PathElementSpline: a blend has three or four control points of up to nine values");
    }
    m_Count = count;
    m_Dimension = dimension;
    std::copy_n(points, count * dimension, m_Points);
    int const degree = count - 1;
    for (int k = 0; k + 1 < count; ++k) {
        for (int i = 0; i < dimension; ++i) {
            m_First[k * dimension + i] = degree * (points[(k + 1) * dimension + i] - points[k * dimension + i]);
        }
    }
    for (int k = 0; k + 2 < count; ++k) {
        for (int i = 0; i < dimension; ++i) {
            m_Second[k * dimension + i] = (degree - 1) * (m_First[(k + 1) * dimension + i] - m_First[k * dimension + i]);
        }
    }

    // |B'(u)|^2 as a polynomial in u (degree 2 or 4): B'(u) = sum c_k u^k.
    double c[3][9] = {};
    int terms = count - 1;
    for (int i = 0; i < dimension; ++i) {
        double const f0 = m_First[i];
        double const f1 = m_First[dimension + i];
        if (count == 3) {
            c[0][i] = f0;
            c[1][i] = f1 - f0;
        } else {
            double const f2 = m_First[2 * dimension + i];
            c[0][i] = f0;
            c[1][i] = 2.0 * (f1 - f0);
            c[2][i] = f0 - 2.0 * f1 + f2;
        }
    }
    std::fill(std::begin(m_SpeedSquared), std::end(m_SpeedSquared), 0.0);
    for (int k = 0; k < terms; ++k) {
        for (int l = 0; l < terms; ++l) {
            double dot = 0.0;
            for (int i = 0; i < dimension; ++i) {
                dot += c[k][i] * c[l][i];
            }
            m_SpeedSquared[k + l] += dot;
        }
    }

    // Arc length at the nodes: three-point Gauss quadrature of |B'| per
    // interval.
    m_Length = Motion::TabulateArcLength([this](double u) { return SpeedOfParameter(u); }, m_NodeLength, m_NodeSpeed);
    AnalyseBend();
}

double PathElementSplineBase::SpeedOfParameter(double u) const
{
    double const p = m_SpeedSquared[0] +
                     u * (m_SpeedSquared[1] + u * (m_SpeedSquared[2] + u * (m_SpeedSquared[3] + u * m_SpeedSquared[4])));
    return std::sqrt(std::max(0.0, p));
}

void PathElementSplineBase::AnalyseBend()
{
    m_MaxCurvature = 0.0;
    std::fill(std::begin(m_MaxNormal), std::end(m_MaxNormal), 0.0);
    std::fill(std::begin(m_MaxTangent), std::end(m_MaxTangent), 0.0);
    if (m_Length <= kSplineBaseNoLength) {
        return;
    }
    // The curvature of a quadratic is largest where |B'| is smallest (B'' is
    // constant and B' x B'' too): at u* = w0.(w0 - w1) / |w0 - w1|^2 with
    // w0, w1 its two derivative control points. A cubic is sampled.
    double samples[kBendSamples + 2];
    int count = 0;
    for (int k = 0; k <= kBendSamples; ++k) {
        samples[count++] = static_cast<double>(k) / kBendSamples;
    }
    if (m_Count == 3) {
        double dot = 0.0;
        double diff = 0.0;
        for (int i = 0; i < m_Dimension; ++i) {
            double const w0 = m_First[i];
            double const w1 = m_First[m_Dimension + i];
            dot += w0 * (w0 - w1);
            diff += (w0 - w1) * (w0 - w1);
        }
        if (diff > 0.0) {
            samples[count++] = std::clamp(dot / diff, 0.0, 1.0);
        }
    }
    double d1[9];
    double d2[9];
    for (int k = 0; k < count; ++k) {
        Derivative(samples[k], d1);
        SecondDerivative(samples[k], d2);
        double speed2 = 0.0;
        for (int i = 0; i < m_Dimension; ++i) {
            speed2 += d1[i] * d1[i];
        }
        if (!(speed2 > 1e-18)) {
            // A standstill of the parameter inside a curve with length: a
            // cusp, which no speed can turn.
            m_MaxCurvature = std::numeric_limits<double>::infinity();
            std::fill(std::begin(m_MaxNormal), std::end(m_MaxNormal), std::numeric_limits<double>::infinity());
            return;
        }
        double along = 0.0;
        for (int i = 0; i < m_Dimension; ++i) {
            along += d1[i] * d2[i];
        }
        double const speed = std::sqrt(speed2);
        double curvature2 = 0.0;
        for (int i = 0; i < m_Dimension; ++i) {
            // Curvature vector: the part of B'' across the tangent over |B'|^2.
            double const normal = (d2[i] - along * d1[i] / speed2) / speed2;
            curvature2 += normal * normal;
            m_MaxNormal[i] = std::max(m_MaxNormal[i], std::fabs(normal));
            m_MaxTangent[i] = std::max(m_MaxTangent[i], std::fabs(d1[i]) / speed);
        }
        m_MaxCurvature = std::max(m_MaxCurvature, std::sqrt(curvature2));
    }
}

void PathElementSplineBase::Point(double u, double* out) const
{
    if (m_Count < 2) {
        throw std::invalid_argument("BezierCasteljau: not enough points to interpolate");
    }
    Casteljau(m_Points, m_Count, m_Dimension, u, out);
}

void PathElementSplineBase::Derivative(double u, double* out) const
{
    Casteljau(m_First, m_Count - 1, m_Dimension, u, out);
}

void PathElementSplineBase::SecondDerivative(double u, double* out) const
{
    if (m_Count - 2 == 1) {
        std::copy_n(m_Second, m_Dimension, out);
        return;
    }
    Casteljau(m_Second, m_Count - 2, m_Dimension, u, out);
}

double PathElementSplineBase::LengthAtParameter(double u) const
{
    return Motion::HermiteLengthAtParameter(m_NodeLength, m_NodeSpeed, m_Length, u);
}

double PathElementSplineBase::ParameterAtLength(double s) const
{
    return Motion::HermiteParameterAtLength(m_NodeLength, m_NodeSpeed, m_Length, s, 2);
}

void PathElementSplineBase::PlanTimeLaw(double velStart, double velEnd)
{
    if (!std::isfinite(velStart) || !std::isfinite(velEnd) || velStart < 0.0 || velEnd < 0.0) {
        throw std::invalid_argument("PathElementSpline: invalid blend velocity!");
    }
    m_LookUpTable.clear();
    m_StartSpeed = velStart;
    m_EndSpeed = velEnd;
    if (m_Length <= kSplineBaseNoLength) {
        m_SpeedChange = 0.0;
        m_Duration = 0.0;
        m_LookUpTable.push_back({0.0f, 0.0f, 0.0f});
        m_LookUpTable.push_back({1.0f, static_cast<float>(m_Length), 0.0f});
        return;
    }
    if (!(velStart + velEnd > 0.0)) {
        throw std::invalid_argument("PathElementSpline: a blend needs a speed at one of its ends!");
    }
    // v^2 linear in the length: a constant change of speed per second.
    m_SpeedChange = (velEnd * velEnd - velStart * velStart) / (2.0 * m_Length);
    // Kept at float precision, so that the duration the generator adds up
    // (float) lies exactly at the end of the range.
    m_Duration = static_cast<float>(2.0 * m_Length / (velStart + velEnd) * 1000.0);
    m_LookUpTable.reserve(static_cast<std::size_t>(m_Duration / kSplineBaseTableStepMs) + 2);
    for (double t = 0.0; t < m_Duration; t += kSplineBaseTableStepMs) {
        double const tau = t / 1000.0;
        double const s = std::min(m_StartSpeed * tau + m_SpeedChange * tau * tau / 2.0, m_Length);
        m_LookUpTable.push_back(
            {static_cast<float>(ParameterAtLength(s)), static_cast<float>(s), static_cast<float>(t)});
    }
    m_LookUpTable.push_back({1.0f, static_cast<float>(m_Length), static_cast<float>(m_Duration)});
}

double PathElementSplineBase::CurveParameterAt(float t) const
{
    // Not planned yet, or outside the range: the end of the curve.
    if (m_LookUpTable.empty() || !(t >= 0.0f && static_cast<double>(t) < m_Duration)) {
        return 1.0;
    }
    double const tau = static_cast<double>(t) / 1000.0;
    double const s = m_StartSpeed * tau + m_SpeedChange * tau * tau / 2.0;
    return ParameterAtLength(std::min(s, m_Length));
}

double PathElementSplineBase::ReachableSpeed(double from, double, bool) const
{
    return std::sqrt(from * from + 2.0 * GetSpeedChangeLimit() * m_Length);
}

float PathElementSplineBase::SpeedAtParameter(float u) const
{
    if (u >= 1.0f || m_Length <= kSplineBaseNoLength) {
        return static_cast<float>(m_EndSpeed);
    }
    double const s = LengthAtParameter(std::max(0.0, static_cast<double>(u)));
    double const v2 = m_StartSpeed * m_StartSpeed + 2.0 * m_SpeedChange * s;
    return static_cast<float>(std::sqrt(std::max(0.0, v2)));
}

} // namespace Corvane::Programs
