#include "motion/BlendTimeLaw.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Corvane::Motion {

namespace {

// Below this a blend has no length to travel.
constexpr double kNoLength = 1e-9;

} // namespace

void BlendTimeLaw::Plan(double v0, double v1, double length)
{
    if (!std::isfinite(v0) || !std::isfinite(v1) || v0 < 0.0 || v1 < 0.0) {
        throw std::invalid_argument("PathElementSpline: invalid blend velocity!");
    }
    m_V0 = v0;
    m_Change = v1 - v0;
    m_Length = length > kNoLength ? length : 0.0;
    if (m_Length == 0.0) {
        m_Duration = 0.0;
        return;
    }
    if (!(v0 + v1 > 0.0)) {
        throw std::invalid_argument("PathElementSpline: a blend needs a speed at one of its ends!");
    }
    m_Duration = 2.0 * m_Length / (v0 + v1);
}

BlendTimeLaw::State BlendTimeLaw::AtShare(double x) const
{
    if (!(m_Duration > 0.0)) {
        return {x > 0.0 ? m_Length : 0.0, m_V0 + m_Change, 0.0, 0.0};
    }
    x = std::clamp(x, 0.0, 1.0);
    double const T = m_Duration;
    double const x2 = x * x;
    State state;
    state.s = std::min(m_Length, m_V0 * x * T + m_Change * T * (x2 * x - x2 * x2 / 2.0));
    state.v = m_V0 + m_Change * (3.0 * x2 - 2.0 * x2 * x);
    state.a = m_Change * 6.0 * (x - x2) / T;
    state.j = m_Change * (6.0 - 12.0 * x) / (T * T);
    return state;
}

BlendTimeLaw::State BlendTimeLaw::At(double t) const { return AtShare(m_Duration > 0.0 ? t / m_Duration : 1.0); }

double BlendTimeLaw::PeakAcceleration(double v0, double v1, double length)
{
    return 1.5 * std::fabs(v1 - v0) * (v0 + v1) / (2.0 * length);
}

double BlendTimeLaw::PeakJerk(double v0, double v1, double length)
{
    double const T = 2.0 * length / (v0 + v1);
    return 6.0 * std::fabs(v1 - v0) / (T * T);
}

} // namespace Corvane::Motion
