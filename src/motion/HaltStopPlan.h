#pragma once

#include <cstdint>

#include "motion/HaltCurveLimits.h"
#include "motion/HaltLimitCheck.h"
#include "motion/HaltPath.h"
#include "motion/MotionLimits.h"

namespace Corvane::Motion {

// The stop of a halt, step by step: of every limited quantity (each joint;
// on a Cartesian path also the tool's translation and orientation, and its
// joints where the path solves them) the speed and acceleration at the
// request give the least time a jerk-limited stop needs; the quantity that
// needs the longest leads. Each step follows that stop (its acceleration
// first taken back at the jerk bound, then the deceleration, then back to
// rest) for one cycle, and the advance of the path time is what moves the
// lead so far. Should another quantity pass its limits on such a step, the
// plan keeps to a smaller share of the lead's limits from there on (where
// no share keeps them while the lead slows down, to the share it had: a
// lower one would leave the deceleration under way at rest). Led by
// the tool on a bending path, the stop keeps the tool's acceleration and
// jerk vectors within the limits (HaltCurveLimits) along the bends read
// ahead as it begins, not only its speed's. Where
// the path comes to rest at its end sooner (it already slows down to it, or
// the end is within the stop's distance), the stop keeps the path's own
// steady advance up to just before the end.
class HaltStopPlan {
public:
    using Point = HaltPoint;

    void SetLimits(Programs::MotionLimits const& limits, double cycleSeconds);

    // Forgets the plan: the next step plans anew.
    void Reset() { m_Stop = State{}; }
    bool Planned() const { return m_Stop.planned; }

    // Plans the stop from the latest three samples `points` (oldest first),
    // the latest at path time `latestUs`. `steadyAdvance`: the advance the
    // path took over those samples where it was steady (the path's own
    // time law), else 0. `solve`: the path's joints are bounded too.
    void Plan(HaltPath const& path, Point const* points, std::int64_t latestUs, std::int64_t steadyAdvance,
              bool solve);

    // One step of the stop.
    struct Step {
        // The advance of the path time (microseconds).
        std::int64_t advance = 0;
        // The path can rest (the advance is 0).
        bool rest = false;
    };
    // The next step from the latest three samples `points`, the latest at
    // `latestUs`, reached with the advance `lastAdvance`; `nominalUs`: the
    // path's nominal advance.
    Step Next(HaltPath const& path, Point const* points, std::int64_t latestUs, std::int64_t lastAdvance,
              std::int64_t nominalUs, bool solve);

private:
    using Rates = HaltLimitCheck::Rates;
    static constexpr int MOVE = HaltLimitCheck::MOVE;
    static constexpr int TURN = HaltLimitCheck::TURN;
    // Motion below this (units per cycle) is rest.
    static constexpr double REST_MOTION = 1e-6;
    // Stretches of the path ahead whose bends a stop led by the tool keeps
    // to (sampled once, as the stop begins).
    static constexpr int BENDS = 24;

    struct State {
        bool planned = false;
        // The leading quantity: joint 0..8, or on a Cartesian path MOVE for
        // the translation and TURN for the orientation.
        int lead = 0;
        // Its planned speed and acceleration along its motion; the sign of
        // its motion (joints).
        double speed = 0.0;
        double acc = 0.0;
        double sign = 1.0;
        // Share of its limits the plan keeps to (lowered when another
        // quantity would pass its own).
        double share = 1.0;
        // How the latest two advances were rounded (microseconds).
        double rounded[2] = {0.0, 0.0};
        // The path comes to rest at its end sooner than the plan would (it
        // already slows down to it, or the end is within the plan's
        // distance): its own time law goes on, the steady advance
        // `pathAdvance`, up to just before `end`.
        bool alongPath = false;
        std::int64_t pathAdvance = 0;
        std::int64_t end = 0;
        // The bends of the path ahead (ReadBends): stretch i from
        // `bendFrom[i]` to `bendFrom[i + 1]` (the last one on), its length
        // from where the stop began, its curvature where it begins and
        // its change along it (HaltCurveLimits::BendAt); how far the tool
        // went since.
        bool bendsRead = false;
        int bendCount = 0;
        HaltCurveLimits::Bend bends[BENDS];
        double bendFrom[BENDS + 1] = {};
        double travelled = 0.0;
    };

    void PlanLead(bool cartesian, Point const* points);
    // Samples the bends of the path ahead of the latest point, over about
    // two and a half times the distance a straight stop would need (the tool
    // leads).
    void ReadBends(HaltPath const& path, Point const* points, std::int64_t latestUs, std::int64_t lastAdvance,
                   double accLimit, double jerkLimit);
    // Whether the path's own time law reaches rest sooner than the plan:
    // then the stop keeps to it (State::alongPath).
    void PlanAlongPath(HaltPath const& path, Point const* points, std::int64_t latestUs, std::int64_t steadyAdvance);
    // A point of the path at path time tUs, its joints solved from `near`
    // where the halt bounds them.
    bool SampleAt(HaltPath const& path, double tUs, Point const& near, Point& point) const;
    // How far the leading quantity moves from `from` to `to`.
    double LeadProgress(bool cartesian, Point const& from, Point const& to) const;
    void LeadLimits(bool cartesian, int lead, double& acc, double& jerk) const;
    // The leading quantity's speed limit (infinite: none).
    double LeadSpeedLimit(bool cartesian) const;

    void Rate(bool cartesian, Point const& from, Point const& to, Rates& out) const
    {
        m_Check.Rate(cartesian, m_Solve, from, to, out);
    }
    bool WithinLimits(bool cartesian, Point const& at, Rates const& next, Rates const& current, Rates const& before,
                      double quantum = 0.0) const
    {
        return m_Check.WithinLimits(cartesian, m_Solve, at, next, current, before, quantum);
    }

    Programs::MotionLimits m_Limits;
    double m_Cycle = 0.01;
    HaltLimitCheck m_Check;
    bool m_Solve = false;
    State m_Stop;
};

} // namespace Corvane::Motion
