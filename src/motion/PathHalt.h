#pragma once

#include <array>
#include <cstdint>
#include <limits>

#include "foundation/Matrix44.h"
#include "motion/MotionLimits.h"

namespace Corvane::Motion {

// A point of a path: the joints of a joint path, the tool pose of a
// Cartesian path.
struct HaltPoint {
    std::array<float, 9> joints{};
    DataTypes::Matrix44 pose;
};

// What a halt needs of the path it runs on.
class HaltPath {
public:
    virtual ~HaltPath() = default;
    // The point at path time tUs (past the end: the end); false when the
    // path cannot be sampled there. Never throws.
    virtual bool Sample(std::int64_t tUs, HaltPoint& point) const = 0;
    virtual bool IsCartesian() const = 0;
};

// Brings a path to rest along itself, and back to speed, by the advance of
// the path time per cycle. The advance follows a jerk-limited time law whose
// bounds come from the limits (every joint's acceleration and jerk on a
// joint path; the tool's translation and orientation on a Cartesian path)
// and from how fast each of them moves per unit of path time where the path
// stands; the samples themselves are checked against the velocity and
// acceleration limits as well, so where the path bends the advance is held
// to what keeps them (never less than the smallest such advance while
// stopping, never more than the largest while resuming). Where the path cannot be sampled any more, the joints
// coast to rest along their last direction within their acceleration limits.
//
// The owner reports every sample of the path (Track) and asks for the next
// advance while a stop or a resume is under way. Nothing here allocates.
class PathHalt {
public:
    enum class Mode { Idle, Stopping, Resuming, Coasting, AtRest };

    // Bisection steps per cycle; the advance is found to about 1e-5 of a
    // cycle.
    static constexpr int SEARCH_STEPS = 18;

    void SetLimits(Programs::MotionLimits const& limits, double cycleSeconds);

    // A sample of the path at path time tUs with these set-points.
    void Track(std::int64_t tUs, float const* joints);
    // Forgets the tracked samples: the next sample starts at rest.
    void ForgetHistory();

    // The robot stands at the latest sample (it was stopped there).
    void Settle();

    // Begins bringing the path to rest from the latest advance of the path
    // time per cycle.
    void BeginStop();
    // Begins bringing the path back to speed from the latest advance.
    void BeginResume();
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

    Mode GetMode() const { return m_Mode; }
    void Cancel() { m_Mode = Mode::Idle; }

private:
    // Velocities of one step as they are limited: nine joint velocities, or
    // the translation (0..2) and the orientation (3..5) of the tool.
    using Rates = std::array<double, 9>;

    using Point = HaltPoint;

    // Bounds of the advance's change per cycle (change) and of that
    // change's change (jerk), in microseconds of path time.
    struct Ramp {
        double change = std::numeric_limits<double>::infinity();
        double jerk = std::numeric_limits<double>::infinity();
    };
    Ramp RampLimits(HaltPath const& path, Point const& latest, std::int64_t probeUs) const;

    std::int64_t LatestAdvance() const;

    bool Feasible(HaltPath const& path, std::int64_t advanceUs, Point const& latest, Rates const& current) const;
    void Rate(bool cartesian, Point const& from, Point const& to, Rates& out) const;
    bool WithinLimits(bool cartesian, Rates const& next, Rates const& current) const;

    Programs::MotionLimits m_Limits;
    double m_Cycle = 0.01;
    Mode m_Mode = Mode::Idle;
    int m_Tracked = 0;
    std::int64_t m_Time[2] = {0, 0};
    float m_Joints[2][9] = {};
    std::int64_t m_LastAdvance = 0;
    // The latest change of the advance (microseconds per cycle).
    double m_Change = 0.0;
    // Coasting: the joint velocities at its start and the share left.
    double m_CoastVelocity[9] = {};
    double m_CoastShare = 0.0;
    double m_CoastStep = 0.0;
};

} // namespace Corvane::Motion
