#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "foundation/RobotState.h"
#include "foundation/Vector3.h"
#include "motion/PathBasicCurve.h"
#include "motion/PathElement.h"

namespace Corvane::Programs {

// A main element of a path: the line, the arc or the joint move that one
// motion command becomes. Order of use: Init, PrepareGeometry,
// PrepareAcceleration, then sampling.
//
// Every quantity of an element (translation, orientation, external axes, or
// each joint) moves its distance times one common progress 0..1. The
// progress follows one jerk-limited profile over the distance 1 planned with
// the tightest of the quantities' velocity, acceleration and jerk limits,
// each divided by the quantity's distance: so every quantity keeps its own
// limits, and the one that needs longest governs.
//
// The element's path length is what its neighbouring blends measure speeds
// in: the translation length of a Cartesian element (mm), the joint-space
// length of a joint move. Its speed at a junction is that length times the
// progress rate (GetVel).
//
// The Cartesian elements (line and arc) share everything but the path of
// the translation: they keep a CartesianMotion and plan and sample it with
// the helpers below.
class PathElementMainBase : public PathElement {
public:
    using PathElement::PathElement;

    // Distances below this (in the quantity's unit) do not move.
    static constexpr float MIN_DISTANCE = 0.01f;

    // Caps the speed along the path (path units per s) at which the element
    // cruises and meets its neighbours; takes effect with the next
    // PrepareAcceleration. A cap above the programmed speed changes nothing.
    void LimitPathSpeed(float speed);
    float GetPathSpeedLimit() const { return m_PathSpeedLimit; }

    // Caps the rate, acceleration and jerk of the common progress (per s,
    // s^2, s^3); takes effect with the next PrepareAcceleration. Caps only
    // ever fall: a higher value than an earlier cap changes nothing.
    void LimitProgress(float rate, float acc, float jerk);
    // Caps the progress so that the planned profile runs `factor` (> 1)
    // times slower: rate, acceleration and jerk limits divided by the
    // factor, its square and its cube.
    void SlowDownProgress(double factor);
    // The highest progress rate and acceleration of the planned profile.
    float GetProgressRate() const;
    float GetProgressAcc() const;
    // The jerk limit of the planned profile's progress.
    float GetProgressJerk() const { return m_Progress.m_AccInc; }

    // Zones: the progress 0..1 split into equal stretches, each with its
    // own caps on the rate, acceleration and jerk of the progress (where
    // the joints limit a Cartesian element only along part of it). Once a
    // zone is capped below the element's own limits, the progress runs as a
    // chain of profiles, one per run of zones with the same rate cap (the
    // lowest acceleration and jerk caps of the run), or as one profile with
    // the lowest caps of all zones where that is faster: each from
    // the speed where it meets the one before to the speed where it meets
    // the one after (the lower cruise rate of the two), acceleration 0 at
    // every joint, so that each change of speed lies within the faster of
    // two neighbours and keeps its caps. Caps take effect with the next
    // PrepareAcceleration and only ever fall.
    static constexpr int MAX_ZONES = 16;
    // The chain's speeds where its profiles meet are planned to fit this
    // much less than each profile's length (see PlanSegments).
    static constexpr double SEGMENT_DISTANCE_MARGIN = 1e-4;
    // Zones whose rate caps differ by less than this factor run as one
    // profile of the chain.
    static constexpr float SEGMENT_RATE_STEP = 1.0f;
    // Splits the progress into `count` zones (1..MAX_ZONES) without caps.
    void SetZoneCount(int count);
    int GetZoneCount() const { return m_ZoneCount; }
    void LimitZone(int zone, float rate, float acc, float jerk);
    // Caps a zone so that the planned progress runs `factor` (> 1) times
    // slower there: its highest rate divided by the factor, its
    // acceleration and jerk limits by the factor's square and cube.
    void SlowDownZone(int zone, double factor);
    // The highest rate and acceleration of the planned progress within a
    // zone, and the jerk limit it is planned with there.
    float GetZoneRate(int zone) const;
    float GetZoneAcc(int zone) const;
    float GetZoneJerk(int zone) const;
    // Whether the progress runs as a chain of profiles.
    bool IsZoned() const { return m_SegmentCount > 0; }
    // The highest speed along the path at which the planned element can
    // start (end): its cruise speed, or that of its chain's first (last)
    // profile.
    double StartSpeedCap() const;
    double EndSpeedCap() const;
    // The highest speed along the path the element reaches at its end
    // (forward) or at its start when the other end runs at `from`, within
    // `share` of its length: through every zone's caps.
    double ReachableSpeed(double from, bool forward, double share) const;

    // Length of the element's path after the cuts, in path units; set by
    // PrepareGeometry and never changed by the speed plans, so that a walk
    // along the path may read it while the speeds are planned.
    double GetPathLength() const { return m_PathLength; }

    // The profile of the progress 0..1 that every quantity follows.
    PathBasicCurve const& GetProgressProfile() const { return m_Progress; }

    // Sets the speeds along the path (path units per s) at which the element
    // starts and ends, each between 0 and its cruise speed (higher ones are
    // lowered to it); they replace the start and end of Init with the next
    // PrepareAcceleration. The caller makes sure the element can change
    // from one to the other within its length (PathBasicCurve::ChangeDistance
    // with the limits of GetProgressProfile, in progress units).
    void SetJunctionSpeeds(double start, double end);
    // Whether the present plan is the one SetJunctionSpeeds(start, end) and
    // PrepareAcceleration would give now; and whether the speed caps and
    // reachable speeds the element shows (StartSpeedCap, EndSpeedCap,
    // ReachableSpeed) are those of a plan from rest with its present caps,
    // which they stay through plans between other junction speeds. So a
    // window planned again after some caps fell plans only what changed.
    // Both take it that nothing but the caps and the junction speeds changed
    // since the plan (Init, PrepareGeometry and the motion parameters come
    // before the first one). An element that logs its plans (debug flag)
    // is never taken as planned.
    bool IsPlannedBetween(double start, double end) const;
    bool ShowsPlanFromRest() const;
    // How many plans the element has made: the same count, the same plan.
    std::uint32_t GetPlanCount() const { return m_PlanCount; }

    // The speed along the path at which the planned element starts and ends.
    double GetStartSpeed() const;
    double GetEndSpeed() const;

    // Records the target and sets up the profiles. velStart and velEnd are
    // each 0 or vel; accFactor scales the accelerations. The last two
    // arguments are not used.
    virtual void Init(DataTypes::RobotState const& target, float vel, float velStart, float velEnd, float accFactor,
                      float, float) = 0;

    // Takes cutStart off the beginning and cutEnd off the end of the element
    // (each at most a third of its length; a Cartesian element cut at one
    // end only, at most half). On return start holds the
    // element's first and end its last pose.
    virtual void PrepareGeometry(DataTypes::RobotState& start, float cutStart, float cutEnd,
                                 DataTypes::RobotState& end) = 0;

    // The profile whose duration governs the element.
    int GetGoverningIndex() const { return m_GoverningIndex; }

    // A cut as PrepareGeometry takes it: at least 0 (a negative or
    // non-numeric cut would run the element backwards past its start or
    // end) and at most `third`.
    static float ClampCut(float cut, float third);

protected:
    // What a Cartesian element plans and samples with. Profiles, distances
    // and durations: 0 translation, 1 orientation, 2..4 external axes E1..E3.
    struct CartesianMotion {
        DataTypes::RobotState start;
        DataTypes::RobotState target;
        PathBasicCurve profiles[5];
        float distances[5] = {};
        float durations[5] = {};
        DataTypes::Vector3 rotationAxis;
        float rotationAngle = 0.0f;
        float extStarts[3] = {};
        float extTargets[3] = {};
        float extSigns[3] = {};
    };

    // The cuts of a Cartesian element, limited to a third of its length each
    // (half where the other is 0), and the fractions of the length they take.
    struct CartesianCut {
        float start;
        float end;
        bool hasLength;      // longer than 0.001; else both fractions are 0
        float startFraction; // of the length, before the cut
        float endFraction;
        float remaining;     // 1 - startFraction - endFraction
    };

    // The five profiles of a Cartesian element: 0 translation (vel), 1
    // orientation, 2..4 external axes E1..E3. Orientation and external axes
    // start (end) at full speed whenever the translation does.
    void SetUpCartesianProfiles(PathBasicCurve* profiles, float vel, float velStart, float velEnd,
                                float accFactor) const;

    // Index of the longest estimate: the first one when it is positive, else
    // the first later one that is strictly longer than all before it.
    static int ChooseGoverning(float const* estimates, int count);

    // The orientation of `start` turned by `angleDeg` about `axis` with the
    // given translation; A, B, C refreshed.
    static void WritePose(DataTypes::RobotState const& start, DataTypes::Vector3 const& axis, float angleDeg,
                          DataTypes::Vector3 const& position, DataTypes::RobotState& state, bool withABC = true);

    // --- Cartesian elements ---

    // Init: records the target and sets up the profiles.
    void InitCartesian(CartesianMotion& motion, DataTypes::RobotState const& target, float vel, float velStart,
                       float velEnd, float accFactor) const;

    // Geometry steps of the orientation and of external axis k: each stores
    // the distance (and axis or sign) and returns the estimated duration in ms.
    static float EstimateOrientation(CartesianMotion& motion);
    static float EstimateExternal(CartesianMotion& motion, int k);

    // PrepareGeometry, first part: records the start and estimates the
    // orientation and external axes; the element then estimates its
    // translation (distance 0) from the recorded start.
    static void StartCartesianGeometry(CartesianMotion& motion, DataTypes::RobotState const& start);
    // Second part: takes the translation estimate, chooses the governing
    // profile and limits the cuts. label names the element in the log.
    CartesianCut ChooseGoverningAndCut(CartesianMotion& motion, float translationDuration, char const* label,
                                       float cutStart, float cutEnd);
    // Last part, once the element has cut its translation to newStart ..
    // newEnd of the given length: cuts orientation and external axes alike,
    // writes the first and last pose into start and end and sets the profile
    // distances and the path length. name names the element in the log.
    void FinishCartesianGeometry(CartesianMotion& motion, CartesianCut const& cut, DataTypes::Vector3 const& newStart,
                                 DataTypes::Vector3 const& newEnd, float length, char const* name,
                                 DataTypes::RobotState& start, DataTypes::RobotState& end);

    // The path length of a Cartesian motion: its translation, 0 below
    // MIN_DISTANCE.
    static double PathLengthOf(CartesianMotion const& motion);
    // Plans the progress from the five quantities' distances and limits.
    void PrepareCartesianAcceleration(CartesianMotion& motion, char const* name);

    // Sampling: outside the time range the end values are written and there
    // is no progress; inside, the progress 0..1 of the governing profile.
    std::optional<float> CartesianProgress(CartesianMotion const& motion, float t,
                                           DataTypes::RobotState& state) const;
    // The sample at progress s with the element's translation there.
    static void WriteCartesianSample(CartesianMotion const& motion, float s, DataTypes::Vector3 const& position,
                                     DataTypes::RobotState& state, bool withABC = true);

    float CartesianVel(CartesianMotion const& motion) const;
    float CartesianDuration(CartesianMotion const& motion) const;
    bool CartesianTimeInRange(CartesianMotion const& motion, float t) const;
    static std::string CartesianText(CartesianMotion const& motion, char const* name);

    // Plans m_Progress from per-quantity distances and limits (count
    // quantities); quantities shorter than MIN_DISTANCE do not count. The
    // progress starts (ends) at its cruise rate when continuesAtStart
    // (continuesAtEnd) is set, else at rest. A moving quantity without a
    // positive limit is refused with std::invalid_argument.
    void PlanProgress(float const* distances, float const* maxVel, float const* acc, float const* jerk, int count,
                      bool continuesAtStart, bool continuesAtEnd);
    // Progress 0..1 at t ms (1 at and after the end).
    float ProgressAt(float t) const;
    float ProgressDuration() const;
    // Path speed at a junction: path length times the reached progress rate.
    float JunctionSpeed() const;

    int m_GoverningIndex = 0;
    PathBasicCurve m_Progress;
    double m_PathLength = 0.0;
    float m_PathSpeedLimit = std::numeric_limits<float>::infinity();
    float m_ProgressRateLimit = std::numeric_limits<float>::infinity();
    float m_ProgressAccLimit = std::numeric_limits<float>::infinity();
    float m_ProgressJerkLimit = std::numeric_limits<float>::infinity();
    // One profile of the chain over a run of zones [from, from + length)
    // of the progress; rate, acc and jerk are its caps in progress units,
    // the curve runs over a normalised distance 1 of the run.
    struct Segment {
        float from = 0.0f;
        float length = 0.0f;
        float rate = 0.0f;
        float acc = 0.0f;
        float jerk = 0.0f;
        int firstZone = 0;
        int endZone = 0;
        float endTime = 0.0f; // ms from the element's start
        PathBasicCurve curve;
    };
    struct ZoneCap {
        float rate = std::numeric_limits<float>::infinity();
        float acc = std::numeric_limits<float>::infinity();
        float jerk = std::numeric_limits<float>::infinity();
    };
    // Plans the chain when a zone is capped below the element's limits
    // (vel, acc, jerk) and the progress runs from `startRate` to `endRate`.
    void PlanSegments(float vel, float acc, float jerk, float startRate, float endRate);
    // Plans the chain over runs of zones, or over all zones as one run.
    void PlanChain(float vel, float acc, float jerk, float startRate, float endRate, bool single);
    // The segment a zone lies in.
    Segment const& SegmentOf(int zone) const;

    int m_ZoneCount = 1;
    std::array<ZoneCap, MAX_ZONES> m_ZoneCaps{};
    int m_SegmentCount = 0;
    // Sized only once the element is zoned: most elements never are.
    std::vector<Segment> m_Segments;
    // The zones run as one profile: that was faster from rest to rest.
    bool m_SingleRun = false;
    // The element's own limits of the last plan, before the zones' caps.
    float m_PlannedVel = 0.0f;
    float m_PlannedAcc = 0.0f;
    float m_PlannedJerk = 0.0f;
    // Set by SetJunctionSpeeds; NaN: start and end as Init gave them.
    double m_JunctionStart = std::numeric_limits<double>::quiet_NaN();
    double m_JunctionEnd = std::numeric_limits<double>::quiet_NaN();

private:
    // Counts the calls that may change a cap (a cap never rises, so the
    // same count means the same caps).
    void CapsChanging() { ++m_CapChanges; }
    // Records what the plan just made was made with.
    void PlannedWith(bool fromRest);

    std::uint32_t m_CapChanges = 0;
    std::uint32_t m_PlanCount = 0;
    // The last plan: complete, the caps' count and the junction speeds then.
    bool m_PlanKnown = false;
    std::uint32_t m_PlannedCaps = 0;
    double m_PlannedStart = 0.0;
    double m_PlannedEnd = 0.0;
    // The last plan from rest, and the caps' count then.
    bool m_RestKnown = false;
    std::uint32_t m_RestCaps = 0;
};

} // namespace Corvane::Programs
