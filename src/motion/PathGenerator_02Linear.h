#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/RobotState.h"
#include "motion/CartesianJointLimiter.h"
#include "motion/MotionLimits.h"
#include "motion/PathElement.h"
#include "motion/PathElementMainBase.h"
#include "motion/PathElementPool.h"
#include "motion/PathElementSplineBase.h"
#include "motion/PathGenerator.h"
#include "motion/PlanningPool.h"
#include "motion/WindowSpeedPlan.h"
#include "programs/CircleParameters.h"
#include "programs/Command.h"

namespace Corvane::Programs {

// The look-ahead planner: every command of the window becomes one main
// element (a line, an arc or a joint move); neighbouring main elements are
// joined by a blend. Elements of window command i sit at even positions 2i,
// the blend before command i (i > 0) at 2i - 1, so a window of n commands
// gives 2n - 1 elements. A blend carries the command indices of the command
// after it.
//
// A window holds commands of one kind: the first command decides whether the
// path is a joint path (joint elements, joint-space blends) or a Cartesian
// path (lines, arcs, Cartesian blends). The first command of the other kind
// ends the window.
//
// Sampling converts between pose and joints through the generator's own
// kinematic clone: on a Cartesian path inverse kinematics gives the robot
// joints, on a joint path forward kinematics gives the pose. With a velocity
// limit the time step is shortened until the tool's step fits.
//
// Look-ahead speed plan: each corner has two junction speeds, where its
// blend starts (the end of the main element before it) and where it ends
// (the start of the one after it). Each is at most what the blend's turn
// allows (the tool's acceleration and jerk, the orientation's and the
// external axes' limits for Cartesian blends, every joint's acceleration
// and velocity for joint blends; on Cartesian paths also every robot
// joint's limits along the blend) and the cruise speed of the main element
// on its side. A backward pass from the window's end (at rest) and a
// forward pass from its start (at rest) then lower them to what each
// element can reach within its length: a main element through a
// jerk-limited profile, a blend by the change of speed its turn leaves room
// for. Main elements run from one junction speed to the next with the
// highest peak that fits. A slow corner thus slows its neighbours only
// near it.
//
// A corner that turns by more than MAX_BLEND_ANGLE_DEG, or that has no
// blend distance, or next to a move without a direction (no length), or
// that could be passed only below MIN_JUNCTION_SPEED, or whose two moves
// would take longer blended than each from rest to rest, is not blended:
// the window ends there and the robot stops exactly on the programmed
// point.
//
// Two paths: the one sampled (m_Active) and the one a computation builds.
// A window defined by SetFirstCmd is built into the sampled path's place,
// which is written only while m_PathAvailable is false (the computation under
// m_Mutex, SetFirstCmd while none runs) and
// read without a lock while it is true. A window planned ahead
// (SetNextWindowFirstCmd) starts where the sampled path ends and is built
// into the other place while the sampled one runs; TakeNextWindow switches
// m_Active over to it. Each path is sampled with a kinematic clone of its
// own, taken from m_Kinematic when it is built, so that the computation
// ahead (which works on m_Kinematic) and the sampling never share one.
// Elements of an earlier path are released on the computation thread, or
// rebuilt there as elements of a new path when nobody else holds them.
class PathGenerator_02Linear : public PathGenerator {
public:
    // Number of shortened re-samples the velocity limit may take per cycle.
    static constexpr int MAX_RECURSIONS = 10;
    // Corners that turn the path by more than this are not blended.
    static constexpr double MAX_BLEND_ANGLE_DEG = 135.0;
    // A corner that can be passed only slower than this (path units per s)
    // is an exact stop.
    static constexpr double MIN_JUNCTION_SPEED = 1e-3;
    // The junction speeds are planned to fit this much less than each main
    // element's length, so that the element's own (single precision) plan
    // always joins them.
    static constexpr double JUNCTION_DISTANCE_MARGIN = WindowSpeedPlan::JUNCTION_DISTANCE_MARGIN;
    // A corner is blended only when its moves take no longer blended than
    // from rest to rest, up to this share (the two plans round differently).
    static constexpr double STOP_TIME_MARGIN = 1e-3;
    // Corners that turn by less than this pass without a blend distance.
    static constexpr double STRAIGHT_ANGLE_DEG = 0.5;
    // Moves shorter than this (mm, degrees or joint units) have no direction
    // to blend with.
    static constexpr float MIN_BLEND_LENGTH = 0.05f;
    // A window planned ahead is taken only where the robot stands within
    // this (degrees or mm per joint) of the joints it was planned from.
    static constexpr float NEXT_WINDOW_JOINT_TOLERANCE = 1e-3f;

    // The share of RestToRestAtLeastMs taken as a bound: what is left covers
    // the rounding of the plans.
    static constexpr double REST_BOUND_SHARE = 0.95;

    PathGenerator_02Linear(float smoothDistCart, float smoothDistJoint, int lookAhead);
    ~PathGenerator_02Linear() override;

    // No motion from rest to rest over `distance` takes less time (ms) than
    // at `vel` throughout, than with its acceleration limit alone (2 sqrt(d /
    // acc)) or than with its jerk limit alone (cbrt(32 d / jerk)); 0 where a
    // limit is not a positive number.
    static double RestToRestAtLeastMs(double distance, double vel, double acc, double jerk);

    void Init(bool optimize, int slicingMs, bool quiet) override;
    void InitVelAcc(float* jointVel, float* jointAcc, float* jointAccInc, double cartVel, double cartAcc,
                    double cartAccInc, double oriVel, double oriAcc, double oriAccInc) override;

    void SetFirstCmd(std::shared_ptr<Command> cmd, DataTypes::RobotState* state, int index, int successor) override;
    // Takes the command unless the window is full, a command of the other
    // kind was offered before, or this one is of the other kind.
    void SetNextCmd(std::shared_ptr<Command> cmd, int index, int successor) override;

    int GetJointPosition(std::int64_t tPrevUs, std::int64_t tNowUs, long cycleMs,
                         DataTypes::RobotState const& current, double velLimit, float* joints, int& commandIndex,
                         std::int64_t& consumedUs) override;

    // The sampling step behind GetJointPosition, times in ms. Searches the
    // active element from `index` on (elementIndex gets the element found),
    // samples it, converts the state and, when the tool would move faster
    // than velLimit, samples again at a shorter time (at most `recursions`
    // times). consumedMs gets the path time actually advanced. Returns 0
    // while the path runs, 1 past its end. Failures are thrown as
    // std::runtime_error "PGLinear exception: '...'"; joints is written only
    // on success, and only with finite values.
    int CalculatePosition(DataTypes::RobotState const& current, int index, double tPrev, double tNow,
                          double cycleMs, double velLimit, float* joints, int& elementIndex, double& consumedMs,
                          int recursions) const;

    // Completes a state with the kinematic clone: type CARTESIAN computes the
    // joints from the pose, any other type the pose from the joints.
    void TransformPosition(Command::CommandType type, DataTypes::RobotState& state) const;

    // Empties the element list and the end times under m_Mutex.
    void DeleteElements();

    // Worker threads the computations share a window's elements (each main
    // element, and each blend by the lane that builds the later of its
    // neighbours) and the joint walk of a Cartesian window out to, the
    // walk beside the window's speed plan (none by default: the
    // computation's thread does all). The pool must outlive the generator;
    // set while no computation runs. The plan is the same with or without
    // it.
    void SetPlanningPool(Motion::PlanningPool* pool) { m_PlanningPool = pool; }
    Motion::PlanningPool* GetPlanningPool() const { return m_PlanningPool; }

    // A copy of the limits the next computation plans with.
    MotionLimits GetLimits() const;
    // The same for the interpolator's step, without a lock: the interpolator
    // hands the limits in (InitVelAcc) under its step's lock as well.
    MotionLimits const& StepLimits() const { return m_Limits; }

    int NextWindowCommand() const override;
    bool SetNextWindowFirstCmd(std::shared_ptr<Command> cmd, int index, int successor) override;

    // Read access to the sampled path for inspection; valid while
    // m_PathAvailable is set.
    std::vector<std::shared_ptr<PathElement>> const& GetElements() const { return Active().elements; }
    std::vector<double> const& GetEndTimes() const { return Active().endTimes; }
    int GetElementIndex() const { return m_ElementIndex; }
    Command::CommandType GetPathType() const { return static_cast<Command::CommandType>(Active().type); }
    // The kinematic clone the sampled path is converted with (m_Kinematic
    // before the first path); interpolator thread only.
    Kinematic::RobotKinematic* SamplingKinematic() const;
    int GetCommandCount() const { return m_CommandCount; }
    float GetSmoothDistCart() const { return m_SmoothDistCart; }
    float GetSmoothDistJoint() const { return m_SmoothDistJoint; }

protected:
    bool ComputePath() override;
    bool AdoptNextWindow(float const* joints) override;

    // A planned path and what sampling it needs.
    struct PlannedPath {
        std::vector<std::shared_ptr<PathElement>> elements;
        // Path time (ms) at which each element ends; double, so that long
        // paths keep microsecond resolution.
        std::vector<double> endTimes;
        int type = Command::CARTESIAN;
        std::unique_ptr<Kinematic::RobotKinematic> kinematic;
        // Where the path starts and ends at rest; `endKnown` is false where
        // the end could not be converted.
        DataTypes::RobotState end;
        bool endKnown = false;
        std::array<float, 9> startJoints{};
        // m_LimitsVersion it was planned with.
        std::uint64_t limitsVersion = 0;
    };
    PlannedPath& Active() { return m_Paths[static_cast<std::size_t>(m_Active)]; }
    PlannedPath const& Active() const { return m_Paths[static_cast<std::size_t>(m_Active)]; }
    PlannedPath& Building() { return m_Paths[static_cast<std::size_t>(m_Building)]; }
    PlannedPath const& Building() const { return m_Paths[static_cast<std::size_t>(m_Building)]; }

    float m_SmoothDistCart;
    float m_SmoothDistJoint;
    // Written by InitVelAcc, read once per computation (a snapshot), both
    // under m_LimitsMutex; the step reads them under its own lock.
    MotionLimits m_Limits;
    mutable std::mutex m_LimitsMutex;
    // Counts the changes of m_Limits: a window planned ahead with older
    // limits is not taken.
    std::atomic<std::uint64_t> m_LimitsVersion{0};
    // The control cycle the path is sampled at (ms), from the last sample;
    // until the first one a 4 ms cycle is assumed. Sets the resolution
    // ReserveSetPointResolution keeps room for.
    std::atomic<double> m_SampleCycleMs{4.0};
    std::array<PlannedPath, 2> m_Paths;
    // The sampled path and the one the next computation builds (the same
    // unless the window is planned ahead); set on the interpolator's thread
    // while no computation runs.
    int m_Active = 0;
    int m_Building = 0;
    // Elements of earlier paths, handed over by SetFirstCmd to be released
    // by the next computation; room for two paths is reserved, so handing
    // over neither allocates nor frees on the interpolator's thread.
    std::vector<std::shared_ptr<PathElement>> m_Retired;
    // Retired lines and blends nobody holds any more, rebuilt by the next
    // computations (computation thread only).
    PathElementPool m_Pool;
    // An element planned only for a comparison, on its way back to m_Pool
    // (computation thread only).
    std::vector<std::shared_ptr<PathElement>> m_Spent;
    int m_ElementIndex = 0;
    DataTypes::RobotState m_StartState;
    bool m_TypeChanged = false;
    // The window being built starts where the sampled path ends.
    bool m_StartAtPathEnd = false;
    // Joints at the end of each main element of the window, from the walk
    // of KeepJointLimits (computation thread only).
    std::vector<Kinematic::JointArray> m_MainEnds;
    // The joints' demand along each main element and blend of the window
    // (KeepJointLimits; computation thread and, in a walk, the lanes, each
    // its stretch's).
    std::vector<Motion::JointDemand> m_MainDemand;
    std::vector<Motion::JointDemand> m_BlendDemand;
    // Per main element and blend of the window: what it was planned with
    // at its last joint-limit check that changed nothing (KeepJointLimits;
    // computation thread only).
    std::vector<std::uint32_t> m_MainChecked;
    std::vector<std::pair<float, float>> m_BlendChecked;
    Motion::PlanningPool* m_PlanningPool = nullptr;
    // An element taken from the element pool as it was (PathElementPool::
    // Take), to be built anew as `kind` and configured on the lane that
    // fills it in; FRESH where it was made new.
    struct Renewal {
        enum Kind { FRESH, LINE, JOINT_MOVE, BLEND, JOINT_BLEND };
        PathElement* element = nullptr;
        Kind kind = FRESH;
        int commandIndex = 0;
        int successor = 0;
    };
    // What a blend of the window is made from. Alone each is made as it is
    // built; with a pool by the lane that builds the later of the main
    // elements beside it (BuildOnLanes), from their cut ends in
    // m_MainInputs (computation thread and lanes; room for a window is
    // reserved).
    struct BlendInputs {
        PathElementSplineBase* blend = nullptr;
        Renewal renew;                                 // with a pool
        DataTypes::RobotState const* start = nullptr;  // the cut end of the element before
        DataTypes::RobotState const* corner = nullptr; // the programmed point
        DataTypes::RobotState const* end = nullptr;    // the cut start of the element after
        float v = 0.0f;
        float vPrev = 0.0f;
        float accFactor = 1.0f;
        // Next to an arc: the ends follow both neighbours (Cartesian paths).
        bool besideArc = false;
        // No dip in the blend's speed (WindowMove::plainBlend).
        bool plain = false;
        PathElementMainBase const* before = nullptr;
        PathElementMainBase const* after = nullptr;
        CircleParameters const* circleBefore = nullptr;
        CircleParameters const* circleAfter = nullptr;
        bool made = false;
        std::exception_ptr failure;
    };
    std::vector<BlendInputs> m_BlendInputs;
    // With a pool: what a main element of the window is built from and the
    // cut ends it gives (computation thread and lanes; room for a window is
    // reserved).
    struct MainInputs {
        PathElementMainBase* main = nullptr;
        Renewal renew;
        bool first = false;
        bool last = false;
        float cutStart = 0.0f;
        float cutEnd = 0.0f;
        // Where the element starts after its cut, and where it ends: the
        // fields it does not write are the window's start's, as alone.
        DataTypes::RobotState start;
        DataTypes::RobotState end;
        std::exception_ptr failure;
    };
    std::vector<MainInputs> m_MainInputs;
    // With a pool, per blend: how many of the main elements beside it are
    // built; the lane that builds the second makes the blend.
    std::unique_ptr<std::atomic<int>[]> m_BlendReady;
    // Kinematic clones of the pool's lanes 1.. (lane 0 walks with
    // m_Kinematic), taken afresh for each walk (computation thread only).
    std::vector<std::unique_ptr<Kinematic::RobotKinematic>> m_LaneKinematics;

private:
    // The speeds along the path at each corner (WindowSpeedPlan).
    using Junctions = WindowSpeedPlan::Junctions;
    // The speed plan of a window, called by reference: true once the speeds
    // are planned, false where the window must end earlier first.
    class SpeedPlan {
    public:
        template <typename Plan> explicit SpeedPlan(Plan& plan)
            : m_Plan(&plan), m_Call([](void* p) { return (*static_cast<Plan*>(p))(); })
        {
        }
        bool operator()() const { return m_Call(m_Plan); }

    private:
        void* m_Plan;
        bool (*m_Call)(void*);
    };
    // Fills the first slot of the window built into Building(), whose old
    // elements are retired.
    void DefineWindow(std::shared_ptr<Command> cmd, int index, int successor);
    // Completes a computed path: its start joints, its end at rest and the
    // kinematic clone it is sampled with (at its start joints).
    void FinishPath(PlannedPath& path);
    // Throws std::invalid_argument when a joint target lies outside the
    // kinematic's soft limits.
    void CheckSoftLimits(DataTypes::RobotState const& target, int commandIndex) const;

    // A command of the window with its target and motion parameters.
    struct WindowMove {
        // The target of the move before, or the window's start state.
        DataTypes::RobotState const* start = nullptr;
        DataTypes::RobotState target;
        float v = 0.0f;         // mm/s, or the fraction of the joint limits
        float b = 0.0f;         // blend distance at the end
        // The cut the corner at the end is blended with (ChooseCuts).
        float cut = 0.0f;
        float accFactor = 1.0f;
        std::shared_ptr<CircleParameters const> circle; // arcs only
        // The corner at the end is blended without a dip in its speed:
        // planned with one, its speeds stayed where the plain curve passes
        // as fast.
        bool plainBlend = false;
    };
    // The cut of each corner among the window's first n moves: its blend
    // distance, on Cartesian paths at most what each of its two moves
    // leaves (a third of its length, half where its other end is the
    // window's start or end, at rest), so that the blend leaves and meets
    // its lines alike (a lopsided cut bends the curve sharply and makes the
    // corner slow); 0 at the window's end.
    static void ChooseCuts(std::vector<WindowMove>& moves, int n, bool jointPath);
    // Whether the corner between two consecutive moves can be blended.
    static bool Blendable(WindowMove const& a, WindowMove const& b, bool jointPath);
    // Cycles a jerk is read over: over one, float set-points show little
    // but their rounding.
    static constexpr double JERK_SPAN_CYCLES = 3.0;
    // Joint set-points are floats: at a magnitude m they step by the float
    // spacing u(m), and each sample may lie u/2 off the planned motion, so
    // that its second difference over a cycle T reads up to 2 u / T^2 above
    // the motion's acceleration, and its third difference over
    // JERK_SPAN_CYCLES cycles up to 4 u / (JERK_SPAN_CYCLES T)^3 above its
    // jerk. Lowers each joint's acceleration and jerk limits by that at
    // `largest[i]`, the largest magnitude the joint reaches, so that the
    // set-points themselves keep the limits; never by more than half.
    static void ReserveSetPointResolution(MotionLimits& limits, float const* largest, double cycleMs);

    // One sampling step without the exception wrapping of CalculatePosition.
    int SampleStep(DataTypes::RobotState const& current, int index, double tPrev, double tNow, double cycleMs,
                   double velLimit, float* joints, int& elementIndex, double& consumedMs, int recursions) const;
    // Converts a sampled state with the kinematic clone according to
    // m_PathType; throws when a set-point is not finite.
    void ConvertSample(DataTypes::RobotState& state) const;
    void LogPath(std::vector<float> const& reached) const;
    // Cartesian paths: walks every element through the kinematic clone
    // (refusing an unreachable or singular path with the kinematic's error)
    // and slows the elements until every robot joint keeps its velocity,
    // acceleration and jerk limits: a main element zone by zone (see
    // PathElementMainBase::SetZoneCount), so that it slows only where the
    // joints need it. Leaves the clone at the window's start joints.
    // A blend that takes a joint beyond its limits lowers its corner's cap
    // in `caps`; the speeds are then planned anew into `junctions`.
    // The window's speeds are planned by `speeds` (see SpeedPlan), beside the
    // walk where there is a pool: the walk reads only the elements'
    // geometry. Where the speeds are not planned (false) the walk is
    // dropped and false returned; true once the joint limits are kept.
    bool KeepJointLimits(std::vector<PathElementMainBase*> const& mains,
                         std::vector<PathElementSplineBase*> const& blends, MotionLimits const& limits,
                         std::vector<double>& caps, Junctions& junctions, SpeedPlan const& speeds);
    // The duration (ms) of the move in window slot `slot` planned alone,
    // from rest to rest without cuts; with `forJoints` a Cartesian move is
    // slowed for the joints as the window's own elements are. `limits` are
    // the programmed ones: a joint move keeps room for the resolution of
    // its own set-points, as a window of it alone would.
    double RestToRestMs(WindowMove const& move, int slot, bool jointPath, MotionLimits const& limits, bool forJoints);
    // Slows a Cartesian main element planned from rest to rest until every
    // robot joint keeps its limits (after KeepJointLimits, whose walk gives
    // the joints at its start). Leaves the clone at the window's start joints.
    void LimitRestToRestForJoints(PathElementMainBase& main, int slot, MotionLimits const& limits);
    // The first corner whose two moves, blended as planned, take longer than
    // each of them from rest to rest (planned with the programmed
    // `limits`, see RestToRestMs); -1 when there is none.
    int FirstCornerSlowerThanStops(std::vector<WindowMove> const& moves, std::vector<PathElementMainBase*> const& mains,
                                   std::vector<PathElementSplineBase*> const& blends, MotionLimits const& limits,
                                   bool jointPath);
    // Builds an element taken from the pool anew where it was kept, and
    // configures it with the limits.
    static void Renew(Renewal const& renewal, MotionLimits const& limits, bool debug) noexcept;
    // Gives an element the window's limits and the debug flag.
    static void Configure(PathElement& element, MotionLimits const& limits, bool debug);
    // Makes the blend; what it throws goes to inputs.failure.
    static void MakeBlend(BlendInputs& inputs) noexcept;
    // With a pool: takes the elements of the window's first n moves and
    // builds them on the pool's lanes, each main element on one, each blend
    // on the lane that builds the later of its neighbours (no lane waits
    // for another). Throws what the computation alone would throw first.
    void BuildOnLanes(int n, std::vector<WindowMove> const& moves, MotionLimits const& limits, bool jointPath,
                      std::vector<std::shared_ptr<PathElement>>& elements, std::vector<PathElementMainBase*>& mains,
                      std::vector<PathElementSplineBase*>& blends);
    // The first part of KeepJointLimits: walks every element of the window
    // through the kinematic (see there), stretch by stretch, the stretches
    // on the lanes of m_PlanningPool where there is one. Throws the
    // kinematic's refusal of the first element in path order that fails.
    // The speeds are planned by `speeds` first, or beside the walk on the
    // pool; where they are not planned the walk's outcome is dropped and
    // false returned. Each stretch walked once the speeds are planned has
    // its elements checked against the joints' limits at once, by its lane
    // (m_MainChecked, m_BlendChecked, which the caller sizes).
    bool WalkElements(std::vector<PathElementMainBase*> const& mains, std::vector<PathElementSplineBase*> const& blends,
                      MotionLimits const& limits, std::vector<Motion::JointDemand>& mainDemand,
                      std::vector<Motion::JointDemand>& blendDemand, SpeedPlan const& speeds);
};

} // namespace Corvane::Programs
