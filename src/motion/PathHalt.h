#pragma once

#include <array>
#include <cstdint>
#include <limits>

#include "motion/HaltLimitCheck.h"
#include "motion/HaltPath.h"
#include "motion/HaltStopPlan.h"
#include "motion/MotionLimits.h"

namespace Corvane::Motion {

// Brings a path to rest along itself, and back to speed, by the advance of
// the path time per cycle.
//
// A stop follows the least-time jerk-limited stop of the quantity that
// needs the longest, or the path's own time law where that comes to rest
// sooner (HaltStopPlan). A stop never holds the path's speed.
//
// A resume and a change of the override follow a jerk-limited time law whose
// bounds come from the limits (every joint's acceleration and jerk; on a
// Cartesian path also the tool's translation and orientation)
// and from how fast each of them moves per unit of path time where the path
// stands. The path's own motion adds to what the time law asks of the
// robot, so an advance is taken only when the time law from it, to rest or
// up to where it levels out and a few cycles beyond, keeps the velocity,
// acceleration and jerk of every sample within the limits. The fastest law
// is tried first, then gentler ones and (resuming) ones that level out
// below the nominal advance (where laws tried in one step take the same
// advances for a while, the samples they share are checked once); when
// none keeps the limits, the law checked
// the cycle before goes on (its samples are the same), and a resume just
// begun holds its advance while the path itself changes speed at the
// limits (a new override: until a law to it keeps them). A path slowed
// evenly keeps what it keeps at speed, so a law that
// levels out is safe from there on. Where the path cannot be sampled any
// more, each joint coasts to rest in its least time within its
// acceleration and jerk limits.
//
// These time laws run on an exact advance: their checks sample the path
// between whole microseconds (reading each jerk over one cycle and over
// JERK_SPAN cycles, where the float rounding of the set-points weighs
// less), and the path advances by the whole microseconds nearest to it,
// rounded so as to add the least to the advance's second difference.
//
// The owner reports every sample of the path (Track) and asks for the next
// advance while a stop or a resume is under way. Nothing here allocates.
class PathHalt {
public:
    enum class Mode { Idle, Stopping, Resuming, Coasting, AtRest };

    // Cycles a time law is followed when it is checked, at most.
    static constexpr int CHECK_CYCLES = 200;
    // How long a resume just begun holds its advance, at most.
    static constexpr double HOLD_SECONDS = 0.5;

    void SetLimits(Programs::MotionLimits const& limits, double cycleSeconds);

    // A sample of the path at path time tUs with these set-points.
    void Track(std::int64_t tUs, float const* joints);
    // Forgets the tracked samples: the next sample starts at rest (a new
    // path, which ends a resume still under way).
    void ForgetHistory();

    // The robot stands at the latest sample (it was stopped there).
    void Settle();

    // Begins bringing the path to rest from the latest advance of the path
    // time per cycle.
    void BeginStop();
    // Begins bringing the path back to speed from the latest advance, or
    // to a new nominal advance (above or below it: a new override).
    void BeginResume();
    // Begins taking the advance to a new nominal one (a new override) from
    // the latest; until a law to it keeps the limits, the latest goes on.
    void BeginOverride();
    // The advance of the path time from the latest sample to the next one
    // (microseconds). Stopping: 0 once the path can rest (mode AtRest).
    // Resuming: the nominal advance once it is reached (mode Idle).
    std::int64_t NextAdvance(HaltPath const& path, std::int64_t nominalUs);

    // Begins coasting the joints from their latest motion.
    void BeginCoast();
    // The next set-points of the coast; AtRest once the joints stand.
    void Coast(float* joints);

    // Whether the latest two samples differ (the robot moves).
    bool Moving() const;
    // Whether the path has been sampled twice since it began.
    bool Tracking() const { return m_Tracked >= 2; }
    // The latest three samples (oldest first): false unless three were
    // tracked since the path began.
    bool Latest(std::int64_t* times, std::array<std::array<float, 9>, 3>& joints) const;
    // Up to EARLIER samples tracked before those three since the path began
    // (oldest first, the latest at index EARLIER - 1): how many there are.
    static constexpr int EARLIER = 13;
    int Earlier(std::int64_t* times, std::array<std::array<float, 9>, EARLIER>& joints) const;

    Mode GetMode() const { return m_Mode; }
    void Cancel() { m_Mode = Mode::Idle; }

private:
    using Rates = HaltLimitCheck::Rates;
    static constexpr int MOVE = HaltLimitCheck::MOVE;
    static constexpr int TURN = HaltLimitCheck::TURN;

    using Point = HaltPoint;

    // How the latest two exact advances of a time law were rounded to whole
    // microseconds (the exact less the whole; oldest first).
    struct Rounding {
        double last[2] = {0.0, 0.0};
    };

    // Bounds of the advance's change per cycle (change) and of that
    // change's change (jerk), in microseconds of path time.
    struct Ramp {
        double change = std::numeric_limits<double>::infinity();
        double jerk = std::numeric_limits<double>::infinity();
        // Where a resume levels out (microseconds per cycle).
        std::int64_t target = 0;
    };
    // `slowing`: for a law down to a lower advance (the path's own change
    // of speed bounds it too).
    Ramp RampLimits(HaltPath const& path, Point const& latest, std::int64_t probeUs, bool slowing) const;

    // A point of the path at path time tUs, its joints solved from `near`
    // where the halt bounds them.
    bool SampleAt(HaltPath const& path, double tUs, Point const& near, Point& point) const;

    // The advance after `last` (which changed by `change`) on the time law
    // of this mode with these bounds, exact (microseconds and their
    // fractions).
    double LawStep(double last, double change, Ramp const& ramp) const;
    // A law lands on its target once within this of it (microseconds).
    static constexpr double LAND = 1e-6;
    // The whole microseconds the path advances by for the exact advance
    // `law`: `carry` holds what they left over before, and takes what they
    // leave over now.
    static std::int64_t Whole(double law, Rounding& rounding);
    // Whether the advance `advanceUs`, followed by the time law with these
    // bounds, keeps every sample within the limits.
    // `span`: the cycles of the law that were checked (INT_MAX: all of it,
    // to where it levels out).
    bool Checked(HaltPath const& path, double advanceUs, Ramp const& ramp, int* span = nullptr) const;
    // The span (cycles) a time law's check reads the jerk over: over one
    // cycle the float rounding of the set-points hides it (at 4 ms a tool
    // position's rounding alone reads as a third of the tool's jerk limit).
    static constexpr int JERK_SPAN = 3;
    // A check of a time law, sample by sample (see Checked), that can be
    // carried on over cycles.
    struct Walk {
        enum class State { Idle, Walking, Passed, Reached, Failed };
        State state = State::Idle;
        Ramp ramp;
        // The nominal advance it leads to; the path time of the latest
        // sample before its first step (a new override: the law begins there
        // once the check is through, the advance held until then).
        std::int64_t nominal = 0;
        std::int64_t start = 0;
        // Where the check stands: the exact path time of its latest sample.
        double t = 0.0;
        Point from;
        Rates before{};
        Rates current{};
        double advance = 0.0;
        double last = 0.0;
        int steady = 0;
        int cycle = 0;
        // Its place among the laws tried.
        int option = 0;
        // The latest points it saw (the samples before it first), newest at
        // `newest`: the jerk is checked over up to JERK_SPAN cycles.
        std::array<Point, 3 * JERK_SPAN + 1> recent{};
        int newest = -1;
        int seen = 0;
        void Saw(Point const& point)
        {
            newest = (newest + 1) % static_cast<int>(recent.size());
            recent[static_cast<std::size_t>(newest)] = point;
            seen = std::min(seen + 1, static_cast<int>(recent.size()));
        }
        // The point `back` cycles before the latest.
        Point const& Back(int back) const
        {
            int const size = static_cast<int>(recent.size());
            return recent[static_cast<std::size_t>((newest - back + size) % size)];
        }
    };
    // Sets where a walk goes on from: after the three samples `points`
    // (oldest first), the latest at path time `t`, reached with the advance
    // `last`, the next cycle's advance `advance`.
    void StartWalk(bool cartesian, Point const* points, double t, double last, double advance, Walk& walk) const;
    // Checks up to `samples` more samples of the walk; `advances` (where
    // given) gets the advance of each cycle it samples, by its cycle.
    void WalkOn(HaltPath const& path, Walk& walk, int samples, double* advances = nullptr) const;
    // Checked, for the laws tried in turn within one step from the same
    // samples `points` (History): a law whose advances agree with those of
    // a law that failed before it in this step up to the one whose sample
    // failed fails there too, unsampled; one that agrees for a while is
    // checked on from where they part (a path that does not solve its
    // joints samples the same points however it is reached). The laws that
    // fail are kept for those after them until ForgetTried.
    bool CheckedInTurn(HaltPath const& path, Point const* points, double advanceUs, Ramp const& ramp, int& span);
    void ForgetTried() { m_TriedCount = 0; }
    // Begins the check of a law to a new nominal advance that begins where
    // the law `prelude` has taken the path by the time the check is through.
    bool BeginWalk(HaltPath const& path, Ramp const& prelude, Ramp const& ramp, std::int64_t nominalUs);
    // Samples a new override's checks take per cycle of 4 ms; a longer
    // cycle takes as many more as it is longer (WalkSamples).
    static constexpr int WALK_SAMPLES = 12;
    int WalkSamples() const;

    // The latest three samples as points of the path (oldest first); false
    // when the path cannot be sampled there.
    bool History(HaltPath const& path, Point* points) const;

    std::int64_t LatestAdvance() const;
    void Rate(bool cartesian, Point const& from, Point const& to, Rates& out) const
    {
        m_Check.Rate(cartesian, m_Solve, from, to, out);
    }
    bool WithinLimits(bool cartesian, Point const& at, Rates const& next, Rates const& current, Rates const& before,
                      double quantum = 0.0, bool jerkToo = true) const
    {
        return m_Check.WithinLimits(cartesian, m_Solve, at, next, current, before, quantum, jerkToo);
    }

    Programs::MotionLimits m_Limits;
    double m_Cycle = 0.01;
    // Whether a step keeps the limits.
    HaltLimitCheck m_Check;
    // The path of this step solves its joints (a Cartesian path's joints
    // are bounded too).
    bool m_Solve = false;
    Mode m_Mode = Mode::Idle;
    // The latest three samples, the latest at index 2.
    int m_Tracked = 0;
    std::int64_t m_Time[3] = {0, 0, 0};
    float m_Joints[3][9] = {};
    // The samples before those, a ring (m_EarlierNext the slot the next
    // one takes, the oldest once it is full), and how many were tracked.
    int m_EarlierCount = 0;
    int m_EarlierNext = 0;
    std::int64_t m_EarlierTime[EARLIER] = {};
    float m_EarlierJoints[EARLIER][9] = {};
    std::int64_t m_LastAdvance = 0;
    // The time law's latest advance, exact; what the whole microseconds of
    // the advances taken left over of the law's path time.
    double m_Law = 0.0;
    Rounding m_Rounding;
    // The latest change of the advance (microseconds per cycle).
    double m_Change = 0.0;
    // The bounds of the time law that was checked from the latest advance.
    Ramp m_Checked;
    bool m_HasChecked = false;
    // The nominal advance it leads to, its place among the laws tried
    // (0: the fastest), and how many more of its cycles the check saw.
    std::int64_t m_CheckedNominal = 0;
    int m_CheckedOption = 0;
    int m_CheckedLeft = 0;
    // The check of a new override's law under way.
    Walk m_Walk;
    // Cycles the advance was held since the halt began.
    int m_Held = 0;
    // The laws that failed their check in this step, in the order tried:
    // the advance of each cycle up to the one whose sample failed.
    struct Tried {
        int failed = 0;
        std::array<double, CHECK_CYCLES> advances{};
    };
    static constexpr int MAX_TRIED = 10;
    std::array<Tried, MAX_TRIED + 1> m_Tried{};
    int m_TriedCount = 0;
    // The stop under way.
    HaltStopPlan m_Stop;
    // The resume is a change of the override while the path runs.
    bool m_OverrideRamp = false;
    // Coasting: per joint the position, velocity and acceleration.
    double m_CoastPosition[9] = {};
    double m_CoastVelocity[9] = {};
    double m_CoastAcceleration[9] = {};
};

} // namespace Corvane::Motion
