#include "motion/PathHalt.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Corvane::Motion {

namespace {

constexpr double DEG_PER_RAD = 57.29577951308232;
// Share by which a limit may be passed through rounding of the samples.
constexpr double TOLERANCE = 1e-4;
// Share of the limits the time law plans with.
constexpr double MARGIN = 0.95;
// Joint motion below this (units per cycle) is rest.
constexpr double REST = 1e-6;

// The rotation from pose a to pose b in the base frame, as a rotation vector
// in degrees.
void RotationBetween(DataTypes::Matrix44 const& a, DataTypes::Matrix44 const& b, double* out)
{
    double r[3][3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k) {
                sum += static_cast<double>(b(i, k)) * static_cast<double>(a(j, k));
            }
            r[i][j] = sum;
        }
    }
    double const w[3] = {0.5 * (r[2][1] - r[1][2]), 0.5 * (r[0][2] - r[2][0]), 0.5 * (r[1][0] - r[0][1])};
    double const s = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    double const c = 0.5 * (r[0][0] + r[1][1] + r[2][2] - 1.0);
    double const angle = std::atan2(s, c);
    double const scale = s > 1e-12 ? angle / s : 1.0;
    for (int i = 0; i < 3; ++i) {
        out[i] = w[i] * scale * DEG_PER_RAD;
    }
}

double Norm3(double const* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Whether value stays within a limit; a limit of 0 or less is none.
bool Within(double value, double limit) { return !(limit > 0.0) || value <= limit * (1.0 + TOLERANCE); }

// The largest change of the advance per cycle from which the change can
// still fall back to 0 at `jerk` per cycle within `distance`: after a change
// x the later ones x - jerk, x - 2 jerk, ... add up to x (x / jerk - 1) / 2.
double Leveling(double jerk, double distance)
{
    if (!(distance > 0.0)) {
        return 0.0;
    }
    if (!std::isfinite(jerk)) {
        return std::numeric_limits<double>::infinity();
    }
    return -0.5 * jerk + std::sqrt(0.25 * jerk * jerk + 2.0 * jerk * distance);
}

} // namespace

void PathHalt::SetLimits(Programs::MotionLimits const& limits, double cycleSeconds)
{
    m_Limits = limits;
    m_Cycle = cycleSeconds > 0.0 ? cycleSeconds : 0.001;
}

void PathHalt::Track(std::int64_t tUs, float const* joints)
{
    if (m_Tracked == 0) {
        m_Time[0] = tUs;
        std::copy_n(joints, 9, m_Joints[0]);
    } else {
        m_Time[0] = m_Time[1];
        std::copy_n(m_Joints[1], 9, m_Joints[0]);
    }
    m_Time[1] = tUs;
    std::copy_n(joints, 9, m_Joints[1]);
    m_Tracked = std::min(m_Tracked + 1, 2);
}

void PathHalt::ForgetHistory() { m_Tracked = 0; }

bool PathHalt::Moving() const
{
    if (m_Tracked < 2) {
        return false;
    }
    for (int j = 0; j < 9; ++j) {
        if (std::fabs(static_cast<double>(m_Joints[1][j]) - m_Joints[0][j]) > REST) {
            return true;
        }
    }
    return false;
}

void PathHalt::Settle()
{
    if (m_Tracked > 0) {
        m_Time[0] = m_Time[1];
        std::copy_n(m_Joints[1], 9, m_Joints[0]);
    }
}

std::int64_t PathHalt::LatestAdvance() const
{
    return m_Tracked == 2 ? std::max<std::int64_t>(m_Time[1] - m_Time[0], 0) : 0;
}

void PathHalt::BeginStop()
{
    if (m_Mode != Mode::Resuming) {
        // From a steady advance.
        m_Change = 0.0;
    }
    m_Mode = Mode::Stopping;
    m_LastAdvance = LatestAdvance();
}

void PathHalt::BeginResume()
{
    if (m_Mode != Mode::Stopping) {
        m_Change = 0.0;
    }
    m_Mode = Mode::Resuming;
    m_LastAdvance = LatestAdvance();
}

void PathHalt::Rate(bool cartesian, Point const& from, Point const& to, Rates& out) const
{
    out.fill(0.0);
    if (!cartesian) {
        for (std::size_t j = 0; j < 9; ++j) {
            out[j] = (static_cast<double>(to.joints[j]) - from.joints[j]) / m_Cycle;
        }
        return;
    }
    DataTypes::Vector3 const move = to.pose.GetTranslation() - from.pose.GetTranslation();
    out[0] = static_cast<double>(move.x) / m_Cycle;
    out[1] = static_cast<double>(move.y) / m_Cycle;
    out[2] = static_cast<double>(move.z) / m_Cycle;
    double turn[3];
    RotationBetween(from.pose, to.pose, turn);
    for (std::size_t i = 0; i < 3; ++i) {
        out[3 + i] = turn[i] / m_Cycle;
    }
}

bool PathHalt::WithinLimits(bool cartesian, Rates const& next, Rates const& current) const
{
    Rates change{};
    for (std::size_t i = 0; i < next.size(); ++i) {
        change[i] = (next[i] - current[i]) / m_Cycle;
    }
    if (cartesian) {
        return Within(Norm3(&next[0]), m_Limits.cartVel) && Within(Norm3(&next[3]), m_Limits.oriVel) &&
            Within(Norm3(&change[0]), m_Limits.cartAcc) && Within(Norm3(&change[3]), m_Limits.oriAcc);
    }
    for (std::size_t j = 0; j < 9; ++j) {
        if (!Within(std::fabs(next[j]), m_Limits.jointVel[j]) || !Within(std::fabs(change[j]), m_Limits.jointAcc[j])) {
            return false;
        }
    }
    return true;
}

bool PathHalt::Feasible(HaltPath const& path, std::int64_t advanceUs, Point const& latest, Rates const& current) const
{
    Point next;
    if (!path.Sample(m_Time[1] + advanceUs, next)) {
        return false;
    }
    Rates rates{};
    Rate(path.IsCartesian(), latest, next, rates);
    return WithinLimits(path.IsCartesian(), rates, current);
}

PathHalt::Ramp PathHalt::RampLimits(HaltPath const& path, Point const& latest, std::int64_t probeUs) const
{
    // How fast each limited quantity moves per microsecond of advance here:
    // a change of the advance by D per cycle accelerates it by s x D / T, a
    // change of D by E per cycle is a jerk of s x E / T^2.
    Ramp ramp;
    Point probe;
    if (probeUs <= 0 || !path.Sample(m_Time[1] + probeUs, probe)) {
        return ramp;
    }
    bool const cartesian = path.IsCartesian();
    Rates rates{};
    Rate(cartesian, latest, probe, rates);
    // A small margin takes the rounding of the advance to whole
    // microseconds and the change of the sensitivities along the way.
    auto const bound = [&](double sensitivity, double acc, double jerk) {
        if (!(sensitivity > 0.0)) {
            return;
        }
        if (acc > 0.0) {
            ramp.change = std::min(ramp.change, MARGIN * acc * m_Cycle / sensitivity);
        }
        if (jerk > 0.0) {
            ramp.jerk = std::min(ramp.jerk, MARGIN * jerk * m_Cycle * m_Cycle / sensitivity);
        }
    };
    double const advance = static_cast<double>(probeUs);
    if (cartesian) {
        bound(Norm3(&rates[0]) / advance, m_Limits.cartAcc, m_Limits.cartAccInc);
        bound(Norm3(&rates[3]) / advance, m_Limits.oriAcc, m_Limits.oriAccInc);
    } else {
        for (std::size_t j = 0; j < 9; ++j) {
            bound(std::fabs(rates[j]) / advance, m_Limits.jointAcc[j], m_Limits.jointAccInc[j]);
        }
    }
    return ramp;
}

std::int64_t PathHalt::NextAdvance(HaltPath const& path, std::int64_t nominalUs)
{
    nominalUs = std::max<std::int64_t>(nominalUs, 0);
    if (m_Mode != Mode::Stopping && m_Mode != Mode::Resuming) {
        return m_Mode == Mode::AtRest ? 0 : nominalUs;
    }
    // The latest sample and the motion that led to it.
    bool const cartesian = path.IsCartesian();
    Point previous;
    Point latest;
    std::copy_n(m_Joints[0], 9, previous.joints.begin());
    std::copy_n(m_Joints[1], 9, latest.joints.begin());
    Rates current{};
    if (cartesian && !path.Sample(m_Time[1], latest)) {
        // The path cannot even be sampled where it stands: rest at once.
        m_Mode = Mode::AtRest;
        m_Change = 0.0;
        m_LastAdvance = 0;
        return 0;
    }
    if (m_Tracked == 2 && (!cartesian || path.Sample(m_Time[0], previous))) {
        Rate(cartesian, previous, latest, current);
    }
    // The time law: the advance changes by at most `change` per cycle, and
    // that change by at most `jerk`, and it levels out where it ends (the
    // change falls to what the jerk can still take back). Where the path
    // bends, the samples themselves bound it further: the advance is
    // searched between a bound that keeps the limits (hi while stopping, lo
    // while resuming) and one that does not.
    double const last = static_cast<double>(m_LastAdvance);
    Ramp const ramp = RampLimits(path, latest, std::max(m_LastAdvance, nominalUs));
    std::int64_t advance = 0;
    if (m_Mode == Mode::Stopping) {
        double const change = std::max({m_Change - ramp.jerk, -ramp.change, -Leveling(ramp.jerk, last)});
        auto const law = static_cast<std::int64_t>(std::max(0.0, std::floor(last + change)));
        std::int64_t lo = 0;
        std::int64_t hi = std::min(m_LastAdvance, nominalUs);
        if (Feasible(path, 0, latest, current)) {
            hi = 0;
        } else if (hi > 0 && Feasible(path, hi, latest, current)) {
            for (int i = 0; i < SEARCH_STEPS && hi - lo > 1; ++i) {
                std::int64_t const mid = lo + (hi - lo) / 2;
                (Feasible(path, mid, latest, current) ? hi : lo) = mid;
            }
        }
        advance = std::min(std::max(hi, law), std::min(m_LastAdvance, nominalUs));
        if (advance == 0) {
            m_Mode = Mode::AtRest;
        }
    } else {
        double const left = static_cast<double>(nominalUs) - last;
        double const change = std::min({m_Change + ramp.jerk, ramp.change, Leveling(ramp.jerk, left)});
        auto const law = static_cast<std::int64_t>(
            std::ceil(std::min(static_cast<double>(nominalUs), last + std::max(change, 0.0))));
        std::int64_t lo = std::min(m_LastAdvance, nominalUs);
        std::int64_t hi = std::min(law, nominalUs);
        if (Feasible(path, hi, latest, current)) {
            lo = hi;
        } else if (Feasible(path, lo, latest, current)) {
            for (int i = 0; i < SEARCH_STEPS && hi - lo > 1; ++i) {
                std::int64_t const mid = lo + (hi - lo) / 2;
                (Feasible(path, mid, latest, current) ? lo : hi) = mid;
            }
        }
        advance = lo;
        if (advance >= nominalUs) {
            m_Mode = Mode::Idle;
        }
    }
    m_Change = static_cast<double>(advance) - last;
    m_LastAdvance = advance;
    return advance;
}

void PathHalt::BeginCoast()
{
    m_Mode = Mode::Coasting;
    m_CoastShare = 1.0;
    m_CoastStep = 1.0;
    for (int j = 0; j < 9; ++j) {
        double const v = m_Tracked == 2 ? (static_cast<double>(m_Joints[1][j]) - m_Joints[0][j]) / m_Cycle : 0.0;
        m_CoastVelocity[j] = v;
        double const acc = static_cast<double>(m_Limits.jointAcc[j]);
        if (std::fabs(v) * m_Cycle > REST && acc > 0.0) {
            // Every joint slows by the same share per cycle, so the joints
            // keep their direction; the one nearest its limit sets the share.
            m_CoastStep = std::min(m_CoastStep, acc * m_Cycle / std::fabs(v));
        }
    }
}

void PathHalt::Coast(float* joints)
{
    if (m_Mode != Mode::Coasting) {
        return;
    }
    m_CoastShare = std::max(0.0, m_CoastShare - m_CoastStep);
    float next[9];
    for (int j = 0; j < 9; ++j) {
        next[j] = static_cast<float>(m_Joints[1][j] + m_CoastVelocity[j] * m_CoastShare * m_Cycle);
    }
    Track(m_Time[1], next);
    std::copy_n(next, 9, joints);
    if (m_CoastShare <= 0.0) {
        m_Mode = Mode::AtRest;
    }
}

} // namespace Corvane::Motion
