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
    std::array<std::array<double, CAPACITY>, JOINTS> failures;
    std::array<bool, JOINTS> any{};
    for (std::size_t i = 0; i < JOINTS; ++i) {
        any[i] = Failures(peaks.tangent[i], peaks.normal[i], peaks.twist[i], limits.vel[i], limits.acc[i],
                          limits.jerk[i], motion) > 0.0;
        if (!any[i]) {
            continue;
        }
        auto const& t = tangent[i];
        auto const& n = normal[i];
        auto const& r = twist[i];
        for (std::size_t k = 0; k < samples; ++k) {
            failures[i][k] = Failures(t[k], n[k], r[k], limits.vel[i], limits.acc[i], limits.jerk[i], motion);
        }
    }
    std::size_t size = 0;
    auto const take = [&](bool coarse) {
        for (std::size_t i = 0; i < JOINTS; ++i) {
            for (std::size_t k = 0; any[i] && k < samples; ++k) {
                if ((k % COARSE_STRIDE == 0) == coarse && failures[i][k] > 0.0) {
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
    };
    take(true);
    std::size_t const coarse = size;
    take(false);
    c.size = size;
    return coarse;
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
    // Without a branch per candidate: each is copied to the end of those
    // kept so far, which grows past it only where it fails.
    std::size_t kept = 0;
    for (std::size_t k = 0; k < size; ++k) {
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

std::size_t JointBendLimits::Join(Candidates& c, std::size_t kept, std::size_t from)
{
    std::size_t const moved = c.size - from;
    for (auto* column : {&c.tangent, &c.normal, &c.twist, &c.vel, &c.acc, &c.jerk}) {
        std::copy(column->begin() + static_cast<std::ptrdiff_t>(from),
                  column->begin() + static_cast<std::ptrdiff_t>(c.size),
                  column->begin() + static_cast<std::ptrdiff_t>(kept));
    }
    c.size = kept + moved;
    return c.size;
}

} // namespace Corvane::Motion
