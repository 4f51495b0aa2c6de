#include "motion/HaltStopPlan.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "motion/HaltTimeLaw.h"

namespace Corvane::Motion {

namespace {

// Bisections of the share of its limits a stop plan keeps to, after a step
// that another quantity could not follow.
constexpr int STOP_BISECTIONS = 4;
// How far a lowered share is taken back up at the next step.
constexpr double STOP_SHARE_STEP = 0.8;
// Share of its limits the leading quantity of a stop plans with: the
// whole microseconds of the advance and the float set-points move its
// acceleration and jerk cycle by cycle by up to about a tenth.
constexpr double STOP_MARGIN = 0.93;
// The same on a bend, where the plan keeps the tool's acceleration and
// jerk vectors themselves: their inward parts and the v^3 k^2 along the
// way come from the bend read ahead, which the rounding of the advance
// does not move; half the margin. (With the whole one a stop entering a
// tight bend ran some 1.25 times as long and far as it needs.)
constexpr double BEND_MARGIN = 0.965;
// A stop keeps to at least this share of its limits.
constexpr double LEAST_STOP_SHARE = 0.3;
// Bisections of the jerk that takes back an acceleration under way.
constexpr int TAKE_BACK_BISECTIONS = 12;
// The bends ahead are read over this many times the distance of a stop
// on a straight path (a bend makes the stop longer), with the points at
// least BEND_SPACING apart (mm: the float set-points' rounding is then far
// below any bend a path plans).
constexpr double BEND_LOOK_AHEAD = 2.5;
constexpr double BEND_SPACING = 2.0;

} // namespace

void HaltStopPlan::SetLimits(Programs::MotionLimits const& limits, double cycleSeconds)
{
    m_Limits = limits;
    m_Cycle = cycleSeconds > 0.0 ? cycleSeconds : 0.001;
    m_Check.SetLimits(limits, m_Cycle);
}

bool HaltStopPlan::SampleAt(HaltPath const& path, double tUs, Point const& near, Point& point) const
{
    if (!path.SampleBetween(tUs, point)) {
        return false;
    }
    return !m_Solve || path.SolveJoints(point, near);
}

void HaltStopPlan::LeadLimits(bool cartesian, int lead, double& acc, double& jerk) const
{
    float const* accs = m_Limits.jointAcc;
    float const* jerks = m_Limits.jointAccInc;
    if (cartesian && lead >= MOVE) {
        bool const turn = lead == TURN;
        acc = turn ? m_Limits.oriAcc : m_Limits.cartAcc;
        jerk = turn ? m_Limits.oriAccInc : m_Limits.cartAccInc;
    } else {
        acc = accs[lead];
        jerk = jerks[lead];
    }
    if (!(acc > 0.0)) {
        acc = std::numeric_limits<double>::infinity();
    }
    if (!(jerk > 0.0)) {
        jerk = std::numeric_limits<double>::infinity();
    }
}

double HaltStopPlan::LeadSpeedLimit(bool cartesian) const
{
    double limit = 0.0;
    if (cartesian && m_Stop.lead >= MOVE) {
        limit = m_Stop.lead == TURN ? m_Limits.oriVel : m_Limits.cartVel;
    } else {
        limit = m_Limits.jointVel[m_Stop.lead];
    }
    return limit > 0.0 ? limit : std::numeric_limits<double>::infinity();
}

double HaltStopPlan::LeadProgress(bool cartesian, Point const& from, Point const& to) const
{
    if (!cartesian || m_Stop.lead < MOVE) {
        auto const j = static_cast<std::size_t>(m_Stop.lead);
        return m_Stop.sign * (static_cast<double>(to.joints[j]) - from.joints[j]);
    }
    if (m_Stop.lead == TURN) {
        double turn[3];
        HaltLimitCheck::RotationBetween(from.pose, to.pose, turn);
        return HaltLimitCheck::Norm3(turn);
    }
    float const* const a = from.pose.Data();
    float const* const b = to.pose.Data();
    double const d[3] = {b[3] - a[3], b[7] - a[7], b[11] - a[11]};
    return HaltLimitCheck::Norm3(d);
}

void HaltStopPlan::Plan(HaltPath const& path, Point const* points, std::int64_t latestUs, std::int64_t steadyAdvance,
                        bool solve)
{
    m_Solve = solve;
    PlanLead(path.IsCartesian(), points);
    PlanAlongPath(path, points, latestUs, steadyAdvance);
}

void HaltStopPlan::PlanLead(bool cartesian, Point const* points)
{
    Rates before{};
    Rates current{};
    Rate(cartesian, points[0], points[1], before);
    Rate(cartesian, points[1], points[2], current);
    m_Stop = State{};
    m_Stop.planned = true;
    double longest = -1.0;
    auto const consider = [&](int lead, double speed, double acc, double sign) {
        double accLimit = 0.0;
        double jerkLimit = 0.0;
        LeadLimits(cartesian, lead, accLimit, jerkLimit);
        double const seconds = std::isfinite(accLimit) && std::isfinite(jerkLimit)
            ? HaltTimeLaw::LeastStopTime(speed, acc, accLimit, jerkLimit)
            : 0.0;
        if (seconds > longest) {
            longest = seconds;
            m_Stop.lead = lead;
            m_Stop.speed = speed;
            m_Stop.acc = acc;
            m_Stop.sign = sign;
        }
    };
    double const T = m_Cycle;
    if (cartesian) {
        for (int k : {MOVE, TURN}) {
            double const speed = HaltLimitCheck::Norm3(&current[static_cast<std::size_t>(k)]);
            double const speedBefore = HaltLimitCheck::Norm3(&before[static_cast<std::size_t>(k)]);
            consider(k, speed, (speed - speedBefore) / T, 1.0);
        }
        if (!m_Solve) {
            return;
        }
    }
    for (int j = 0; j < 9; ++j) {
        double const v = current[static_cast<std::size_t>(j)];
        double const sign = v < 0.0 ? -1.0 : 1.0;
        consider(j, std::fabs(v), sign * (v - before[static_cast<std::size_t>(j)]) / T, sign);
    }
}

void HaltStopPlan::ReadBends(HaltPath const& path, Point const* points, std::int64_t latestUs,
                             std::int64_t lastAdvance, double accLimit, double jerkLimit)
{
    m_Stop.bendsRead = true;
    m_Stop.bendCount = 0;
    auto const where = [](Point const& p, double* out) {
        float const* const d = p.pose.Data();
        out[0] = d[3];
        out[1] = d[7];
        out[2] = d[11];
    };
    double before[3];
    double latest[3];
    where(points[1], before);
    where(points[2], latest);
    double const d[3] = {latest[0] - before[0], latest[1] - before[1], latest[2] - before[2]};
    double const step = HaltLimitCheck::Norm3(d);
    if (lastAdvance <= 0 || !(step > 0.0)) {
        return;
    }
    HaltTimeLaw::StopExtent const straight =
        HaltTimeLaw::LeastStop(m_Stop.speed, m_Stop.acc, accLimit * STOP_MARGIN, jerkLimit * STOP_MARGIN);
    double const spacing = std::max(BEND_SPACING, BEND_LOOK_AHEAD * straight.distance / BENDS);
    // Path time per mm where the path stands.
    double const usPerMm = static_cast<double>(lastAdvance) / step;
    double const spacingUs = spacing * usPerMm;
    // Points -1 .. BENDS + 1 around the latest; the curvature at 0 .. BENDS.
    constexpr int POINTS = BENDS + 3;
    double at[POINTS][3];
    Point sample;
    int sampled = 0;
    for (; sampled < POINTS; ++sampled) {
        double const tUs = static_cast<double>(latestUs) + (sampled - 1) * spacingUs;
        if (!path.SampleBetween(std::max(0.0, tUs), sample)) {
            break;
        }
        where(sample, at[sampled]);
        if (sampled > 0) {
            double const chord[3] = {at[sampled][0] - at[sampled - 1][0], at[sampled][1] - at[sampled - 1][1],
                                     at[sampled][2] - at[sampled - 1][2]};
            // The path ends or slows down to its end: its bends go no
            // further.
            if (HaltLimitCheck::Norm3(chord) < 0.5 * spacing) {
                break;
            }
        }
    }
    double curvature[BENDS + 1];
    int const curvatures = std::min(BENDS + 1, sampled - 2);
    for (int i = 0; i < curvatures; ++i) {
        curvature[i] = HaltCurveLimits::Curvature(at[i], at[i + 1], at[i + 2]);
    }
    // Stretch i: between the points at 0 .. BENDS, its curvature from that
    // of its first end to that of its second.
    double from = 0.0;
    for (int i = 0; i + 1 < curvatures; ++i) {
        double const chord[3] = {at[i + 2][0] - at[i + 1][0], at[i + 2][1] - at[i + 1][1], at[i + 2][2] - at[i + 1][2]};
        double const length = HaltLimitCheck::Norm3(chord);
        m_Stop.bends[i].curvature = curvature[i];
        m_Stop.bends[i].change = (curvature[i + 1] - curvature[i]) / length;
        m_Stop.bendFrom[i] = from;
        from += length;
        m_Stop.bendFrom[i + 1] = from;
        m_Stop.bendCount = i + 1;
    }
}

void HaltStopPlan::PlanAlongPath(HaltPath const& path, Point const* points, std::int64_t latestUs,
                                 std::int64_t steadyAdvance)
{
    // The path's own time law: the advance steady over the latest samples.
    std::int64_t const advance = steadyAdvance;
    std::int64_t const end = path.EndTime();
    if (advance <= 0 || end <= latestUs + 1) {
        return;
    }
    bool const cartesian = path.IsCartesian();
    double accLimit = 0.0;
    double jerkLimit = 0.0;
    LeadLimits(cartesian, m_Stop.lead, accLimit, jerkLimit);
    if (!std::isfinite(accLimit) || !std::isfinite(jerkLimit)) {
        return;
    }
    // Where the path ends and the cycle before: it comes to rest there when
    // its leading quantity's last cycle is no faster than one cycle of its
    // deceleration takes back.
    Point last;
    Point ending;
    if (!SampleAt(path, static_cast<double>(std::max(end - advance, latestUs)), points[2], last) ||
        !SampleAt(path, static_cast<double>(end), last, ending)) {
        return;
    }
    if (std::fabs(LeadProgress(cartesian, last, ending)) > accLimit * m_Cycle * m_Cycle) {
        return;
    }
    double const left = LeadProgress(cartesian, points[2], ending);
    double const pathSeconds = static_cast<double>(end - latestUs) / static_cast<double>(advance) * m_Cycle;
    HaltTimeLaw::StopExtent const plan = HaltTimeLaw::LeastStop(m_Stop.speed, m_Stop.acc, accLimit * STOP_MARGIN, jerkLimit * STOP_MARGIN);
    if (pathSeconds <= plan.seconds || left <= plan.distance) {
        m_Stop.alongPath = true;
        m_Stop.pathAdvance = advance;
        m_Stop.end = end;
    }
}

HaltStopPlan::Step HaltStopPlan::Next(HaltPath const& path, Point const* points, std::int64_t latestUs,
                                       std::int64_t lastAdvance, std::int64_t nominalUs, bool solve)
{
    m_Solve = solve;
    if (m_Stop.alongPath) {
        // The path's own law, up to just before its end (there the program
        // would go on past the path).
        std::int64_t const left = m_Stop.end - 1 - latestUs;
        if (left <= 0) {
            return Step{0, true};
        }
        return Step{std::min(m_Stop.pathAdvance, left), false};
    }
    bool const cartesian = path.IsCartesian();
    double accLimit = 0.0;
    double jerkLimit = 0.0;
    LeadLimits(cartesian, m_Stop.lead, accLimit, jerkLimit);
    Rates before{};
    Rates current{};
    Rate(cartesian, points[0], points[1], before);
    Rate(cartesian, points[1], points[2], current);
    Point const& at = points[2];
    double const T = m_Cycle;
    std::int64_t const highest = std::max({4 * lastAdvance, 2 * nominalUs, std::int64_t{1000}});

    // The advance that moves the leading quantity by `want`, interpolated
    // between whole microseconds, then rounded down or up: to whichever
    // continues the latest two roundings in a straight line. The jerk of
    // the set-points is the second difference of the advance, so their
    // rounding then adds as little to it as whole microseconds allow.
    Point sample;
    bool const jointLead = cartesian && m_Stop.lead < MOVE;
    auto const progress = [&](std::int64_t advance) {
        bool const sampled = jointLead ? SampleAt(path, static_cast<double>(latestUs + advance), at, sample)
                                       : path.Sample(latestUs + advance, sample);
        if (!sampled) {
            return std::numeric_limits<double>::infinity();
        }
        return LeadProgress(cartesian, at, sample);
    };
    auto const advanceFor = [&](double want) {
        if (!(want > 0.0)) {
            return std::int64_t{0};
        }
        std::int64_t lo = 0;
        std::int64_t hi = highest;
        while (lo < hi) {
            std::int64_t const mid = lo + (hi - lo) / 2;
            if (progress(mid) >= want) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        if (lo > 0) {
            double const above = progress(lo);
            double const below = progress(lo - 1);
            if (std::isfinite(above) && above > below) {
                double const exact = static_cast<double>(lo - 1) + (want - below) / (above - below);
                double const down = std::floor(exact);
                double const expected = 2.0 * m_Stop.rounded[1] - m_Stop.rounded[0];
                double const chosen =
                    std::fabs(down - exact - expected) <= std::fabs(down + 1.0 - exact - expected) ? down : down + 1.0;
                m_Stop.rounded[0] = m_Stop.rounded[1];
                m_Stop.rounded[1] = chosen - exact;
                return static_cast<std::int64_t>(chosen);
            }
        }
        return lo;
    };

    // An acceleration still under way is taken back at the plan's jerk, or
    // faster where the speed gained meanwhile would pass the lead's speed
    // limit (the path itself levels out on it at up to the full jerk): at
    // the least jerk up to the full one that keeps the speed within it.
    double const speedLimit = LeadSpeedLimit(cartesian);
    auto const takeBackJerk = [&](double jerk) {
        double const a = m_Stop.acc;
        if (!(a > 0.0) || !std::isfinite(jerkLimit) || !std::isfinite(speedLimit) || jerk >= jerkLimit) {
            return jerk;
        }
        auto const peak = [&](double j) {
            double const next = a - j * T;
            return m_Stop.speed + next * T + (next > 0.0 ? HaltTimeLaw::Unwinding(next, j * T, T) : 0.0);
        };
        if (peak(jerk) <= speedLimit) {
            return jerk;
        }
        if (peak(jerkLimit) > speedLimit) {
            return jerkLimit;
        }
        double lo = jerk;
        double hi = jerkLimit;
        for (int i = 0; i < TAKE_BACK_BISECTIONS; ++i) {
            double const mid = 0.5 * (lo + hi);
            (peak(mid) > speedLimit ? lo : hi) = mid;
        }
        return hi;
    };

    // A step of the plan at a share of the lead's limits, checked against
    // every quantity's.
    struct Try {
        double share = 1.0;
        double speed = 0.0;
        double acc = 0.0;
        std::int64_t advance = 0;
        double rounded[2] = {0.0, 0.0};
        bool sampled = false;
        bool within = false;
    };
    double const rounded[2] = {m_Stop.rounded[0], m_Stop.rounded[1]};
    // Led by the tool, the stop keeps to the bends of the path ahead: those
    // of the stretches it has not passed yet.
    bool const toolLeads = cartesian && m_Stop.lead == MOVE;
    if (toolLeads && !m_Stop.bendsRead) {
        ReadBends(path, points, latestUs, lastAdvance, accLimit, jerkLimit);
    }
    // The bend halfway along the cycle's way at the tool's speed, where its
    // jerk acts on the whole (its ends bound it more than it is: the bend's
    // change over a cycle is part of the jerk the bend reads).
    bool const bending = toolLeads && m_Stop.bendCount > 0;
    HaltCurveLimits::Bend const here = bending
        ? HaltCurveLimits::BendAt(m_Stop.bends, m_Stop.bendFrom, m_Stop.bendCount,
                                  m_Stop.travelled + 0.5 * m_Stop.speed * T)
        : HaltCurveLimits::Bend{};
    auto const attempt = [&](double share) {
        Try step;
        step.share = share;
        std::copy_n(rounded, 2, m_Stop.rounded);
        double const planned = STOP_MARGIN * share;
        double const bent = BEND_MARGIN * share;
        step.acc = bending && !HaltCurveLimits::Straight(m_Stop.speed, here, here, accLimit * planned,
                                                         jerkLimit * planned)
            ? HaltCurveLimits::CoastAcceleration(m_Stop.speed, m_Stop.acc, here, here, accLimit * bent,
                                                 jerkLimit * bent, T)
            : HaltTimeLaw::CoastAcceleration(m_Stop.speed, m_Stop.acc, accLimit * planned,
                                             takeBackJerk(jerkLimit * planned), T);
        step.speed = m_Stop.speed + step.acc * T;
        if (step.speed <= 0.0 || (step.speed * T <= REST_MOTION && std::fabs(step.acc) * T * T <= REST_MOTION)) {
            step.speed = 0.0;
            step.acc = 0.0;
        }
        step.advance = advanceFor(step.speed * T);
        std::copy_n(m_Stop.rounded, 2, step.rounded);
        Point next;
        step.sampled = SampleAt(path, static_cast<double>(latestUs + step.advance), at, next);
        if (step.sampled) {
            Rates rates{};
            Rate(cartesian, at, next, rates);
            // The advance is whole microseconds: the leading quantity lands
            // within half of one of its plan, which the check allows for.
            double const quantum = 0.5 / static_cast<double>(std::max<std::int64_t>(step.advance, 1));
            step.within = WithinLimits(cartesian, next, rates, current, before, quantum);
        }
        return step;
    };
    // The lead's full limits where every quantity follows; a share lowered
    // for a step that another could not follow (a blend's turn, the wrist)
    // is taken back up where they allow. Otherwise the largest share that
    // checks, by bisection, down to the least (taken when none does).
    Try chosen = attempt(std::min(1.0, m_Stop.share / STOP_SHARE_STEP));
    if (chosen.sampled && !chosen.within) {
        double hi = chosen.share;
        double lo = LEAST_STOP_SHARE;
        chosen = attempt(lo);
        for (int i = 0; chosen.sampled && i < STOP_BISECTIONS; ++i) {
            double const mid = 0.5 * (lo + hi);
            Try const step = attempt(mid);
            if (step.sampled && step.within) {
                chosen = step;
                lo = mid;
            } else {
                hi = mid;
            }
        }
        if (!chosen.within && m_Stop.acc > 0.0) {
            // None checks while the lead still speeds up: a gentler plan
            // only takes longer to take its acceleration back and gains
            // more speed; the steepest (the full limits) gains the least.
            Try const steepest = attempt(1.0 / STOP_MARGIN);
            if (steepest.sampled) {
                chosen = steepest;
            }
        } else if (!chosen.within && m_Stop.acc < 0.0) {
            // None checks while the lead slows down: a lower share only
            // takes the deceleration back more slowly, so that the speed
            // reaches 0 with it still under way; the share it had goes on.
            Try const kept = attempt(m_Stop.share);
            if (kept.sampled) {
                chosen = kept;
            }
        }
    }
    std::copy_n(chosen.rounded, 2, m_Stop.rounded);
    m_Stop.share = chosen.share;
    double const speed = chosen.speed;
    std::int64_t const advance = chosen.advance;
    m_Stop.speed = speed;
    m_Stop.acc = chosen.acc;
    m_Stop.travelled += speed * T;
    if (speed == 0.0) {
        return Step{0, true};
    }
    return Step{advance, false};
}
} // namespace Corvane::Motion
