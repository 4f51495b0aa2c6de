#include "motion/PathElementSplineBase.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Corvane::Programs {

namespace {

constexpr double kParameterStep = 1e-4;
constexpr double kTableStepMs = 5.0;

} // namespace

float PathElementSplineBase::GetDuration() const { return static_cast<float>(m_Duration); }

bool PathElementSplineBase::IsTimeInRange(float t) const
{
    return t >= 0.0f && static_cast<double>(t) < m_Duration;
}

float PathElementSplineBase::VelocityOnSpline(double a, double b, float u)
{
    if (u > 1.0f) {
        return static_cast<float>(b);
    }
    return static_cast<float>(a * (1.0 - u) + b * u);
}

void PathElementSplineBase::BuildLookUpTable(DataTypes::BezierCasteljau const& curve, double velStart,
                                             double velEnd, double* duration, double* length)
{
    if (!std::isfinite(velStart) || !std::isfinite(velEnd) || velStart < 0.0 || velEnd < 0.0) {
        throw std::invalid_argument("PathElementSpline: invalid blend velocity!");
    }
    m_LookUpTable.clear();
    double u = 0.0;
    double covered = 0.0;
    double time = 0.0;
    do {
        m_LookUpTable.push_back(
            {static_cast<float>(u), static_cast<float>(covered), static_cast<float>(time)});
        double const step = VelocityOnSpline(velStart, velEnd, static_cast<float>(u)) * kTableStepMs / 1000.0;
        if (step > 0.0) {
            // Advances u by at least half a parameter step.
            curve.ProceedCart(&u, step, kParameterStep);
            covered += step;
            time += kTableStepMs;
        } else {
            u += kParameterStep;
        }
    } while (u < 1.0);
    m_LookUpTable.push_back(
        {static_cast<float>(std::min(u, 1.0)), static_cast<float>(covered), static_cast<float>(time)});
    *duration = time;
    *length = covered;
}

float PathElementSplineBase::CurveParameterAt(float t, double duration) const
{
    if (m_LookUpTable.empty() || !(t >= 0.0f && static_cast<double>(t) < duration)) {
        return 1.0f;
    }
    // Times never decrease along the table: the first entry later than t.
    auto const next = std::upper_bound(m_LookUpTable.begin(), m_LookUpTable.end(), t,
                                       [](float time, TableElem const& e) { return time < e.time; });
    if (next == m_LookUpTable.end()) {
        return 1.0f;
    }
    if (next == m_LookUpTable.begin()) {
        return 0.0f;
    }
    TableElem const& before = *(next - 1);
    float const span = next->time - before.time;
    if (span > 0.0f) {
        float const f = (t - before.time) / span;
        return (1.0f - f) * before.u + f * next->u;
    }
    return next->u;
}

} // namespace Corvane::Programs
