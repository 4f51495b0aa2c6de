#include "motion/HaltLimitCheck.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Corvane::Motion {

namespace {

constexpr double DEG_PER_RAD = 57.29577951308232;
// Share by which a limit may be passed through rounding of the samples.
constexpr double TOLERANCE = 1e-4;

// Whether value stays within a limit; a limit of 0 or less is none. The
// set-points are floats: `noise` is what their rounding alone can add.
bool Within(double value, double limit, double noise)
{
    return !(limit > 0.0) || value <= limit * (1.0 + TOLERANCE) + noise;
}

// Orientations are compared as rotations of up to this many degrees.
constexpr double ORIENTATION_SCALE = 180.0;

// The resolution of a float position of this magnitude.
double FloatResolution(double magnitude)
{
    return 0.5 * static_cast<double>(std::numeric_limits<float>::epsilon()) * std::max(std::fabs(magnitude), 1.0);
}

// The translation of a pose (row-major data: the fourth column).
void TranslationOf(DataTypes::Matrix44 const& pose, double* out)
{
    float const* const data = pose.Data();
    out[0] = data[3];
    out[1] = data[7];
    out[2] = data[11];
}

} // namespace

void HaltLimitCheck::SetLimits(Programs::MotionLimits const& limits, double cycleSeconds)
{
    m_Limits = limits;
    m_Cycle = cycleSeconds;
}

// The rotation from pose a to pose b in the base frame, as a rotation vector
// in degrees.
void HaltLimitCheck::RotationBetween(DataTypes::Matrix44 const& a, DataTypes::Matrix44 const& b, double* out)
{
    // Row-major 4x4 data: element (i, j) at 4 i + j.
    float const* const pa = a.Data();
    float const* const pb = b.Data();
    double r[3][3];
    for (int i = 0; i < 3; ++i) {
        double const b0 = pb[4 * i];
        double const b1 = pb[4 * i + 1];
        double const b2 = pb[4 * i + 2];
        for (int j = 0; j < 3; ++j) {
            r[i][j] = b0 * static_cast<double>(pa[4 * j]) + b1 * static_cast<double>(pa[4 * j + 1]) +
                b2 * static_cast<double>(pa[4 * j + 2]);
        }
    }
    double const w[3] = {0.5 * (r[2][1] - r[1][2]), 0.5 * (r[0][2] - r[2][0]), 0.5 * (r[1][0] - r[0][1])};
    double const s = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    double const c = 0.5 * (r[0][0] + r[1][1] + r[2][2] - 1.0);
    // The turns between samples are small: there the angle over its sine
    // as a series (exact to double rounding below 0.02 rad), without atan2.
    double scale = 1.0;
    if (c > 0.0 && s < 0.02) {
        double const s2 = s * s;
        scale = 1.0 + s2 * (1.0 / 6.0 + s2 * (3.0 / 40.0 + s2 * (5.0 / 112.0)));
    } else if (s > 1e-12) {
        scale = std::atan2(s, c) / s;
    }
    for (int i = 0; i < 3; ++i) {
        out[i] = w[i] * scale * DEG_PER_RAD;
    }
}

double HaltLimitCheck::Norm3(double const* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

void HaltLimitCheck::Rate(bool cartesian, bool solve, HaltPoint const& from, HaltPoint const& to, Rates& out) const
{
    out.fill(0.0);
    if (!cartesian || solve) {
        for (std::size_t j = 0; j < 9; ++j) {
            out[j] = (static_cast<double>(to.joints[j]) - from.joints[j]) / m_Cycle;
        }
    }
    if (!cartesian) {
        return;
    }
    // The difference of the float positions, as the set-points have it.
    float const* const a = from.pose.Data();
    float const* const b = to.pose.Data();
    out[MOVE] = static_cast<double>(b[3] - a[3]) / m_Cycle;
    out[MOVE + 1] = static_cast<double>(b[7] - a[7]) / m_Cycle;
    out[MOVE + 2] = static_cast<double>(b[11] - a[11]) / m_Cycle;
    double turn[3];
    RotationBetween(from.pose, to.pose, turn);
    for (std::size_t i = 0; i < 3; ++i) {
        out[TURN + i] = turn[i] / m_Cycle;
    }
}

bool HaltLimitCheck::WithinLimits(bool cartesian, bool solve, HaltPoint const& at, Rates const& next, Rates const& current,
                            Rates const& before, double quantum, bool jerkToo) const
{
    double const T = m_Cycle;
    double const perCycle = 1.0 / T;
    double const perCycle2 = perCycle * perCycle;
    // What float rounding of a position known to r adds to the velocity,
    // acceleration and jerk of its differences (Noise of orders 1 to 3).
    double const noise1 = 2.0 * perCycle;
    double const noise2 = 4.0 * perCycle2;
    double const noise3 = 8.0 * perCycle2 * perCycle;
    auto const within = [&](double v, double a, double j, double r, float vel, float acc, float inc) {
        return Within(v, vel, noise1 * r) && Within(a, acc, noise2 * r) && (!jerkToo || Within(j, inc, noise3 * r));
    };
    if (cartesian) {
        double change[6];
        double jerk[6];
        for (std::size_t i = 0; i < 6; ++i) {
            std::size_t const k = MOVE + i;
            change[i] = (next[k] - current[k]) * perCycle;
            jerk[i] = (next[k] - 2.0 * current[k] + before[k]) * perCycle2;
        }
        double place[3];
        TranslationOf(at.pose, place);
        double const reach = FloatResolution(std::max({std::fabs(place[0]), std::fabs(place[1]), std::fabs(place[2])})) +
            quantum * Norm3(&next[MOVE]) * T;
        double const turn = FloatResolution(ORIENTATION_SCALE) + quantum * Norm3(&next[TURN]) * T;
        if (!within(Norm3(&next[MOVE]), Norm3(&change[0]), Norm3(&jerk[0]), reach, m_Limits.cartVel, m_Limits.cartAcc,
                    m_Limits.cartAccInc) ||
            !within(Norm3(&next[TURN]), Norm3(&change[3]), Norm3(&jerk[3]), turn, m_Limits.oriVel, m_Limits.oriAcc,
                    m_Limits.oriAccInc)) {
            return false;
        }
        if (!solve) {
            return true;
        }
    }
    for (std::size_t j = 0; j < 9; ++j) {
        if (next[j] == 0.0 && current[j] == 0.0 && before[j] == 0.0) {
            // A joint at rest keeps every limit.
            continue;
        }
        double const change = (next[j] - current[j]) * perCycle;
        double const jerk = (next[j] - 2.0 * current[j] + before[j]) * perCycle2;
        double const r = FloatResolution(at.joints[j]) + quantum * std::fabs(next[j]) * T;
        if (!within(std::fabs(next[j]), std::fabs(change), std::fabs(jerk), r, m_Limits.jointVel[j],
                    m_Limits.jointAcc[j], m_Limits.jointAccInc[j])) {
            return false;
        }
    }
    return true;
}

bool HaltLimitCheck::JerkOverSpanWithin(bool cartesian, bool solve, HaltPoint const* p, int span,
                                        double quantum) const
{
    double const h = m_Cycle * span;
    double const perSpan3 = 1.0 / (h * h * h);
    // Each of the four positions may be off by its float rounding; the
    // latest also by the quantum of its step.
    double const noise = 8.0 * perSpan3;
    if (cartesian) {
        double a[3];
        double b[3];
        double c[3];
        double d[3];
        TranslationOf(p[0].pose, a);
        TranslationOf(p[1].pose, b);
        TranslationOf(p[2].pose, c);
        TranslationOf(p[3].pose, d);
        double third[3];
        for (int i = 0; i < 3; ++i) {
            third[i] = d[i] - 3.0 * c[i] + 3.0 * b[i] - a[i];
        }
        double const step[3] = {d[0] - c[0], d[1] - c[1], d[2] - c[2]};
        double const reach = FloatResolution(std::max({std::fabs(d[0]), std::fabs(d[1]), std::fabs(d[2])})) +
            quantum * Norm3(step) / span;
        if (!Within(Norm3(third) * perSpan3, m_Limits.cartAccInc, noise * reach)) {
            return false;
        }
        double w0[3];
        double w1[3];
        double w2[3];
        RotationBetween(p[0].pose, p[1].pose, w0);
        RotationBetween(p[1].pose, p[2].pose, w1);
        RotationBetween(p[2].pose, p[3].pose, w2);
        double change[3];
        for (int i = 0; i < 3; ++i) {
            change[i] = w2[i] - 2.0 * w1[i] + w0[i];
        }
        double const turn = FloatResolution(ORIENTATION_SCALE) + quantum * Norm3(w2) / span;
        if (!Within(Norm3(change) * perSpan3, m_Limits.oriAccInc, noise * turn)) {
            return false;
        }
        if (!solve) {
            return true;
        }
    }
    for (std::size_t j = 0; j < 9; ++j) {
        double const a = p[0].joints[j];
        double const b = p[1].joints[j];
        double const c = p[2].joints[j];
        double const d = p[3].joints[j];
        if (a == b && b == c && c == d) {
            continue;
        }
        double const third = d - 3.0 * c + 3.0 * b - a;
        double const r = FloatResolution(d) + quantum * std::fabs(d - c) / span;
        if (!Within(std::fabs(third) * perSpan3, m_Limits.jointAccInc[j], noise * r)) {
            return false;
        }
    }
    return true;
}

} // namespace Corvane::Motion
