#include "motion/PathHalt.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "motion/HaltTimeLaw.h"

namespace Corvane::Motion {

namespace {

// Share of the limits the time law plans with.
constexpr double MARGIN = 0.95;
// Share of the jerk limits left to the path's own change of speed while
// the advance changes.
constexpr double CURVED_SHARE = 0.9;
// Joint motion below this (units per cycle) is rest.
constexpr double REST = 1e-6;

} // namespace

void PathHalt::SetLimits(Programs::MotionLimits const& limits, double cycleSeconds)
{
    m_Limits = limits;
    m_Cycle = cycleSeconds > 0.0 ? cycleSeconds : 0.001;
    m_Check.SetLimits(limits, m_Cycle);
    m_Stop.SetLimits(limits, m_Cycle);
}

void PathHalt::Track(std::int64_t tUs, float const* joints)
{
    if (m_Tracked == 0) {
        // The first sample: the robot stood there.
        for (int i = 0; i < 2; ++i) {
            m_Time[i] = tUs;
            std::copy_n(joints, 9, m_Joints[i]);
        }
        m_EarlierCount = 0;
    } else {
        if (m_Tracked >= 3) {
            // The oldest of the three moves to the earlier ones, in place
            // of the oldest of those.
            m_EarlierTime[m_EarlierNext] = m_Time[0];
            std::copy_n(m_Joints[0], 9, m_EarlierJoints[m_EarlierNext]);
            m_EarlierNext = (m_EarlierNext + 1) % EARLIER;
            m_EarlierCount = std::min(m_EarlierCount + 1, EARLIER);
        }
        for (int i = 0; i < 2; ++i) {
            m_Time[i] = m_Time[i + 1];
            std::copy_n(m_Joints[i + 1], 9, m_Joints[i]);
        }
    }
    m_Time[2] = tUs;
    std::copy_n(joints, 9, m_Joints[2]);
    m_Tracked = std::min(m_Tracked + 1, 3);
}

void PathHalt::ForgetHistory()
{
    m_Tracked = 0;
    if (m_Mode == Mode::Resuming) {
        // A new path starts at rest on its own time law.
        m_Mode = Mode::Idle;
    }
}

bool PathHalt::Moving() const
{
    if (m_Tracked < 2) {
        return false;
    }
    for (int j = 0; j < 9; ++j) {
        if (std::fabs(static_cast<double>(m_Joints[2][j]) - m_Joints[1][j]) > REST) {
            return true;
        }
    }
    return false;
}

void PathHalt::Settle()
{
    if (m_Tracked > 0) {
        for (int i = 0; i < 2; ++i) {
            m_Time[i] = m_Time[2];
            std::copy_n(m_Joints[2], 9, m_Joints[i]);
        }
        m_Tracked = 3;
        m_EarlierCount = 0;
    }
}

bool PathHalt::Latest(std::int64_t* times, std::array<std::array<float, 9>, 3>& joints) const
{
    if (m_Tracked < 3) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        times[i] = m_Time[i];
        std::copy_n(m_Joints[i], 9, joints[static_cast<std::size_t>(i)].begin());
    }
    return true;
}

int PathHalt::Earlier(std::int64_t* times, std::array<std::array<float, 9>, EARLIER>& joints) const
{
    int const count = m_Tracked >= 3 ? m_EarlierCount : 0;
    for (int k = 0; k < count; ++k) {
        int const from = (m_EarlierNext - count + k + EARLIER) % EARLIER;
        int const to = EARLIER - count + k;
        times[to] = m_EarlierTime[from];
        std::copy_n(m_EarlierJoints[from], 9, joints[static_cast<std::size_t>(to)].begin());
    }
    return count;
}

std::int64_t PathHalt::LatestAdvance() const
{
    return m_Tracked >= 2 ? std::max<std::int64_t>(m_Time[2] - m_Time[1], 0) : 0;
}

void PathHalt::BeginStop()
{
    if (m_Mode != Mode::Resuming) {
        // From a steady advance.
        m_Change = 0.0;
    }
    m_Mode = Mode::Stopping;
    m_OverrideRamp = false;
    m_LastAdvance = LatestAdvance();
    m_Law = static_cast<double>(m_LastAdvance);
    m_Rounding = Rounding{};
    m_HasChecked = false;
    m_Held = 0;
    m_Stop.Reset();
}

void PathHalt::BeginOverride()
{
    BeginResume();
    m_OverrideRamp = true;
}

void PathHalt::BeginResume()
{
    m_OverrideRamp = false;
    if (m_Mode != Mode::Stopping) {
        m_Change = 0.0;
    }
    m_Mode = Mode::Resuming;
    m_LastAdvance = LatestAdvance();
    m_Law = static_cast<double>(m_LastAdvance);
    m_Rounding = Rounding{};
    m_HasChecked = false;
    m_CheckedLeft = 0;
    m_Walk.state = Walk::State::Idle;
    m_Held = 0;
}

bool PathHalt::SampleAt(HaltPath const& path, double tUs, Point const& near, Point& point) const
{
    if (!path.SampleBetween(tUs, point)) {
        return false;
    }
    return !m_Solve || path.SolveJoints(point, near);
}

bool PathHalt::History(HaltPath const& path, Point* points) const
{
    bool const cartesian = path.IsCartesian();
    for (int i = 0; i < 3; ++i) {
        int const k = m_Tracked >= 3 - i ? i : 2;
        std::copy_n(m_Joints[k], 9, points[i].joints.begin());
        if (cartesian && !path.Sample(m_Time[k], points[i])) {
            return false;
        }
    }
    return true;
}

PathHalt::Ramp PathHalt::RampLimits(HaltPath const& path, Point const& latest, std::int64_t probeUs, bool slowing) const
{
    // How fast each limited quantity moves per microsecond of advance here:
    // a change of the advance by D per cycle accelerates it by s x D / T, a
    // change of D by E per cycle is a jerk of s x E / T^2.
    Ramp ramp;
    Point probe;
    if (probeUs <= 0 || !SampleAt(path, m_Time[2] + probeUs, latest, probe)) {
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
        bound(HaltLimitCheck::Norm3(&rates[MOVE]) / advance, m_Limits.cartAcc, m_Limits.cartAccInc);
        bound(HaltLimitCheck::Norm3(&rates[TURN]) / advance, m_Limits.oriAcc, m_Limits.oriAccInc);
    }
    if (!cartesian || m_Solve) {
        for (std::size_t j = 0; j < 9; ++j) {
            bound(std::fabs(rates[j]) / advance, m_Limits.jointAcc[j], m_Limits.jointAccInc[j]);
        }
    }
    // Slowing down where the path itself changes speed (its own
    // acceleration c per unit of advance squared), a change of the advance
    // adds a jerk of about 3 c x advance x change / T^3: where the path
    // speeds up at its limits as it begins, that term, not the
    // sensitivity, bounds the change (else no law to a lower override
    // keeps the limits until the path is at speed).
    Point further;
    if (!slowing || !SampleAt(path, m_Time[2] + 2 * probeUs, probe, further)) {
        return ramp;
    }
    Rates next{};
    Rate(cartesian, probe, further, next);
    auto const curved = [&](double second, double jerk) {
        if (second > 0.0 && jerk > 0.0) {
            ramp.change = std::min(ramp.change, CURVED_SHARE * jerk * m_Cycle * m_Cycle * advance / (3.0 * second));
        }
    };
    if (cartesian) {
        double move[3];
        double turn[3];
        for (std::size_t i = 0; i < 3; ++i) {
            move[i] = next[MOVE + i] - rates[MOVE + i];
            turn[i] = next[TURN + i] - rates[TURN + i];
        }
        curved(HaltLimitCheck::Norm3(move), m_Limits.cartAccInc);
        curved(HaltLimitCheck::Norm3(turn), m_Limits.oriAccInc);
    }
    if (!cartesian || m_Solve) {
        for (std::size_t j = 0; j < 9; ++j) {
            curved(std::fabs(next[j] - rates[j]), m_Limits.jointAccInc[j]);
        }
    }
    return ramp;
}

std::int64_t PathHalt::Whole(double law, Rounding& rounding)
{
    // Rounded down or up: to whichever continues the latest two roundings
    // in a straight line. The jerk of the set-points is the second
    // difference of the advance, so the rounding adds as little to it as
    // whole microseconds allow.
    double const down = std::floor(law);
    double const expected = 2.0 * rounding.last[1] - rounding.last[0];
    double const whole = law == down || std::fabs(law - down - expected) <= std::fabs(law - down - 1.0 - expected)
        ? down
        : down + 1.0;
    rounding.last[0] = rounding.last[1];
    rounding.last[1] = law - whole;
    return std::max<std::int64_t>(static_cast<std::int64_t>(whole), 0);
}

double PathHalt::LawStep(double last, double change, Ramp const& ramp) const
{
    // The advance changes by at most `change` per cycle, and that change by
    // at most `jerk`, and it levels out on its target (the change falls to
    // what the jerk can still take back). A change of the other sign (a
    // stop taking back a resume, or the reverse) is first taken back at the
    // jerk bound.
    // The advance is exact (Whole gives the whole microseconds the path
    // takes for it): a law lands on its target within LAND of it.
    double const at = last;
    double const target = static_cast<double>(ramp.target);
    auto const landed = [](double next, double on) { return std::fabs(next - on) <= LAND ? on : next; };
    if (m_Mode == Mode::Stopping) {
        double const next = std::max({change - ramp.jerk, -ramp.change, -HaltTimeLaw::Leveling(ramp.jerk, at)});
        return landed(std::max(at + next, 0.0), 0.0);
    }
    if (target < at) {
        // Down to a lower advance (a lower override): the mirror image.
        double const next = std::max({change - ramp.jerk, -ramp.change, -HaltTimeLaw::Leveling(ramp.jerk, at - target)});
        return landed(std::clamp(at + next, target, at), target);
    }
    double next = std::min(change + ramp.jerk, ramp.change);
    if (!HaltTimeLaw::LevelsBeyond(ramp.jerk, target - at, next)) {
        next = std::min(next, HaltTimeLaw::Leveling(ramp.jerk, target - at));
    }
    return landed(std::clamp(at + next, 0.0, std::max(target, at)), std::max(target, at));
}

void PathHalt::StartWalk(bool cartesian, Point const* points, double t, double last, double advance,
                         Walk& walk) const
{
    Rate(cartesian, points[0], points[1], walk.before);
    Rate(cartesian, points[1], points[2], walk.current);
    walk.seen = 0;
    for (int i = 0; i < 3; ++i) {
        walk.Saw(points[i]);
    }
    walk.from = points[2];
    walk.t = t;
    walk.last = last;
    walk.advance = advance;
}

bool PathHalt::Checked(HaltPath const& path, double advanceUs, Ramp const& ramp, int* span) const
{
    bool const cartesian = path.IsCartesian();
    Point points[3];
    if (!History(path, points)) {
        return false;
    }
    Walk walk;
    walk.ramp = ramp;
    StartWalk(cartesian, points, static_cast<double>(m_Time[2]), m_Law, advanceUs, walk);
    walk.state = Walk::State::Walking;
    WalkOn(path, walk, CHECK_CYCLES);
    if (walk.state == Walk::State::Failed) {
        return false;
    }
    if (span != nullptr) {
        *span = walk.state == Walk::State::Passed ? std::numeric_limits<int>::max() : CHECK_CYCLES;
    }
    return true;
}

bool PathHalt::CheckedInTurn(HaltPath const& path, Point const* points, double advanceUs, Ramp const& ramp,
                             int& span)
{
    bool const cartesian = path.IsCartesian();
    span = CHECK_CYCLES;
    // This law's advances go where a failed law is kept.
    int const slot = std::min(m_TriedCount, MAX_TRIED);
    double* const mine = m_Tried[static_cast<std::size_t>(slot)].advances.data();
    // Its advances, stepped without the path as far as a failed law agrees
    // with them: `parted` is the longest stretch they share.
    mine[0] = advanceUs;
    unsigned agreeing = 0;
    int horizon = -1;
    for (int r = 0; r < m_TriedCount; ++r) {
        Tried const& tried = m_Tried[static_cast<std::size_t>(r)];
        if (tried.advances[0] == advanceUs) {
            agreeing |= 1u << r;
            horizon = std::max(horizon, tried.failed);
        }
    }
    int parted = 0;
    for (int c = 0; agreeing != 0 && c <= horizon; ++c) {
        if (c > 0) {
            double const before = c >= 2 ? mine[c - 2] : m_Law;
            mine[c] = LawStep(mine[c - 1], mine[c - 1] - before, ramp);
        }
        for (int r = 0; r < m_TriedCount; ++r) {
            if ((agreeing & (1u << r)) == 0) {
                continue;
            }
            Tried const& tried = m_Tried[static_cast<std::size_t>(r)];
            if (mine[c] != tried.advances[static_cast<std::size_t>(c)]) {
                agreeing &= ~(1u << r);
                parted = std::max(parted, c);
            } else if (c == tried.failed) {
                // The same samples up to the one that failed, and no
                // levelling out before it (its steps are the same).
                return false;
            }
        }
    }
    Walk walk;
    walk.ramp = ramp;
    walk.state = Walk::State::Walking;
    bool resumed = false;
    if (parted >= 3 && !m_Solve) {
        // The law's walk up to the cycle they part: the samples were
        // checked; it may level out on the way (its own steps decide).
        int steady = 0;
        for (int c = 0; c < parted; ++c) {
            double const last = c >= 1 ? mine[c - 1] : m_Law;
            steady = mine[c + 1] == mine[c] && mine[c] == last ? steady + 1 : 0;
            if (steady >= 3) {
                span = std::numeric_limits<int>::max();
                return true;
            }
        }
        // The state of the walk as it enters that cycle, from the three
        // samples before it.
        double t = static_cast<double>(m_Time[2]);
        for (int c = 0; c < parted - 3; ++c) {
            t += mine[c];
        }
        Point at[3];
        resumed = true;
        for (int i = 0; i < 3 && resumed; ++i) {
            t += mine[parted - 3 + i];
            resumed = SampleAt(path, t, i > 0 ? at[i - 1] : points[2], at[i]);
        }
        if (resumed) {
            StartWalk(cartesian, at, t, mine[parted - 1], mine[parted], walk);
            walk.steady = steady;
            walk.cycle = parted;
        }
    }
    if (!resumed) {
        StartWalk(cartesian, points, static_cast<double>(m_Time[2]), m_Law, advanceUs, walk);
    }
    WalkOn(path, walk, CHECK_CYCLES, mine);
    if (walk.state == Walk::State::Failed) {
        if (m_TriedCount < MAX_TRIED) {
            m_Tried[static_cast<std::size_t>(m_TriedCount)].failed = walk.cycle;
            ++m_TriedCount;
        }
        return false;
    }
    if (walk.state == Walk::State::Passed) {
        span = std::numeric_limits<int>::max();
    }
    return true;
}

void PathHalt::WalkOn(HaltPath const& path, Walk& walk, int samples, double* advances) const
{
    bool const cartesian = path.IsCartesian();
    // The law ends at rest (stopping) or holds its target (resuming): the
    // path slowed evenly keeps the limits it keeps at speed, so three more
    // cycles take in every difference that the law's own steps are part of.
    // What a sample leaves of the point before it is overwritten or unused
    // (the pose of a joint path, the joints of a Cartesian one that does
    // not solve them).
    Point next;
    for (int k = 0; k < samples && walk.state == Walk::State::Walking; ++k) {
        if (walk.cycle >= CHECK_CYCLES) {
            // Kept that long: checked as far as a halt looks ahead.
            walk.state = Walk::State::Reached;
            return;
        }
        if (advances != nullptr) {
            advances[walk.cycle] = walk.advance;
        }
        walk.t += walk.advance;
        if (!SampleAt(path, walk.t, walk.from, next)) {
            walk.state = Walk::State::Failed;
            return;
        }
        Rates rates{};
        Rate(cartesian, walk.from, next, rates);
        walk.Saw(next);
        // The jerk over one cycle (where the float rounding allows it to
        // be read), and over the longest span the points seen give, up to
        // JERK_SPAN cycles.
        int const span = std::min(JERK_SPAN, (walk.seen - 1) / 3);
        bool within = WithinLimits(cartesian, next, rates, walk.current, walk.before);
        if (within && span > 1) {
            Point const p[4] = {walk.Back(3 * span), walk.Back(2 * span), walk.Back(span), next};
            within = m_Check.JerkOverSpanWithin(cartesian, m_Solve, p, span);
        }
        if (!within) {
            walk.state = Walk::State::Failed;
            return;
        }
        double const following = LawStep(walk.advance, walk.advance - walk.last, walk.ramp);
        walk.steady = following == walk.advance && walk.advance == walk.last ? walk.steady + 1 : 0;
        if (walk.steady >= 3) {
            walk.state = Walk::State::Passed;
            return;
        }
        walk.before = walk.current;
        walk.current = rates;
        walk.from = next;
        walk.last = walk.advance;
        walk.advance = following;
        ++walk.cycle;
    }
}

bool PathHalt::BeginWalk(HaltPath const& path, Ramp const& prelude, Ramp const& ramp, std::int64_t nominalUs)
{
    // The law's length, without the path: the cycles until it levels out.
    int length = 0;
    {
        double advance = std::max(m_Law, 1.0);
        double last = advance;
        for (int same = 0; length < CHECK_CYCLES && same < 3; ++length) {
            double const following = LawStep(advance, advance - last, ramp);
            same = following == advance && advance == last ? same + 1 : 0;
            last = advance;
            advance = following;
        }
    }
    // It begins once the check is through: the prelude goes on until then.
    int const samples = WalkSamples();
    int const cycles = (length + 3 + samples - 1) / samples + 2;
    // Where the path is then: the prelude's advances as they are rounded.
    std::int64_t times[3] = {m_Time[0], m_Time[1], m_Time[2]};
    double advance = m_Law;
    double change = m_Change;
    Rounding rounding = m_Rounding;
    for (int i = 0; i < cycles; ++i) {
        double const next = LawStep(advance, change, prelude);
        change = next - advance;
        advance = next;
        times[0] = times[1];
        times[1] = times[2];
        times[2] += Whole(next, rounding);
    }
    Walk& walk = m_Walk;
    walk = Walk{};
    walk.ramp = ramp;
    walk.nominal = nominalUs;
    walk.start = times[2];
    Point points[3];
    Point near;
    std::copy_n(m_Joints[2], 9, near.joints.begin());
    for (int i = 0; i < 3; ++i) {
        if (!SampleAt(path, times[i], i > 0 ? points[i - 1] : near, points[i])) {
            return false;
        }
    }
    StartWalk(path.IsCartesian(), points, static_cast<double>(walk.start), advance, LawStep(advance, change, ramp),
              walk);
    walk.state = Walk::State::Walking;
    return true;
}

int PathHalt::WalkSamples() const
{
    return std::max(WALK_SAMPLES, static_cast<int>(std::lround(WALK_SAMPLES * m_Cycle / 0.004)));
}

std::int64_t PathHalt::NextAdvance(HaltPath const& path, std::int64_t nominalUs)
{
    nominalUs = std::max<std::int64_t>(nominalUs, 0);
    if (m_Mode != Mode::Stopping && m_Mode != Mode::Resuming) {
        return m_Mode == Mode::AtRest ? 0 : nominalUs;
    }
    m_Solve = path.IsCartesian() && path.SolvesJoints();
    // The solver is left where the robot stands, however this step ends.
    struct Stand {
        HaltPath const& path;
        float const* joints;
        bool solve;
        ~Stand()
        {
            if (solve) {
                path.StandAt(joints);
            }
        }
    } const stand{path, m_Joints[2], m_Solve};
    Point latest;
    std::copy_n(m_Joints[2], 9, latest.joints.begin());
    if (path.IsCartesian() && !path.Sample(m_Time[2], latest)) {
        // The path cannot even be sampled where it stands: rest at once.
        m_Mode = Mode::AtRest;
        m_Change = 0.0;
        m_LastAdvance = 0;
        return 0;
    }
    bool const stopping = m_Mode == Mode::Stopping;
    if (stopping) {
        Point points[3];
        if (!History(path, points)) {
            m_Mode = Mode::AtRest;
            m_Change = 0.0;
            m_LastAdvance = 0;
            return 0;
        }
        if (!m_Stop.Planned()) {
            // The path's own time law: the advance steady over the latest
            // samples.
            std::int64_t const advance = m_LastAdvance;
            bool const steady = m_Change == 0.0 && m_Tracked >= 3 && advance > 0 &&
                m_Time[2] - m_Time[1] == advance && m_Time[1] - m_Time[0] == advance;
            m_Stop.Plan(path, points, m_Time[2], steady ? advance : 0, m_Solve);
        }
        HaltStopPlan::Step const step = m_Stop.Next(path, points, m_Time[2], m_LastAdvance, nominalUs, m_Solve);
        if (step.rest) {
            m_Mode = Mode::AtRest;
        }
        std::int64_t const advance = step.advance;
        m_Change = static_cast<double>(advance - m_LastAdvance);
        m_LastAdvance = advance;
        m_Law = static_cast<double>(advance);
        return advance;
    }
    // The bounds where the path stands, found when a law is to be checked.
    Ramp bounds;
    bool measured = false;
    // The time laws tried in turn: the fastest first, then gentler ones and
    // (resuming) ones that level out below the nominal advance until the
    // path lets the robot take it up.
    struct Option {
        double share;
        double target;
    };
    static constexpr Option STOP_OPTIONS[] = {{1.0, 0.0}, {0.85, 0.0}, {0.7, 0.0},
                                              {0.5, 0.0}, {0.35, 0.0}, {0.25, 0.0}};
    static constexpr Option RESUME_OPTIONS[] = {{1.0, 1.0},  {0.85, 1.0}, {0.7, 1.0},  {0.5, 1.0},   {1.0, 0.75},
                                                {0.5, 0.75}, {0.5, 0.5},  {0.5, 0.25}, {0.25, 0.25}, {0.1, 0.1}};
    bool const down = !stopping && m_Law > static_cast<double>(nominalUs);
    auto const lawOf = [&](Option const& option) {
        if (!measured) {
            bounds = RampLimits(path, latest, std::max(m_LastAdvance, nominalUs), down);
            measured = true;
        }
        Ramp ramp = bounds;
        ramp.change = option.share > 0.0 ? ramp.change * option.share : 0.0;
        ramp.jerk = option.share > 0.0 ? ramp.jerk * option.share : 0.0;
        ramp.target = static_cast<std::int64_t>(std::llround(option.target * static_cast<double>(nominalUs)));
        if (!stopping && !down) {
            // Up to a higher advance: a law that levels out below it
            // levels out where it is at the most, never turns down.
            ramp.target = std::max(ramp.target, static_cast<std::int64_t>(std::ceil(m_Law)));
        }
        return ramp;
    };
    // Down to a lower nominal advance: gentler laws, each ending on it.
    static constexpr Option SLOW_DOWN_OPTIONS[] = {{1.0, 1.0}, {0.85, 1.0}, {0.7, 1.0},
                                                   {0.5, 1.0}, {0.35, 1.0}, {0.25, 1.0}};
    auto const options = stopping ? std::span<Option const>(STOP_OPTIONS)
        : down                    ? std::span<Option const>(SLOW_DOWN_OPTIONS)
                                  : std::span<Option const>(RESUME_OPTIONS);
    double advance = -1.0;
    // The target of the law taken.
    std::int64_t target = -1;
    // A law checked to this nominal advance goes on as checked (its samples
    // are those the check saw) while the check reaches.
    // A resume that levelled out below the nominal advance (the path's own
    // change of speed left no faster law) looks for a faster one each cycle
    // and holds its advance until one keeps the limits.
    bool const levelled = !stopping && !m_OverrideRamp && m_HasChecked && m_CheckedNominal == nominalUs &&
        m_CheckedOption > 0 && m_Checked.target < nominalUs && m_Law == static_cast<double>(m_Checked.target) && m_Change == 0.0;
    bool const following = m_HasChecked && m_CheckedNominal == nominalUs && m_CheckedLeft > 3 && !levelled;
    // A new override: the laws to it are checked over the next cycles, a few
    // samples each, from where the path will be by then: the advance held
    // meanwhile (from a steady advance: the path as planned, scaled as
    // before), or the law that goes on (then a faster one is looked for).
    // A law that checks begins there. Should the fastest two fail, or the
    // path not reach that start as planned, every law is tried at once from
    // where it stands, fastest first.
    bool const steadyAdvance = m_Tracked >= 3 && m_Change == 0.0 && m_LastAdvance > 0 &&
        m_Law == static_cast<double>(m_LastAdvance) &&
        m_Time[2] - m_Time[1] == m_LastAdvance && m_Time[1] - m_Time[0] == m_LastAdvance;
    bool const walking = m_OverrideRamp && (following ? m_CheckedOption > 0 : steadyAdvance);
    if (walking) {
        Ramp const prelude = following ? m_Checked : Ramp{0.0, 0.0, m_LastAdvance};
        bool const fresh = m_Walk.state == Walk::State::Idle || m_Walk.nominal != nominalUs;
        int const laws = static_cast<int>(options.size());
        if (!fresh && !following && m_Time[2] > m_Walk.start) {
            // The path did not reach the start as planned.
            m_Walk.state = Walk::State::Failed;
            m_Walk.option = laws;
        }
        // Samples this cycle's checks take at most.
        int budget = WalkSamples();
        if (fresh || (following && (m_Walk.state == Walk::State::Failed || m_Time[2] > m_Walk.start))) {
            // The fastest law first; while a law goes on, the next faster.
            int const option = following ? m_CheckedOption - 1 : 0;
            if (!BeginWalk(path, prelude, lawOf(options[static_cast<std::size_t>(option)]), nominalUs)) {
                m_Walk.state = Walk::State::Failed;
            }
            m_Walk.option = option;
            budget -= 3;
        }
        while (budget > 0) {
            if (m_Walk.state == Walk::State::Walking) {
                int const before = m_Walk.cycle;
                WalkOn(path, m_Walk, budget);
                budget -= m_Walk.cycle - before + 1;
                continue;
            }
            // After one that failed, the next gentler one from a held
            // advance.
            if (following || m_Walk.state != Walk::State::Failed || m_Walk.option + 1 >= laws ||
                m_Time[2] > m_Walk.start) {
                break;
            }
            int const option = m_Walk.option + 1;
            if (!BeginWalk(path, prelude, lawOf(options[static_cast<std::size_t>(option)]), nominalUs)) {
                m_Walk.state = Walk::State::Failed;
            }
            m_Walk.option = option;
            budget -= 3;
        }
        bool const through = m_Walk.state == Walk::State::Passed || m_Walk.state == Walk::State::Reached;
        if (through && m_Time[2] == m_Walk.start) {
            m_Checked = m_Walk.ramp;
            m_HasChecked = true;
            m_CheckedNominal = nominalUs;
            m_CheckedOption = m_Walk.option;
            m_CheckedLeft = m_Walk.state == Walk::State::Passed ? std::numeric_limits<int>::max() : CHECK_CYCLES;
            m_Held = 0;
            advance = LawStep(m_Law, m_Change, m_Checked);
            target = m_Checked.target;
            m_Walk.state = Walk::State::Idle;
        } else if (following || (m_Time[2] < m_Walk.start &&
                                 (m_Walk.state != Walk::State::Failed || m_Walk.option + 1 < laws))) {
            advance = LawStep(m_Law, m_Change, prelude);
            target = prelude.target;
        }
    }
    std::size_t const first = 0;
    std::size_t const end = following ? 0 : levelled ? static_cast<std::size_t>(m_CheckedOption) : options.size();
    if (advance < 0 && first < end) {
        // The laws start from the same samples; each one's walk reuses
        // those of the laws that failed before it.
        Point points[3];
        bool const history = History(path, points);
        ForgetTried();
        for (std::size_t k = first; history && advance < 0 && k < end && k < options.size(); ++k) {
            Ramp const ramp = lawOf(options[k]);
            double const law = LawStep(m_Law, m_Change, ramp);
            int span = 0;
            if (CheckedInTurn(path, points, law, ramp, span)) {
                advance = law;
                target = ramp.target;
                m_Checked = ramp;
                m_HasChecked = true;
                m_CheckedNominal = nominalUs;
                m_CheckedOption = static_cast<int>(k);
                m_CheckedLeft = span;
                m_Held = 0;
            }
        }
    }
    if (advance < 0 && following) {
        advance = LawStep(m_Law, m_Change, m_Checked);
        target = m_Checked.target;
    }
    if (m_HasChecked && m_CheckedLeft != std::numeric_limits<int>::max()) {
        --m_CheckedLeft;
    }
    if (advance < 0 && m_HasChecked) {
        // None keeps the limits from here: the law checked the cycle before
        // does, with these samples (one to an override before, should it
        // have changed since: it goes on until a law to this one checks).
        advance = LawStep(m_Law, m_Change, m_Checked);
        target = m_Checked.target;
    }
    if (advance < 0) {
        // A halt just begun where the path itself changes its speed at the
        // limits: the advance is held while that lasts (a path's change of
        // speed takes well under HOLD_SECONDS); should even that pass them
        // (the path's own motion does), or last longer, the fastest law
        // goes on.
        Ramp const hold = lawOf({0.0, down ? 1.0 : 0.0});
        advance = LawStep(m_Law, m_Change, hold);
        target = hold.target;
        // A new override keeps the advance it has (the path as planned,
        // scaled as before) until a law to the new one keeps the limits.
        if (!m_OverrideRamp &&
            (static_cast<double>(++m_Held) * m_Cycle > HOLD_SECONDS || !Checked(path, advance, hold))) {
            Ramp const fastest = lawOf(options.front());
            advance = LawStep(m_Law, m_Change, fastest);
            target = fastest.target;
        }
    }
    // A ramp ends on a law that levels out on the nominal advance.
    double const nominal = static_cast<double>(nominalUs);
    if (stopping ? advance == 0.0 : target == nominalUs && (down ? advance <= nominal : advance >= nominal)) {
        m_Mode = stopping ? Mode::AtRest : Mode::Idle;
    }
    m_Change = advance - m_Law;
    m_Law = advance;
    // The path takes whole microseconds: what they leave over goes to the
    // next cycle, so the path time follows the law.
    m_LastAdvance = m_Mode == Mode::Idle ? nominalUs : Whole(advance, m_Rounding);
    return m_LastAdvance;
}

void PathHalt::BeginCoast()
{
    m_Mode = Mode::Coasting;
    for (int j = 0; j < 9; ++j) {
        double const p2 = m_Joints[2][j];
        double const p1 = m_Tracked >= 2 ? m_Joints[1][j] : p2;
        double const p0 = m_Tracked >= 3 ? m_Joints[0][j] : p1;
        m_CoastPosition[j] = p2;
        m_CoastVelocity[j] = (p2 - p1) / m_Cycle;
        m_CoastAcceleration[j] = (p2 - 2.0 * p1 + p0) / (m_Cycle * m_Cycle);
    }
}

void PathHalt::Coast(float* joints)
{
    if (m_Mode != Mode::Coasting) {
        return;
    }
    bool rest = true;
    float next[9];
    for (int j = 0; j < 9; ++j) {
        double& v = m_CoastVelocity[j];
        double& a = m_CoastAcceleration[j];
        if (std::fabs(v) * m_Cycle > REST || std::fabs(a) * m_Cycle * m_Cycle > REST) {
            a = HaltTimeLaw::CoastAcceleration(v, a, m_Limits.jointAcc[j], m_Limits.jointAccInc[j], m_Cycle);
            double const after = v + a * m_Cycle;
            // The last step lands on rest rather than a rounding beyond it.
            v = v != 0.0 && after * v < 0.0 && std::fabs(after) * m_Cycle <= REST ? 0.0 : after;
            m_CoastPosition[j] += v * m_Cycle;
            rest = false;
        } else {
            v = 0.0;
            a = 0.0;
        }
        next[j] = static_cast<float>(m_CoastPosition[j]);
    }
    Track(m_Time[2], next);
    std::copy_n(next, 9, joints);
    if (rest) {
        m_Mode = Mode::AtRest;
    }
}

} // namespace Corvane::Motion
