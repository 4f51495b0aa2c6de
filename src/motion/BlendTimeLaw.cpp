/*
 * Plans how speed changes over time along a blend and answers for path length, speed, acceleration
 * and jerk at a given moment. Plan or PlanDip sets up one or two pieces with their durations, and
 * the queries then read them. At(t) turns a time into a share of the duration, AtShare picks the
 * piece, and Piece::At evaluates the polynomials there. The member peak functions work from the
 * same pieces, while the static ones need no planned law.
 */
#include "motion/BlendTimeLaw.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Corvane::Motion {

namespace {

// Below this a blend has no length to travel.
constexpr double kNoLength = 1e-9;
// The largest |g'| and |g''| of 3x^2 - 2x^3 + c x^2 (1 - x)^2 over [0, 1]
// for c = 0 and for |c| = 1 (g' = 4x - 4x^3 or its mirror image, whose
// largest value 8 / (3 sqrt 3) lies at x = 1 / sqrt 3; g'' = 4 - 12x^2).
constexpr double kPlainPeakSlope = 1.5;
constexpr double kPlainPeakBend = 6.0;
constexpr double kDipPeakSlope = 1.5396007178390021;
constexpr double kDipPeakBend = 8.0;
static_assert(BlendTimeLaw::DIP_SHAPE == -1.0, "the dip's peaks are worked out for a shape of -1");

// Runs before a planner touches a member, so a speed refused here leaves the earlier law in place.
void CheckSpeeds(double v0, double v1)
{
    if (!std::isfinite(v0) || !std::isfinite(v1) || v0 < 0.0 || v1 < 0.0) {
        throw std::invalid_argument("PathElementSpline: invalid blend velocity!");
    }
}

} // namespace

void BlendTimeLaw::Plan(double v0, double v1, double length)
{
    CheckSpeeds(v0, v1);
    m_V0 = v0;
    m_Pieces = 1;
    m_Length = length > kNoLength ? length : 0.0;
    Piece& piece = m_Piece[0];
    piece = Piece{};
    piece.v0 = v0;
    piece.change = v1 - v0;
    piece.length = m_Length;
    // Decided before the check for a speed: a blend without length may have both end speeds at 0.
    if (m_Length == 0.0) {
        m_Duration = 0.0;
        return;
    }
    if (!(v0 + v1 > 0.0)) {
        throw std::invalid_argument("PathElementSpline: a blend needs a speed at one of its ends!");
    }
    // 3x^2 - 2x^3 averages 1/2, so the mean speed is (v0 + v1) / 2. From 100 to 50 over a length
    // of 75 this takes 150 / 150 = 1 s.
    m_Duration = 2.0 * m_Length / (v0 + v1);
    piece.duration = m_Duration;
}

void BlendTimeLaw::PlanDip(double v0, double vMid, double v1, double length)
{
    CheckSpeeds(v0, v1);
    // A middle speed above 0 and not above either end makes both mean speeds below positive, so
    // neither duration divides by 0.
    if (!std::isfinite(vMid) || !(vMid > 0.0) || vMid > v0 || vMid > v1) {
        throw std::invalid_argument("PathElementSpline: invalid blend velocity!");
    }
    if (!(length > kNoLength)) {
        Plan(v0, v1, length);
        return;
    }
    m_V0 = v0;
    m_Pieces = 2;
    m_Length = length;
    double const half = length / 2.0;
    // The mean of g over its duration is 1/2 + c/30.
    double const mean = 0.5 + DIP_SHAPE / 30.0;
    // The halves share the length, not the time. For 100, 40, 100 over 72 the mean is 0.4667, the
    // first half averages 100 - 60 * 0.4667 = 72 and takes 36 / 72 = 0.5 s; the second, with 1 -
    // mean, takes the same.
    m_Piece[0] = {v0, vMid - v0, half, half / (v0 + (vMid - v0) * mean), DIP_SHAPE};
    m_Piece[1] = {vMid, v1 - vMid, half, half / (vMid + (v1 - vMid) * (1.0 - mean)), -DIP_SHAPE};
    m_Duration = m_Piece[0].duration + m_Piece[1].duration;
}

// Needs a duration above 0, which AtShare ensures. s is the integral of v over time, and min takes
// off rounding beyond the length.
BlendTimeLaw::State BlendTimeLaw::Piece::At(double x) const
{
    double const T = duration;
    double const x2 = x * x;
    State state;
    state.s = std::min(length, v0 * x * T + change * T * (x2 * x - x2 * x2 / 2.0));
    state.v = v0 + change * (3.0 * x2 - 2.0 * x2 * x);
    state.a = change * 6.0 * (x - x2) / T;
    state.j = change * (6.0 - 12.0 * x) / (T * T);
    if (shape != 0.0) {
        // + c x^2 (1 - x)^2 in the speed's course.
        double const y = 1.0 - x;
        // x^2 (1 - x)^2 integrates to 1/30 at x = 1. change * shape is not negative in either half
        // of a dip, so this adds to s and the earlier min has cut nothing off.
        state.s = std::min(length, state.s + change * T * shape * x2 * x * (1.0 / 3.0 - x / 2.0 + x2 / 5.0));
        state.v += change * shape * x2 * y * y;
        state.a += change * shape * 2.0 * x * y * (1.0 - 2.0 * x) / T;
        state.j += change * shape * (2.0 - 12.0 * x + 12.0 * x2) / (T * T);
    }
    return state;
}

BlendTimeLaw::State BlendTimeLaw::AtShare(double x) const
{
    if (!(m_Duration > 0.0)) {
        Piece const& last = m_Piece[m_Pieces - 1];
        return {x > 0.0 ? m_Length : 0.0, last.v0 + last.change, 0.0, 0.0};
    }
    x = std::clamp(x, 0.0, 1.0);
    if (m_Pieces == 1) {
        return m_Piece[0].At(x);
    }
    double const t = x * m_Duration;
    Piece const& first = m_Piece[0];
    // The pieces meet at the first one's duration, which is not the middle of the time when v0 and
    // v1 differ. Exactly there the second piece answers with x = 0, the middle speed.
    if (t < first.duration) {
        return first.At(t / first.duration);
    }
    Piece const& second = m_Piece[1];
    State state = second.At(std::min(1.0, (t - first.duration) / second.duration));
    state.s = std::min(m_Length, state.s + first.length);
    return state;
}

BlendTimeLaw::State BlendTimeLaw::At(double t) const { return AtShare(m_Duration > 0.0 ? t / m_Duration : 1.0); }

double BlendTimeLaw::PeakAcceleration() const
{
    double peak = 0.0;
    for (int k = 0; k < m_Pieces; ++k) {
        Piece const& p = m_Piece[k];
        if (p.duration > 0.0) {
            // For a change of 60 in 0.5 s a dip's half peaks at 1.5396 * 60 / 0.5 = 185, a plain
            // piece at 180.
            peak = std::max(peak, (p.shape != 0.0 ? kDipPeakSlope : kPlainPeakSlope) * std::fabs(p.change) / p.duration);
        }
    }
    return peak;
}

double BlendTimeLaw::PeakJerk() const
{
    double peak = 0.0;
    for (int k = 0; k < m_Pieces; ++k) {
        Piece const& p = m_Piece[k];
        if (p.duration > 0.0) {
            peak = std::max(peak, (p.shape != 0.0 ? kDipPeakBend : kPlainPeakBend) * std::fabs(p.change) /
                                      (p.duration * p.duration));
        }
    }
    return peak;
}

// This is 1.5 |v1 - v0| / T with T = 2 L / (v0 + v1) put in; the length must be above 0. From 100
// to 50 over 75 it gives 75.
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
