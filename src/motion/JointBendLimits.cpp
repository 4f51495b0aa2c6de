#include "motion/JointBendLimits.h"

#include <algorithm>

namespace Corvane::Motion {

namespace {

// How many of its limits (0 to 3) a sample of tangent t, normal n and twist
// r fails at the motion. Counted in doubles, each comparison x > limit as
// x - limit > 0 (the same: a difference of two doubles is 0 only where they
// are equal), so that the loops over samples vectorise.
inline double Failures(double t, double n, double r, double vel, double acc, double jerk,
                       JointBendLimits::Motion const& m)
{
    double const v = m.speed;
    double const overVel = t * v - vel;
    double const overAcc = (n * v * v + t * m.acceleration) - acc;
    double const overJerk = (r * v * v * v + 3.0 * n * v * m.acceleration + t * m.jerk) - jerk;
    return (overVel > 0.0 ? 1.0 : 0.0) + (overAcc > 0.0 ? 1.0 : 0.0) + (overJerk > 0.0 ? 1.0 : 0.0);
}

} // namespace

bool JointBendLimits::Keeps(Limits const& limits, Motion const& motion) const
{
    auto const samples = static_cast<std::size_t>(count);
    for (std::size_t i = 0; i < JOINTS; ++i) {
        if (Failures(peaks.tangent[i], peaks.normal[i], peaks.twist[i], limits.vel[i], limits.acc[i], limits.jerk[i],
                     motion) == 0.0) {
            continue;
        }
        // Its samples are its peaks.
        if (still[i] && samples > 0) {
            return false;
        }
        auto const& t = tangent[i];
        auto const& n = normal[i];
        auto const& r = twist[i];
        double failures = 0.0;
        for (std::size_t k = 0; k < samples; ++k) {
            failures += Failures(t[k], n[k], r[k], limits.vel[i], limits.acc[i], limits.jerk[i], motion);
        }
        if (failures > 0.0) {
            return false;
        }
    }
    return true;
}

namespace {

constexpr std::size_t COARSE_STRIDE = 8;

} // namespace

std::size_t JointBendLimits::Collect(Limits const& limits, Motion const& motion, Candidates& c) const
{
    auto const samples = static_cast<std::size_t>(count);
    for (std::size_t i = 0; i < JOINTS; ++i) {
        c.failsAtHigh[i] = Failures(peaks.tangent[i], peaks.normal[i], peaks.twist[i], limits.vel[i], limits.acc[i],
                                    limits.jerk[i], motion) > 0.0;
        if (!c.failsAtHigh[i] || still[i]) {
            continue;
        }
        auto const& t = tangent[i];
        auto const& n = normal[i];
        auto const& r = twist[i];
        auto& failures = c.atHigh[i];
        for (std::size_t k = 0; k < samples; ++k) {
            failures[k] = Failures(t[k], n[k], r[k], limits.vel[i], limits.acc[i], limits.jerk[i], motion);
        }
    }
    std::size_t size = 0;
    for (std::size_t i = 0; i < JOINTS; ++i) {
        if (c.failsAtHigh[i] && still[i] && samples > 0) {
            // One candidate stands for all its equal samples; none is left
            // for Refine.
            c.tangent[size] = peaks.tangent[i];
            c.normal[size] = peaks.normal[i];
            c.twist[size] = peaks.twist[i];
            c.vel[size] = limits.vel[i];
            c.acc[size] = limits.acc[i];
            c.jerk[size] = limits.jerk[i];
            ++size;
            continue;
        }
        for (std::size_t k = 0; c.failsAtHigh[i] && k < samples; k += COARSE_STRIDE) {
            if (c.atHigh[i][k] > 0.0) {
                c.tangent[size] = tangent[i][k];
                c.normal[size] = normal[i][k];
                c.twist[size] = twist[i][k];
                c.vel[size] = limits.vel[i];
                c.acc[size] = limits.acc[i];
                c.jerk[size] = limits.jerk[i];
                ++size;
            }
        }
    }
    return size;
}

std::size_t JointBendLimits::Refine(Limits const& limits, Motion const& motion, Candidates& c, std::size_t kept) const
{
    std::size_t size = Narrow(motion, c, kept);
    auto const samples = static_cast<std::size_t>(count);
    for (std::size_t i = 0; i < JOINTS; ++i) {
        // Where the joint's peaks keep the limits, every sample does.
        if (!c.failsAtHigh[i] || still[i] ||
            Failures(peaks.tangent[i], peaks.normal[i], peaks.twist[i], limits.vel[i], limits.acc[i], limits.jerk[i],
                     motion) == 0.0) {
            continue;
        }
        auto const& t = tangent[i];
        auto const& n = normal[i];
        auto const& r = twist[i];
        auto const& high = c.atHigh[i];
        for (std::size_t k = 0; k < samples; ++k) {
            if (k % COARSE_STRIDE == 0 || !(high[k] > 0.0)) {
                continue;
            }
            if (Failures(t[k], n[k], r[k], limits.vel[i], limits.acc[i], limits.jerk[i], motion) > 0.0) {
                c.tangent[size] = t[k];
                c.normal[size] = n[k];
                c.twist[size] = r[k];
                c.vel[size] = limits.vel[i];
                c.acc[size] = limits.acc[i];
                c.jerk[size] = limits.jerk[i];
                ++size;
            }
        }
    }
    return size;
}

std::size_t JointBendLimits::Narrow(Motion const& motion, Candidates& c, std::size_t size)
{
    // First only whether each fails (a loop that vectorises): mostly none
    // does.
    double any = 0.0;
    for (std::size_t k = 0; k < size; ++k) {
        double const failures = Failures(c.tangent[k], c.normal[k], c.twist[k], c.vel[k], c.acc[k], c.jerk[k], motion);
        c.fails[k] = failures;
        any += failures;
    }
    if (!(any > 0.0)) {
        return 0;
    }
    // Those failing ahead of the first that keeps stay where they are;
    // from there, without a branch per candidate, each is copied to the end
    // of those kept so far, which grows past it only where it fails.
    std::size_t kept = 0;
    while (kept < size && c.fails[kept] > 0.0) {
        ++kept;
    }
    for (std::size_t k = kept + 1; k < size; ++k) {
        c.tangent[kept] = c.tangent[k];
        c.normal[kept] = c.normal[k];
        c.twist[kept] = c.twist[k];
        c.vel[kept] = c.vel[k];
        c.acc[kept] = c.acc[k];
        c.jerk[kept] = c.jerk[k];
        kept += c.fails[k] > 0.0 ? 1 : 0;
    }
    return kept;
}

} // namespace Corvane::Motion
