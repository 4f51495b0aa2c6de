#include "motion/PathBasicCurveAcc.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "foundation/Log.h"

namespace Corvane::Programs {

namespace {

// A constant-acceleration sub-phase this short (s) is worth a debug line.
constexpr float kShortConstantAcc = 0.01f;

// The cube root of a positive, finite, normal x to far better than float
// precision, without the library's call: a first guess from the exponent
// and mantissa bits (within 4 %), then two Halley steps (each cubing the
// relative error: 1e-5, then below 1e-14).
double CubeRootOfPositive(double x)
{
    double y = std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) / 3u + 0x2A9F7893782DA1CEull);
    for (int i = 0; i < 2; ++i) {
        double const y3 = y * y * y;
        y *= (y3 + 2.0 * x) / (2.0 * y3 + x);
    }
    return y;
}

} // namespace

float PathBasicCurveAcc::PrepareAcceleration()
{
    // Velocity, acceleration and jerk positive and finite, the distance not
    // negative and finite (a NaN fails every comparison): one branch.
    float const most = std::numeric_limits<float>::max();
    bool const valid = (m_MaxVel > 0.0f) & (m_MaxVel <= most) & (m_Acc > 0.0f) & (m_Acc <= most) &
                       (m_AccInc > 0.0f) & (m_AccInc <= most) & (m_AvailableDistance >= 0.0f) &
                       (m_AvailableDistance <= most);
    if (!valid) [[unlikely]] {
        ThrowInvalid();
    }

    float const j = m_AccInc;
    float const smax = m_AvailableDistance;

    m_ReachedVel = m_MaxVel;
    m_PeakAcc = m_Acc;
    m_T1 = m_Acc / j;
    m_vel1 = j / 2.0f * m_T1 * m_T1;

    // Test 1: the maximum acceleration is not needed to reach the velocity.
    bool const test1 = m_MaxVel < 2.0f * m_vel1;
    if (test1) {
        m_T1 = std::sqrt(m_MaxVel / j);
        m_PeakAcc = j * m_T1;
        m_vel1 = m_MaxVel / 2.0f;
    }
    m_T2 = test1 ? 0.0f : (m_ReachedVel - 2.0f * m_vel1) / m_PeakAcc;

    if (j * m_T1 * m_T1 * m_T1 > smax) {
        // Test 2: too short even without the constant-acceleration sub-phase;
        // the values of the phase planned above are never needed.
        double const cube = static_cast<double>(smax) / j;
        m_T1 = static_cast<float>(std::isnormal(cube) ? CubeRootOfPositive(cube) : std::cbrt(cube));
        m_T2 = 0.0f;
        m_PeakAcc = j * m_T1;
        ComputeAccValues();
        if (m_Debug) {
            LogPlan(2, smax);
        }
    } else {
        ComputeAccValues();
        if (m_s3 > smax) {
            // Test 3: too short for the planned constant-acceleration sub-phase.
            FitConstantAcceleration();
        }
    }

    m_DistanceCovered = m_s3;
    m_t1 = 1000.0f * m_T1;
    m_t2 = 1000.0f * (m_T1 + m_T2);
    m_t3 = 1000.0f * (2.0f * m_T1 + m_T2);
    m_Duration = m_t3;

    if (m_Debug) {
        LogPlan(0, smax);
    }
    return m_Duration;
}

[[noreturn, gnu::cold, gnu::noinline]] void PathBasicCurveAcc::ThrowInvalid() const
{
    if (m_AccInc == 0.0f) {
        throw std::invalid_argument("PathBasicCurveAcc: accInc must not be 0!");
    }
    throw std::invalid_argument("PathBasicCurveAcc: invalid motion parameters!");
}

// Out of line and cold: the formatting's stack frame stays off the planning.
[[gnu::cold, gnu::noinline]] void PathBasicCurveAcc::LogPlan(int test, float smax) const
{
    if (test == 2) {
        Log::instance().addInternal(Logging::INFO, "PathBasicCurveAcc: test 2, T1 = %f s over %f units", m_T1, smax);
    } else if (test == 3) {
        Log::instance().addInternal(Logging::INFO, "PathBasicCurveAcc: test 3, T2 = %f s", m_T2);
    } else {
        Log::instance().addInternal(Logging::INFO,
                                    "PathBasicCurveAcc: vmax %f acc %f jerk %f smax %f -> T1 %f s, T2 %f s, a %f, "
                                    "v %f, s %f, %f ms",
                                    m_MaxVel, m_Acc, m_AccInc, smax, m_T1, m_T2, m_PeakAcc, m_ReachedVel, m_s3,
                                    m_Duration);
    }
}

[[gnu::cold, gnu::noinline]] void PathBasicCurveAcc::LogShortConstantAcc() const
{
    Log::instance().addInternal(Logging::DEBUG, "PathBasicCurveAcc::PrepareAcceleration : duration1Acc = %f <= 0.01f",
                                m_T2);
}

void PathBasicCurveAcc::FitConstantAcceleration()
{
    double const j = m_AccInc;
    double const T1 = m_T1;
    double const vel1 = m_vel1;
    double const a = j * T1;
    double const rest = std::max(0.0, static_cast<double>(m_AvailableDistance) - j * T1 * T1 * T1);
    // The constant-acceleration sub-phase must not carry the velocity beyond
    // the maximum velocity.
    double const longest = std::max(0.0, (static_cast<double>(m_MaxVel) - 2.0 * vel1) / a);
    // The phase covers j T1^3 + 3 vel1 T2 + (a / 2) T2^2; this root fills the
    // available distance exactly, which is the shortest phase that fits.
    double const exact = (std::sqrt(9.0 * vel1 * vel1 + 2.0 * a * rest) - 3.0 * vel1) / a;
    m_T2 = static_cast<float>(std::clamp(exact, 0.0, longest));
    m_PeakAcc = m_AccInc * m_T1;
    ComputeAccValues();
    // Rounding to float may leave the phase a hair beyond its distance.
    for (int i = 0; i < 4 && m_s3 > m_AvailableDistance && m_T2 > 0.0f; ++i) {
        m_T2 = std::max(0.0f, m_T2 * (1.0f - 4.0f * std::numeric_limits<float>::epsilon()) -
                                  std::numeric_limits<float>::min());
        ComputeAccValues();
    }
    if (m_T2 <= kShortConstantAcc) {
        LogShortConstantAcc();
    }
    if (m_Debug) {
        LogPlan(3, m_AvailableDistance);
    }
}

void PathBasicCurveAcc::ComputeAccValues()
{
    float const j = m_AccInc;
    float const a = m_PeakAcc;
    float const T1 = m_T1;
    float const T2 = m_T2;
    m_vel1 = j * T1 * T1 / 2.0f;
    m_vel2 = m_vel1 + a * T2;
    m_vel3 = m_vel2 + a * T1 - m_vel1;
    m_ReachedVel = m_vel3;
    m_s1 = j * T1 * T1 * T1 / 6.0f;
    m_s2 = m_s1 + m_vel1 * T2 + a * T2 * T2 / 2.0f;
    m_s3 = m_s2 + m_vel2 * T1 + a * T1 * T1 / 2.0f - j * T1 * T1 * T1 / 6.0f;
}

float PathBasicCurveAcc::GetValue(float t) const
{
    float const tm = m_Deceleration ? m_Duration - t : t;
    float x = 0.0f;
    if (tm >= m_t3) {
        x = m_DistanceCovered;
    } else if (tm > m_t2) {
        float const tau = (tm - m_t2) / 1000.0f;
        x = m_s2 + m_vel2 * tau + m_PeakAcc * tau * tau / 2.0f - m_AccInc * tau * tau * tau / 6.0f;
    } else if (tm > m_t1) {
        float const tau = (tm - m_t1) / 1000.0f;
        x = m_s1 + m_vel1 * tau + m_PeakAcc * tau * tau / 2.0f;
    } else if (tm > 0.0f) {
        float const tau = tm / 1000.0f;
        x = m_AccInc * tau * tau * tau / 6.0f;
    }
    return m_Deceleration ? m_DistanceCovered - x : x;
}

std::string PathBasicCurveAcc::ToString() const
{
    std::ostringstream out;
    out.precision(2);
    out << "From 0 to " << m_DistanceCovered << " with " << m_ReachedVel << " units/s in " << m_Duration << " ms";
    return out.str();
}

} // namespace Corvane::Programs
