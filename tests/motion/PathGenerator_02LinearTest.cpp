/*
 * Runs the linear path planner on a six-axis arm model and checks what it plans, what it samples
 * and how it refuses bad input. Commands with fixed targets go through Plan, which defines a
 * window, starts the computation thread and waits for it; Follow then samples the finished path
 * cycle by cycle into a Trace whose joints, tool positions and command indices are compared with
 * bounds worked out by hand. Sampling before a successful computation throws, so the order is
 * window, computation, wait, sampling. The fixture's generator is reused for several windows
 * within one test. The last tests compare single path elements with a lower time bound and check
 * creation and logging.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "PlannerLimits.h"
#include "foundation/Log.h"
#include "foundation/RobotState.h"
#include "foundation/Vector3.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"
#include "motion/PathBasicCurve.h"
#include "motion/PathElement.h"
#include "motion/PathElementJointSet.h"
#include "motion/PathElementLine.h"
#include "motion/PathElementMainBase.h"
#include "motion/PathElementSpline6.h"
#include "motion/PathElementSplineBase.h"
#include "motion/PathGenType.h"
#include "motion/PathGenerator_02Linear.h"
#include "programs/CommandCircular.h"
#include "programs/CommandLinear.h"
#include "support/LogCapture.h"

using namespace Corvane;
using DataTypes::RobotState;
using DataTypes::Vector3;
using Kinematic::JointArray;
using Programs::Command;
using Programs::PathElement;
using Programs::PathGenerator_02Linear;
using Test::LogCapture;
using Test::PlannerLimits;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using Arm = Kinematic::RobotKinematicArticulatedArm6Axis;

namespace {

// The joint step bounds further down are computed from this value, and Configure applies the
// limits of the same class, so planner and expectations follow one definition.
constexpr float JOINT_VEL = PlannerLimits::JOINT_VEL;
constexpr float CART_VEL = PlannerLimits::CART_VEL;
// With a smoothing distance of 100 mm, a command's smoothing in percent reads directly as
// millimetres: 30 asks for a cut of 30 mm. For joint moves the distance is 10 degrees, so 20
// percent asks for 2 degrees.
constexpr float SMOOTH_CART = 100.0f;
constexpr float SMOOTH_JOINT = 10.0f;
// The cycle is given in milliseconds, while the sampling calls take path times in microseconds,
// hence the 4000 in the direct calls below.
constexpr long CYCLE_MS = 4;

// A motion command with a fixed target and fixed motion parameters.
class TargetCommand final : public Command {
public:
    TargetCommand(CommandType type, RobotState const& target, float velocity, float velPercent, float smooth)
        : Command(type), m_Target(target), m_Vel(velocity), m_VelPct(velPercent), m_Smth(smooth)
    {
        m_Name = type == JOINT ? "CommandJoint" : "CommandLinear";
    }
    void ReadXML(tinyxml2::XMLElement*, bool) override {}
    std::string ToString() const override { return "TargetCommand"; }
    // Hands out the stored values unchecked, so a zero, negative or NaN speed reaches the planner,
    // which is what the error tests rely on. Acceleration is fixed at 100 percent.
    void GetTargetPosition(RobotState* start, RobotState* target, float& velocity, float& velPercent,
                           float& acceleration, float& smooth) override
    {
        // The start is copied before the target is written, so the record stays right even if both
        // pointers name the same state.
        m_Starts.push_back(*start);
        *target = m_Target;
        velocity = m_Vel;
        velPercent = m_VelPct;
        acceleration = 100.0f;
        smooth = m_Smth;
    }

    // These are public because the speed and corner tests read the target and the velocity back to
    // work out what the planned elements must reach.
    RobotState m_Target;
    float m_Vel;
    float m_VelPct;
    float m_Smth;
    std::vector<RobotState> m_Starts;
};

// A kinematic whose inverse solution is not a number.
class NanArm final : public Arm {
public:
    // The copy carries the value that the poisoned flag has at that moment, and each object has
    // its own flag from then on. A clone made while the flag is off can therefore be poisoned
    // later without touching the original.
    std::unique_ptr<Kinematic::RobotKinematic> clone() const override { return std::make_unique<NanArm>(*this); }
    // The base class solves first and the result is spoiled afterwards; in the other order the
    // solution would overwrite the NaN. The same override exists for the two path variants, so the
    // NaN appears whichever of the three the planner calls.
    void SetPosition(DataTypes::Matrix44 const& pose, JointArray& userJoints) override
    {
        Arm::SetPosition(pose, userJoints);
        Poison();
    }
    void SetPositionOnPath(DataTypes::Matrix44 const& pose, JointArray& userJoints) override
    {
        Arm::SetPositionOnPath(pose, userJoints);
        Poison();
    }
    void SetPositionAlongPath(DataTypes::Matrix44 const& pose, JointArray& userJoints) override
    {
        Arm::SetPositionAlongPath(pose, userJoints);
        Poison();
    }
    // One bad joint is enough: the first becomes NaN and the other joints keep their solved
    // values, so a check has to look at joints one by one to find it.
    void Poison()
    {
        if (poisoned) {
            joints[0] = std::numeric_limits<float>::quiet_NaN();
        }
    }
    bool poisoned = true;
};

// Builds a state whose joints and tool pose belong together, by letting the arm model compute the
// pose from the joints. The angles are updated last because they have to describe the pose just
// computed; Arc later reads A, B and C from such a state.
RobotState StateAt(JointArray const& joints)
{
    Arm arm = PlannerLimits::Arm();
    arm.SetJoints(joints, false);
    RobotState state;
    std::copy(joints.begin(), joints.end(), state.jointSetPoints);
    arm.GetPosition(state);
    state.UpdateABC();
    return state;
}

// The start pose moved by an offset, orientation kept.
RobotState Moved(RobotState const& from, Vector3 const& offset)
{
    // The joints are copied along with the pose and no longer fit it once the translation changes.
    // That does no harm to a Cartesian target; a caller that needs a matching start has to set the
    // joints itself.
    RobotState to = from;
    to.tcp.SetTranslation(from.tcp.GetTranslation() + offset);
    return to;
}

// Only the joints are filled in and the pose does not match them, so this state serves as the
// target of a joint command and not of a Cartesian one.
RobotState JointTarget(JointArray const& joints)
{
    RobotState target;
    std::copy(joints.begin(), joints.end(), target.jointSetPoints);
    return target;
}

// A Cartesian command takes its speed in millimetres per second, so the percentage stays zero.
// Smoothing defaults to zero, which means an exact stop at a corner.
std::shared_ptr<TargetCommand> Linear(RobotState const& target, float velocity, float smooth = 0.0f)
{
    return std::make_shared<TargetCommand>(Command::CARTESIAN, target, velocity, 0.0f, smooth);
}

// The counterpart for joint moves: the speed is a percentage of the joint velocity and the
// Cartesian speed stays zero.
std::shared_ptr<TargetCommand> Joint(JointArray const& joints, float velPercent, float smooth = 0.0f)
{
    return std::make_shared<TargetCommand>(Command::JOINT, JointTarget(joints), 0.0f, velPercent, smooth);
}

// One interpolator cycle: the joints written, the tool position the test's own arm model gives for
// them, the command index reported, and how much path time in microseconds the cycle used up.
struct Sample {
    std::array<float, 9> joints;
    Vector3 tcp;
    int command;
    std::int64_t consumedUs;
};

// The result stays -1 if the path did not end within the cycles allowed; otherwise it is what the
// last sampling call returned, the index of the command that follows the window.
struct Trace {
    std::vector<Sample> samples;
    int result = -1;

    // The first step is measured from the given point, so a jump at the very start of the path
    // counts too. With no samples the result is 0.
    float MaxTcpStep(Vector3 const& from) const
    {
        float step = 0.0f;
        Vector3 previous = from;
        for (auto const& s : samples) {
            step = std::max(step, (s.tcp - previous).Length());
            previous = s.tcp;
        }
        return step;
    }
    // Looks at the sampled points only, so the path between two cycles may pass closer: at 200
    // mm/s they lie up to 0.8 mm apart. With no samples it returns the largest float, which fails
    // any upper bound.
    float MinDistanceTo(Vector3 const& point) const
    {
        float d = std::numeric_limits<float>::max();
        for (auto const& s : samples) {
            d = std::min(d, (s.tcp - point).Length());
        }
        return d;
    }
};

class PlannerTest : public testing::Test {
protected:
    // The fifth joint stands at 90 degrees in the start pose, and the joint targets in these tests
    // mostly keep it there. Configure runs in the body, when the generator and the callback list
    // already exist.
    PlannerTest() : m_Start(StateAt({0, 0, 0, 0, 90, 0})) { Configure(m_Gen); }

    void Configure(PathGenerator_02Linear& gen)
    {
        // Each generator gets an arm of its own, so setting joints on one, or replacing it as the
        // NaN tests do, leaves the others alone.
        gen.m_Kinematic = PlannerLimits::Arm().clone();
        gen.Init(true, 50, true);
        PlannerLimits().ApplyTo(gen);
        // Errors are collected as text instead of failing at once. The tests read the list after
        // the wait for the computation has ended.
        gen.m_ErrorCallback = [this](std::string const& text) { m_Callbacks.push_back(text); };
    }

    // Defines the window, runs the computation thread and waits for it.
    bool Plan(std::vector<std::shared_ptr<TargetCommand>> const& commands, int firstIndex = 0)
    {
        // The iterator pair builds a vector of base-class pointers, because a vector of
        // TargetCommand pointers does not convert to one by itself.
        return Plan(m_Gen, m_Start, {commands.begin(), commands.end()}, firstIndex);
    }
    // The start state is a copy that lives until this function returns, and that is after the
    // computation has ended, so the pointer given to SetFirstCmd stays valid throughout. The list
    // must hold at least one command.
    bool Plan(PathGenerator_02Linear& gen, RobotState start, std::vector<std::shared_ptr<Command>> const& commands,
              int firstIndex = 0)
    {
        // Commands are numbered in sequence and each names the next as its successor: three
        // commands from index 7 are entered as (7, 8), (8, 9) and (9, 10).
        int index = firstIndex;
        gen.SetFirstCmd(commands[0], &start, index, index + 1);
        for (std::size_t i = 1; i < commands.size(); ++i) {
            ++index;
            gen.SetNextCmd(commands[i], index, index + 1);
        }
        gen.ComputePathStartThread();
        // Polls until the computation has ended, whether it worked or not; whether there is a path
        // is told by the flag returned afterwards. There is no time limit, so a computation that
        // hangs also hangs the test.
        while (gen.m_Computing) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return gen.m_PathAvailable;
    }

    // Samples the path cycle by cycle as the interpolator does; the pose of
    // every set-point comes from the robot's own model.
    Trace Follow(RobotState state, float overridePercent = 100.0f, double velLimit = -1.0)
    {
        return Follow(m_Gen, state, overridePercent, velLimit);
    }
    static Trace Follow(PathGenerator_02Linear& gen, RobotState state, float overridePercent, double velLimit)
    {
        Arm model = PlannerLimits::Arm();
        // The override scales the path time asked for per cycle and not the cycle itself: 4 ms at
        // 100 percent gives 4000 microseconds, at 50 percent 2000.
        auto const step = static_cast<std::int64_t>(static_cast<double>(static_cast<float>(CYCLE_MS) * overridePercent) *
                                                    1000.0 / 100.0);
        // The base is the path time already reached and the time is the one asked for next, both
        // in microseconds from the start of the path.
        std::int64_t base = 0;
        std::int64_t time = step;
        Trace trace;
        // Bounds the loop at 20000 cycles, which is 80 seconds of path at full override. A path
        // that does not end by then leaves the result at -1 and fails the checks on it.
        for (int cycle = 0; cycle < 20000; ++cycle) {
            int command = -99;
            std::int64_t consumed = 0;
            int const r = gen.GetJointPosition(base, time, CYCLE_MS, state, velLimit, state.jointSetPoints, command,
                                               consumed);
            // The base moves on by what was really used, not by the full step. If a velocity limit
            // lets only 1500 of 4000 microseconds pass, the next request runs from 1500 to 5500,
            // so no part of the path is skipped.
            base += consumed;
            time = base + step;
            JointArray joints;
            std::copy_n(state.jointSetPoints, 9, joints.begin());
            model.SetJoints(joints, false);
            // The pose goes back into the state because the next call measures its step from there
            // when a velocity limit is set. A stale pose would make the steps look longer than
            // they are.
            state.tcp = model.position;
            trace.samples.push_back({joints, state.tcp.GetTranslation(), command, consumed});
            // The sample is stored before this check, so the last entry of a finished trace is the
            // end point of the path, which many tests compare with the target.
            if (r != -1) {
                trace.result = r;
                break;
            }
        }
        return trace;
    }

    // A circular command in the base frame, points relative to the start
    // pose, which keeps its orientation.
    std::shared_ptr<Programs::CommandCircular> Arc(Vector3 const& helper, Vector3 const& end, float velocity,
                                                   float smooth = 0.0f, std::optional<double> angle = {}) const
    {
        // Both points are given relative to the start pose and stored as absolute positions. The
        // target angles are those of the start, so the tool does not turn along the arc.
        auto arc = std::make_shared<Programs::CommandCircular>();
        Vector3 const origin = m_Start.tcp.GetTranslation();
        arc->m_HelperPoint = origin + helper;
        arc->m_EndPoint = origin + end;
        arc->m_TargetABC[0] = m_Start.A;
        arc->m_TargetABC[1] = m_Start.B;
        arc->m_TargetABC[2] = m_Start.C;
        arc->m_Velocity = velocity;
        arc->m_Acceleration = 100.0f;
        arc->m_Smooth = smooth;
        // With an angle set, the end point only helps to define the circle and the arc stops after
        // that angle, counted from the start towards the helper point; a negative angle runs the
        // other way round.
        if (angle) {
            arc->m_UseAngle = true;
            arc->m_TargetAngle = *angle;
        }
        return arc;
    }

    RobotState m_Start;
    // A look-ahead of 5 is enough for the windows planned with this generator, the longest of
    // which has four commands.
    PathGenerator_02Linear m_Gen{SMOOTH_CART, SMOOTH_JOINT, 5};
    std::vector<std::string> m_Callbacks;
};

// Gives the element types in path order, so a test can state the expected structure of a window in
// one line.
std::vector<std::string> Types(PathGenerator_02Linear const& gen)
{
    std::vector<std::string> types;
    for (auto const& element : gen.GetElements()) {
        types.push_back(element->GetType());
    }
    return types;
}

} // namespace

// ---------------------------------------------------------------------------
// Window rules

namespace {

// The kind of the first command fixes the kind of the window, and the first command of the other
// kind closes it for good.
TEST_F(PlannerTest, WindowEndsAtTheFirstCommandOfTheOtherKind)
{
    RobotState start = m_Start;
    m_Gen.SetFirstCmd(Joint({10, 0, 0, 0, 90, 0}, 50, 20), &start, 0, 1);
    m_Gen.SetNextCmd(Joint({20, 0, 0, 0, 90, 0}, 50, 20), 1, 2);
    m_Gen.SetNextCmd(Linear(Moved(m_Start, {0, 50, 0}), 100, 20), 2, 3);
    // This one is a joint command again, but it must stay out: taking it in would run command 3
    // without command 2 before it. The count stays at 2.
    m_Gen.SetNextCmd(Joint({30, 0, 0, 0, 90, 0}, 50, 20), 3, 4);
    EXPECT_EQ(m_Gen.GetCommandCount(), 2);
    EXPECT_EQ(m_Gen.GetPathType(), Command::JOINT);

    // A Cartesian first command makes a Cartesian window.
    m_Gen.SetFirstCmd(Linear(Moved(m_Start, {0, 50, 0}), 100), &start, 5, 6);
    m_Gen.SetNextCmd(Joint({30, 0, 0, 0, 90, 0}, 50), 6, 7);
    EXPECT_EQ(m_Gen.GetCommandCount(), 1);
    EXPECT_EQ(m_Gen.GetPathType(), Command::CARTESIAN);
}

TEST_F(PlannerTest, WindowIsLimitedByTheLookAhead)
{
    // A generator of its own with a look-ahead of 2, since the fixture's one would take all three
    // commands.
    PathGenerator_02Linear gen(SMOOTH_CART, SMOOTH_JOINT, 2);
    Configure(gen);
    RobotState start = m_Start;
    // Capturing starts before the first command, so the empty list after two commands shows that
    // filling the window to its limit is not an error.
    LogCapture errors(Logging::ERROR);
    gen.SetFirstCmd(Linear(Moved(m_Start, {0, 50, 0}), 100, 20), &start, 0, 1);
    gen.SetNextCmd(Linear(Moved(m_Start, {0, 100, 0}), 100, 20), 1, 2);
    EXPECT_TRUE(errors.Lines().empty());
    // The command beyond the limit is dropped with a logged error and without an exception; the
    // two commands already in the window remain.
    gen.SetNextCmd(Linear(Moved(m_Start, {0, 150, 0}), 100, 20), 2, 3);
    EXPECT_EQ(gen.GetCommandCount(), 2);
    EXPECT_THAT(errors.Lines(), ElementsAre("PGLinear::Could not set Position, look-ahead is limited"));
}

TEST_F(PlannerTest, MainElementsAlternateWithBlendsThatCarryTheNextCommand)
{
    ASSERT_TRUE(Plan({Linear(Moved(m_Start, {0, 100, 0}), 200, 30), Linear(Moved(m_Start, {0, 100, 100}), 200, 30),
                      Linear(Moved(m_Start, {100, 100, 100}), 200)},
                     7));
    // A window of n commands with every corner blended has 2n - 1 elements: the moves stand at
    // even positions and the blends at odd ones. Several tests below rely on this to find their
    // elements.
    EXPECT_THAT(Types(m_Gen), ElementsAre("Line", "Spline", "Line", "Spline", "Line"));
    std::vector<int> commands;
    std::vector<int> successors;
    for (auto const& element : m_Gen.GetElements()) {
        commands.push_back(element->m_CommandIndex);
        successors.push_back(element->m_NextIndex);
    }
    // A blend carries the index of the command it leads into, so the blend from 7 to 8 already
    // counts as 8. The three moves and two blends thus read 7, 8, 8, 9, 9.
    EXPECT_THAT(commands, ElementsAre(7, 8, 8, 9, 9));
    EXPECT_THAT(successors, ElementsAre(8, 9, 9, 10, 10));
    auto const& ends = m_Gen.GetEndTimes();
    ASSERT_EQ(ends.size(), 5u);
    EXPECT_TRUE(std::is_sorted(ends.begin(), ends.end()));

    // The command index switches to the next command where its blend begins.
    Trace const trace = Follow(m_Start);
    // The last command is 9 and its successor 10, so the end of the path is reported as 10 while
    // the last sample still belongs to command 9.
    EXPECT_EQ(trace.result, 10);
    EXPECT_EQ(trace.samples.back().command, 9);
    for (std::size_t c = 0; c < trace.samples.size(); ++c) {
        // Without a velocity limit each cycle uses its full 4 ms, so the sample at position c lies
        // at path time (c + 1) * 4 ms.
        float const t = static_cast<float>((c + 1) * CYCLE_MS);
        int const expected = t < ends[0] ? 7 : (t < ends[2] ? 8 : 9);
        // Samples within 1 ms of a switch are left out, because rounding of the end times decides
        // there which side they fall on.
        if (std::fabs(t - ends[0]) > 1.0f && std::fabs(t - ends[2]) > 1.0f) {
            EXPECT_EQ(trace.samples[c].command, expected) << "at " << t << " ms";
        }
    }
}

// Without a blend distance a corner cannot be passed at speed: the window
// ends there with an exact stop. A straight continuation still passes.
TEST_F(PlannerTest, SmoothingZeroStopsAtACornerButPassesAStraightContinuation)
{
    Vector3 const corner = m_Start.tcp.GetTranslation() + Vector3{0, 100, 0};
    // The second command is left out of the path altogether: the only element is the first line,
    // and its end must lie on the corner itself.
    ASSERT_TRUE(Plan({Linear(Moved(m_Start, {0, 100, 0}), 200, 0), Linear(Moved(m_Start, {50, 100, 0}), 200)}));
    EXPECT_THAT(Types(m_Gen), ElementsAre("Line"));
    RobotState end;
    auto const& first = *m_Gen.GetElements()[0];
    first.GetPosition(first.GetDuration(), end);
    EXPECT_NEAR((end.tcp.GetTranslation() - corner).Length(), 0.0f, 1e-3f);
    // The result 1 names the command that was not planned, which is where the next window has to
    // start.
    EXPECT_EQ(Follow(m_Start).result, 1);

    ASSERT_TRUE(Plan({Linear(Moved(m_Start, {0, 100, 0}), 200, 0), Linear(Moved(m_Start, {0, 150, 0}), 200)}));
    EXPECT_THAT(Types(m_Gen), ElementsAre("Line", "Spline", "Line"));
    // The two lines still have a blend between them, but it cuts nothing and takes no time; it
    // keeps the pattern of moves and blends intact.
    EXPECT_EQ(m_Gen.GetElements()[1]->GetDuration(), 0.0f);
    // The first line reaches its programmed 200 mm/s.
    EXPECT_NEAR(m_Gen.GetElements()[0]->GetVel(), 200.0f, 1e-2f);
}

// Look-ahead speed plan: a corner whose blend allows less than the
// programmed speed slows its neighbours only near it. Each main element
// runs from the speed the blend before it ends with to the one the blend
// after it starts with (at rest at the window's ends), with a peak above
// both where its length allows; no blend runs faster than its turn allows;
// and every main element can change between its two speeds within its
// length.
TEST_F(PlannerTest, CornersAreJoinedAtJunctionSpeedsTheNeighboursCanReach)
{
    struct Case {
        char const* what;
        std::vector<std::shared_ptr<TargetCommand>> commands;
    };
    std::vector<Case> const cases{
        {"tight right angle between long lines",
         {Linear(Moved(m_Start, {0, 150, 0}), 400, 10), Linear(Moved(m_Start, {150, 150, 0}), 400)}},
        // The short line between two corners cannot reach the speed the
        // corners allow: the junctions are what it reaches.
        {"short line between two gentle corners",
         {Linear(Moved(m_Start, {0, 150, 0}), 400, 5), Linear(Moved(m_Start, {4, 165, 0}), 400, 5),
          Linear(Moved(m_Start, {20, 300, 0}), 400)}},
        {"three corners at different speeds",
         {Linear(Moved(m_Start, {0, 100, 0}), 300, 30), Linear(Moved(m_Start, {100, 100, 0}), 100, 30),
          Linear(Moved(m_Start, {100, 0, 0}), 400, 30), Linear(Moved(m_Start, {0, 0, 50}), 200)}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Plan(c.commands));
        auto const& elements = m_Gen.GetElements();
        // This has to hold before the loops below, which cast elements at odd positions to blends
        // without a check and match the element at position k with command k / 2.
        ASSERT_EQ(elements.size(), 2 * c.commands.size() - 1) << "every corner blended";
        // Guards against a plan that satisfies every bound by running whole lines at corner speed:
        // at least one move must clearly speed up away from its corner.
        bool slowedNearACorner = false;
        for (std::size_t k = 0; k < elements.size(); k += 2) {
            auto const* main = dynamic_cast<Programs::PathElementMainBase const*>(elements[k].get());
            ASSERT_NE(main, nullptr);
            double const start = main->GetStartSpeed();
            double const end = main->GetEndSpeed();
            double const peak = main->GetVel();
            // The first move has no blend before it and starts at rest, so its expected start
            // speed is 0; the last move is treated the same way at its end.
            double const before =
                k > 0 ? static_cast<double>(static_cast<Programs::PathElementSplineBase const&>(*elements[k - 1]).m_VelEnd)
                      : 0.0;
            double const after = k + 1 < elements.size()
                ? static_cast<double>(static_cast<Programs::PathElementSplineBase const&>(*elements[k + 1]).m_VelStart)
                : 0.0;
            // The tolerance is a thousandth of the speed, but never tighter than for 1 mm/s, so
            // that an expected speed of 0 does not demand exact equality.
            EXPECT_NEAR(start, before, 1e-3 * std::max(1.0, before)) << "element " << k;
            EXPECT_NEAR(end, after, 1e-3 * std::max(1.0, after)) << "element " << k;
            EXPECT_LE(peak, c.commands[k / 2]->m_Vel * (1.0 + 1e-5));
            EXPECT_GE(peak, std::max(start, end) * (1.0 - 1e-5));
            auto const& progress = main->GetProgressProfile();
            double const length = main->GetPathLength();
            // Speeds are divided by the length because the progress profile runs from 0 to 1 along
            // the element: 50 mm/s on 100 mm is 0.5 per second. The distance returned is then a
            // share of the element, and a value above 1 would mean that it is too short for the
            // change.
            EXPECT_LE(Programs::PathBasicCurve::ChangeDistance(start / length, end / length, progress.m_Acc,
                                                               progress.m_AccInc),
                      1.0 + 1e-6)
                << "element " << k << " cannot change between its junction speeds";
            // The peak must be more than 20 percent above both end speeds. The second condition
            // asks for a corner on at least one side, since a move from rest to rest would pass
            // without showing anything.
            slowedNearACorner = slowedNearACorner || (peak > 1.2 * std::max(start, end) && (k > 0 || end > 0.0));
        }
        for (std::size_t k = 1; k < elements.size(); k += 2) {
            auto const& blend = static_cast<Programs::PathElementSplineBase const&>(*elements[k]);
            // Both speeds must be above zero, since a blend with a stop at either end would be no
            // better than an exact stop at the corner.
            EXPECT_GT(std::min(blend.m_VelStart, blend.m_VelEnd), 0.0f) << "blend " << k;
            EXPECT_LE(std::max(blend.m_VelStart, blend.m_VelEnd), blend.GetSpeedLimit() * (1.0f + 1e-5f))
                << "blend " << k;
        }
        EXPECT_TRUE(slowedNearACorner) << "no element runs faster between its corners than at them";
        EXPECT_EQ(Follow(m_Start).result, static_cast<int>(c.commands.size()));
    }
}

// A corner is cut alike on both of its lines, by at most what the shorter
// one leaves: a third of a line blended at both ends, half of one whose
// other end is at rest. A cut taken in full on the long line only gave a
// lopsided, slow blend (beside a 60 mm line: 20 mm on it, 50 mm on its
// neighbour), which the planner then dropped for an exact stop.
TEST_F(PlannerTest, CornerBesideAShortLineIsCutAlikeOnBothLines)
{
    struct Case {
        char const* what;
        std::vector<std::shared_ptr<TargetCommand>> commands;
        // The cut is the smaller of the smoothing distance and what the lines leave: min(50, 60 /
        // 2) = 30 for a 60 mm line with one end at rest, min(50, 60 / 3) = 20 for one blended at
        // both ends, and min(10, 150 / 2) = 10 where the lines are long enough.
        std::vector<float> cuts; // mm, per corner
    };
    std::vector<Case> const cases{
        {"short line from rest, then a long one",
         {Linear(Moved(m_Start, {0, 0, 60}), 250, 50), Linear(Moved(m_Start, {0, 150, 60}), 250)},
         {30.0f}},
        {"long line, then a short one to rest",
         {Linear(Moved(m_Start, {0, 150, 0}), 250, 50), Linear(Moved(m_Start, {0, 150, 60}), 250)},
         {30.0f}},
        {"short line between two corners",
         {Linear(Moved(m_Start, {0, 150, 0}), 250, 50), Linear(Moved(m_Start, {0, 150, 60}), 250, 50),
          Linear(Moved(m_Start, {0, 0, 60}), 250)},
         {20.0f, 20.0f}},
        {"cut smaller than both lines leave",
         {Linear(Moved(m_Start, {0, 150, 0}), 250, 10), Linear(Moved(m_Start, {150, 150, 0}), 250)},
         {10.0f}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Plan(c.commands));
        auto const& elements = m_Gen.GetElements();
        ASSERT_EQ(elements.size(), 2 * c.commands.size() - 1) << "every corner blended";
        for (std::size_t k = 0; k < c.cuts.size(); ++k) {
            // Corner k is the target of command k, and the blend round it is element 2k + 1,
            // between the moves 2k and 2k + 2.
            Vector3 const corner = c.commands[k]->m_Target.tcp.GetTranslation();
            RobotState start;
            RobotState end;
            ASSERT_TRUE(elements[2 * k + 1]->PoseAtFraction(0.0, start));
            ASSERT_TRUE(elements[2 * k + 1]->PoseAtFraction(1.0, end));
            // The distance from the corner to either end of the blend is the cut on that line, so
            // comparing both with one number checks that the corner is cut alike on both sides.
            EXPECT_NEAR((start.tcp.GetTranslation() - corner).Length(), c.cuts[k], 0.01f) << "corner " << k;
            EXPECT_NEAR((end.tcp.GetTranslation() - corner).Length(), c.cuts[k], 0.01f) << "corner " << k;
        }
        EXPECT_EQ(Follow(m_Start).result, static_cast<int>(c.commands.size()));
    }
}

// A negative smoothing (from a caller that does not check it) cuts nothing:
// the path runs forward only, a straight continuation as well as a corner.
TEST_F(PlannerTest, NegativeSmoothingNeverRunsThePathBackwards)
{
    struct Case {
        char const* name;
        std::vector<std::shared_ptr<TargetCommand>> commands;
        std::vector<std::string> types;
    };
    std::vector<Case> const cases = {
        {"straight lines",
         {Linear(Moved(m_Start, {0, 100, 0}), 200, -100), Linear(Moved(m_Start, {0, 200, 0}), 200)},
         {"Line", "Spline", "Line"}},
        {"lines round a corner",
         {Linear(Moved(m_Start, {0, 100, 0}), 200, -100), Linear(Moved(m_Start, {100, 100, 0}), 200)},
         {"Line"}},
        {"straight joint moves",
         {Joint({20, 0, 0, 0, 90, 0}, 50, -100), Joint({40, 0, 0, 0, 90, 0}, 50)},
         {"Joint", "Spline", "Joint"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Plan(c.commands));
        EXPECT_EQ(Types(m_Gen), c.types);
        Trace const trace = Follow(m_Start);
        bool const joint = c.commands[0]->m_Type == Command::JOINT;
        // How far along the first move each set-point is.
        Vector3 const from = m_Start.tcp.GetTranslation();
        // Progress is the first joint in degrees for joint moves and the offset along y in
        // millimetres for lines. The y axis is enough in the corner case too, as the path there
        // ends at the corner before the turn.
        auto const along = [&](Sample const& s) {
            return joint ? static_cast<double>(s.joints[0]) : static_cast<double>((s.tcp - from).y);
        };
        double previous = 0.0;
        for (std::size_t k = 0; k < trace.samples.size(); ++k) {
            // A cycle may fall back by a thousandth at most, which allows for rounding but not for
            // a path that runs backwards at a junction.
            ASSERT_GE(along(trace.samples[k]), previous - 1e-3) << "cycle " << k;
            previous = along(trace.samples[k]);
        }
        // The number of moves follows from the number of elements: three elements give 4 / 2 = 2
        // and a single one 2 / 2 = 1. Commands count from 0, so this is also the index of the next
        // one.
        EXPECT_EQ(trace.result, static_cast<int>(c.types.size() + 1) / 2);
    }
}

// ---------------------------------------------------------------------------
// Set-points

TEST_F(PlannerTest, SingleJointMoveEndsOnItsTargetWithinTheJointVelocity)
{
    JointArray const target{30, 20, -10, 40, 60, -30, 0, 0, 0};
    // The path is planned again for both overrides. The override changes only the sampling, so the
    // end point must be the same while the steps are halved.
    for (float const overridePercent : {100.0f, 50.0f}) {
        ASSERT_TRUE(Plan({Joint(target, 50)}, 3));
        EXPECT_THAT(Types(m_Gen), ElementsAre("Joint"));
        Trace const trace = Follow(m_Start, overridePercent);
        EXPECT_EQ(trace.result, 4);
        EXPECT_EQ(trace.samples.back().command, 3);
        for (int j = 0; j < 9; ++j) {
            EXPECT_NEAR(trace.samples.back().joints[j], target[j], 1e-3f) << "joint " << j + 1;
        }
        // The largest joint step per cycle at 50 percent speed: JOINT_VEL * 0.5 * 0.004 s, or
        // JOINT_VEL * 0.002 degrees at full override and half of that at 50 percent. The small
        // addend covers rounding.
        float const bound = JOINT_VEL * 0.5f * CYCLE_MS / 1000.0f * overridePercent / 100.0f + 1e-4f;
        std::array<float, 9> previous;
        // Starting from the joints of the start state makes the first cycle subject to the bound
        // as well.
        std::copy_n(m_Start.jointSetPoints, 9, previous.begin());
        for (auto const& s : trace.samples) {
            for (int j = 0; j < 9; ++j) {
                ASSERT_LE(std::fabs(s.joints[j] - previous[j]), bound) << "joint " << j + 1;
                ASSERT_TRUE(std::isfinite(s.joints[j]));
            }
            previous = s.joints;
        }
    }
}

// No joint outruns its share of the joint velocity, in the blends neither.
// (At 80 % these corners, cut by under 7 degrees, would take more than the
// jerk limits and are passed with exact stops.)
TEST_F(PlannerTest, BlendedJointMovesStayWithinTheJointVelocity)
{
    JointArray const last{50, 20, -5, 10, 80, 0, 0, 0, 0};
    ASSERT_TRUE(
        Plan({Joint({20, 0, 0, 0, 90, 0}, 40, 100), Joint({40, 15, -10, 0, 90, 0}, 40, 100), Joint(last, 40)}));
    EXPECT_THAT(Types(m_Gen), ElementsAre("Joint", "Spline", "Joint", "Spline", "Joint"));
    Trace const trace = Follow(m_Start);
    // At 40 percent a joint may move JOINT_VEL * 0.0016 degrees per cycle; one percent is added as
    // a margin. The bound applies to every cycle, whether it falls on a move or on a blend.
    float const bound = JOINT_VEL * 0.4f * CYCLE_MS / 1000.0f * 1.01f;
    std::array<float, 9> previous;
    std::copy_n(m_Start.jointSetPoints, 9, previous.begin());
    for (std::size_t c = 0; c < trace.samples.size(); ++c) {
        for (int j = 0; j < 9; ++j) {
            ASSERT_LE(std::fabs(trace.samples[c].joints[j] - previous[j]), bound) << "joint " << j + 1 << " cycle " << c;
        }
        previous = trace.samples[c].joints;
    }
    // After the loop the previous joints are those of the last sample, so this compares the end of
    // the path with the last target.
    for (int j = 0; j < 9; ++j) {
        EXPECT_NEAR(previous[j], last[j], 1e-3f);
    }
}

TEST_F(PlannerTest, BlendedCornerMissesTheProgrammedPointWithinTheSmoothingDistance)
{
    Vector3 const corner = m_Start.tcp.GetTranslation() + Vector3{0, 150, 0};
    RobotState const last = Moved(m_Start, {100, 150, 0});
    // 50 % of the Cartesian smoothing distance: the corner is cut by 50 mm.
    ASSERT_TRUE(Plan({Linear(Moved(m_Start, {0, 150, 0}), 200, 50), Linear(last, 200)}));
    Trace const trace = Follow(m_Start);

    float const miss = trace.MinDistanceTo(corner);
    // A miss of more than 1 mm shows that the corner was really rounded; with an exact stop a
    // sample would lie almost on it.
    EXPECT_GT(miss, 1.0f);
    EXPECT_LE(miss, 50.0f);
    // Continuous: no step is longer than the programmed velocity allows.
    EXPECT_LE(trace.MaxTcpStep(m_Start.tcp.GetTranslation()), 200.0f * CYCLE_MS / 1000.0f * 1.02f);
    EXPECT_NEAR((trace.samples.back().tcp - last.tcp.GetTranslation()).Length(), 0.0f, 1e-3f);
}

TEST_F(PlannerTest, VelocityLimitShortensTheStepsOfTheTool)
{
    RobotState const target = Moved(m_Start, {0, 150, 0});
    ASSERT_TRUE(Plan({Linear(target, 400)}));
    LogCapture warnings(Logging::WARN);
    // The limit of 50 mm/s lies well below the programmed 400, so a cycle may move the tool by 0.2
    // mm where the path alone would allow 1.6 mm.
    Trace const limited = Follow(m_Start, 100.0f, 50.0);
    EXPECT_LE(limited.MaxTcpStep(m_Start.tcp.GetTranslation()), 50.0f * CYCLE_MS / 1000.0f + 1e-3f);
    EXPECT_TRUE(warnings.Lines().empty());
    EXPECT_NEAR((limited.samples.back().tcp - target.tcp.GetTranslation()).Length(), 0.0f, 1e-3f);
    bool shortened = false;
    for (auto const& s : limited.samples) {
        // A shortened cycle reports less than its 4000 microseconds as used, and no cycle may
        // report more. At least one must be shorter, or the limit would not have acted at all.
        EXPECT_LE(s.consumedUs, CYCLE_MS * 1000);
        shortened = shortened || s.consumedUs < CYCLE_MS * 1000;
    }
    EXPECT_TRUE(shortened);

    // Without a limit the same path takes its full steps.
    Trace const free = Follow(m_Start);
    // The limited run covers the same path in smaller steps and therefore needs more cycles.
    EXPECT_LT(free.samples.size(), limited.samples.size());
}

TEST_F(PlannerTest, VelocityLimitGivesUpAfterTenShortenings)
{
    ASSERT_TRUE(Plan({Linear(Moved(m_Start, {0, 150, 0}), 400)}));
    // The reference pose lies far off the path: no shortened step can fit.
    RobotState current = Moved(m_Start, {0, 0, -100});
    float joints[9] = {};
    int command = -1;
    std::int64_t consumed = 0;
    LogCapture warnings(Logging::WARN);
    // At 10 mm/s a step may be 0.04 mm, but the reference pose is about 100 mm away, so shortening
    // the time cannot help. The call still returns -1, as the path is not finished, and logs a
    // single warning instead of failing.
    EXPECT_EQ(m_Gen.GetJointPosition(0, 4000, CYCLE_MS, current, 10.0, joints, command, consumed), -1);
    EXPECT_THAT(warnings.Lines(),
                ElementsAre(StartsWith("PathGen could not find position, recursion exceeded: VelMax = 10.000000")));
    // The time used reflects the shortened step, so the rest of the cycle's path time is not lost
    // to the caller.
    EXPECT_LT(consumed, 4000);
}

TEST_F(PlannerTest, SamplingAtTheSameTimeOrBeyondTheEnd)
{
    JointArray const target{10, 0, 0, 0, 90, 0, 0, 0, 0};
    ASSERT_TRUE(Plan({Joint(target, 100)}, 4));
    float joints[9] = {};
    int command = -1;
    std::int64_t consumed = 99;
    // Base and time are equal, so no path time passes: the preset 99 must become 0, while the
    // command index is still reported.
    EXPECT_EQ(m_Gen.GetJointPosition(0, 0, CYCLE_MS, m_Start, -1.0, joints, command, consumed), -1);
    EXPECT_EQ(consumed, 0);
    EXPECT_EQ(command, 4);

    // End times are kept in milliseconds, so the factor 1000 turns the last one into the
    // microseconds that the sampling call takes.
    std::int64_t const end = static_cast<std::int64_t>(m_Gen.GetEndTimes().back() * 1000.0f);
    // The request reaches 600 ms past the end, and the path answers with its end point and the
    // index of the next command.
    EXPECT_EQ(m_Gen.GetJointPosition(1000, end + 600000, CYCLE_MS, m_Start, 5.0, joints, command, consumed), 5);
    // The time used is the whole request and is not cut off at the end of the path: end + 600000 -
    // 1000 = end + 599000.
    EXPECT_EQ(consumed, end + 599000);
    EXPECT_EQ(command, 4);
    EXPECT_NEAR(joints[0], 10.0f, 1e-4f);
}

TEST_F(PlannerTest, TransformPositionCompletesAStateBothWays)
{
    RobotState state;
    std::array<float, 9> const joints{10, 20, -30, 40, 50, 60, 0, 0, 0};
    std::copy(joints.begin(), joints.end(), state.jointSetPoints);
    // In the joint direction the joints are the input, and the pose and its angles are filled in
    // from them.
    m_Gen.TransformPosition(Command::JOINT, state);
    RobotState const expected = StateAt({10, 20, -30, 40, 50, 60});
    EXPECT_TRUE(state.tcp.Equals(expected.tcp, 1e-3f));
    EXPECT_NEAR(state.A, expected.A, 1e-3f);

    // Clearing the joints makes sure that the values compared below were solved from the pose and
    // are not left over from the first half.
    std::fill_n(state.jointSetPoints, 6, 0.0f);
    // An arm like this can usually reach one pose with several sets of joints. Starting the
    // kinematic one degree away from the expected joints in each axis makes it settle on that
    // solution.
    m_Gen.m_Kinematic->SetJoints({9, 19, -29, 39, 49, 59}, false);
    m_Gen.TransformPosition(Command::CARTESIAN, state);
    for (int j = 0; j < 6; ++j) {
        EXPECT_NEAR(state.jointSetPoints[j], joints[j], 0.01f);
    }
}

TEST_F(PlannerTest, ArcEndsOnItsEndPointOrAfterItsAngle)
{
    struct Row {
        char const* name;
        std::optional<double> angle;
        Vector3 expected;
    };
    // The circle through the start, start + (50, 50, 0) and start + (0, 100, 0).
    std::vector<Row> const rows{
        {"three points", {}, {0, 100, 0}},
        {"by angle 90", 90.0, {50, 50, 0}},
        {"by angle -90", -90.0, {-50, 50, 0}},
    };
    // All rows share a circle with its centre at (0, 50, 0) and a radius of 50 mm. A quarter turn
    // from the start towards the helper point ends at (50, 50, 0), and the opposite quarter at
    // (-50, 50, 0).
    for (auto const& row : rows) {
        ASSERT_TRUE(Plan(m_Gen, m_Start, {Arc({50, 50, 0}, {0, 100, 0}, 150, 0, row.angle)})) << row.name;
        EXPECT_THAT(Types(m_Gen), ElementsAre("Circular"));
        Trace const trace = Follow(m_Start);
        Vector3 const end = m_Start.tcp.GetTranslation() + row.expected;
        EXPECT_NEAR((trace.samples.back().tcp - end).Length(), 0.0f, 1e-3f) << row.name;
        // At 150 mm/s a cycle covers 0.6 mm, and with one percent of margin the bound is 0.606 mm.
        EXPECT_LE(trace.MaxTcpStep(m_Start.tcp.GetTranslation()), 150.0f * CYCLE_MS / 1000.0f * 1.01f) << row.name;
        // The arc runs at its radius around the centre all the way.
        Vector3 const centre = m_Start.tcp.GetTranslation() + Vector3{0, 50, 0};
        // An end point alone would also be reached by a wrong curve, so each sample must keep its
        // distance of 50 mm from the centre.
        for (auto const& s : trace.samples) {
            ASSERT_NEAR((s.tcp - centre).Length(), 50.0f, 0.01f) << row.name;
        }
    }
}

TEST_F(PlannerTest, BlendNextToAnArcFollowsTheTangentsOfBothElements)
{
    // A line along +y, then an arc that leaves the corner along +x.
    ASSERT_TRUE(Plan(m_Gen, m_Start,
                     {Linear(Moved(m_Start, {0, 100, 0}), 150, 30), Arc({50, 150, 0}, {0, 200, 0}, 150)}));
    // The arc starts at (0, 100, 0) with its centre at (0, 150, 0), so it leaves along x while the
    // line arrives along y: the blend has to turn by a right angle.
    ASSERT_THAT(Types(m_Gen), ElementsAre("Line", "Spline", "Circular"));
    auto const& elements = m_Gen.GetElements();
    PathElement const& blend = *elements[1];
    float const duration = blend.GetDuration();
    ASSERT_GT(duration, 0.0f);
    RobotState a;
    RobotState b;
    blend.GetPosition(0.0f, a);
    // A second point shortly after the start, at half a percent of the duration, gives a chord
    // that stands in for the tangent there.
    blend.GetPosition(0.005f * duration, b);
    auto const direction = (b.tcp.GetTranslation() - a.tcp.GetTranslation()).Normalized();
    // The direction is an optional that may hold no value, and reading it then would be undefined,
    // so this check has to stop the test first.
    ASSERT_TRUE(direction.has_value());
    // A dot product of 0.9995 allows about 1.8 degrees between the two unit vectors.
    EXPECT_GT(Vector3::Dot(*direction, elements[0]->m_DirEnd), 0.9995f);
    // The last table step of a blend barely moves; look at the one before.
    blend.GetPosition(duration - 10.0f, a);
    blend.GetPosition(duration - 5.0f, b);
    auto const arrival = (b.tcp.GetTranslation() - a.tcp.GetTranslation()).Normalized();
    ASSERT_TRUE(arrival.has_value());
    EXPECT_GT(Vector3::Dot(*arrival, elements[2]->m_DirStart), 0.9995f);

    Trace const trace = Follow(m_Start);
    EXPECT_LE(trace.MaxTcpStep(m_Start.tcp.GetTranslation()), 150.0f * CYCLE_MS / 1000.0f * 1.02f);
    EXPECT_NEAR((trace.samples.back().tcp - (m_Start.tcp.GetTranslation() + Vector3{0, 200, 0})).Length(), 0.0f,
                1e-3f);
}

// ---------------------------------------------------------------------------
// Errors

TEST_F(PlannerTest, MissingOrZeroVelocityOrABadCircleIsAPathGenerationError)
{
    float const nan = std::numeric_limits<float>::quiet_NaN();
    // A valid move placed in front of some bad ones, so that errors are also found in a command
    // that is not the first of its window.
    auto const lead = Linear(Moved(m_Start, {0, 20, 0}), 100, 20);
    struct Row {
        char const* name;
        std::vector<std::shared_ptr<Command>> window;
        char const* text;
    };
    std::vector<Row> const rows{
        {"joint velPercent 0", {Joint({10, 0, 0, 0, 90, 0}, 0)}, "invalid velocity"},
        {"linear vel 0", {lead, Linear(Moved(m_Start, {0, 50, 0}), 0)}, "invalid velocity"},
        {"linear vel NaN", {lead, Linear(Moved(m_Start, {0, 50, 0}), nan)}, "invalid velocity"},
        {"linear vel negative", {Linear(Moved(m_Start, {0, 50, 0}), -10)}, "invalid velocity"},
        {"circle points in line",
         {lead, Arc({0, 40, 0}, {0, 60, 0}, 100)},
         "CommandCircular: Invalid definition of circle, points are in line"},
    };
    for (auto const& row : rows) {
        // The generator and the list are shared by all rows, so callbacks from the row before
        // would spoil the count below.
        m_Callbacks.clear();
        EXPECT_FALSE(Plan(m_Gen, m_Start, row.window)) << row.name;
        EXPECT_TRUE(m_Gen.m_PathError) << row.name;
        EXPECT_THAT(m_Gen.GetErrorText(), HasSubstr(row.text)) << row.name;
        // One failed computation reports exactly once, even where the window holds more than one
        // command.
        ASSERT_EQ(m_Callbacks.size(), 1u) << row.name;
        EXPECT_EQ(m_Callbacks[0], "PathGen ERROR: " + m_Gen.GetErrorText());
        float joints[9] = {};
        int command = 0;
        std::int64_t consumed = 0;
        // After a failure there is nothing to sample. The call has to throw instead of going on
        // with a path planned earlier.
        EXPECT_THROW(m_Gen.GetJointPosition(0, 4000, CYCLE_MS, m_Start, -1.0, joints, command, consumed),
                     std::runtime_error);
    }
}

TEST_F(PlannerTest, UnknownUserFrameOfALinearCommandFailsThePath)
{
    auto const linear = std::make_shared<Programs::CommandLinear>(
        nullptr, nullptr, Vector3{400, 100, 500}, Vector3{0, 180, 0}, std::array<float, 3>{}, "nowhere");
    // A valid speed is set so that the missing frame is what makes the path fail. The command is
    // built and entered without complaint; the error appears when the window is computed.
    linear->m_Velocity = 100.0f;
    EXPECT_FALSE(Plan(m_Gen, m_Start, {linear}));
    EXPECT_TRUE(m_Gen.m_PathError);
    EXPECT_THAT(m_Gen.GetErrorText(), HasSubstr("\"nowhere\" was not found"));
    ASSERT_EQ(m_Callbacks.size(), 1u);
    EXPECT_THAT(m_Callbacks[0], StartsWith("PathGen ERROR: User-defined reference frame "));
}

TEST_F(PlannerTest, UnreachablePathIsRefusedBeforeMotion)
{
    LogCapture errors(Logging::ERROR);
    // The first target can be reached and the second, 900 mm away, cannot. The whole window is
    // refused, so the robot does not set off towards a point it cannot get to.
    EXPECT_FALSE(Plan({Linear(Moved(m_Start, {30, 0, 0}), 300, 50), Linear(Moved(m_Start, {900, 30, 0}), 300)}));
    // The text counts commands from 1, while the indices given to the generator start at 0:
    // command 2 is the one with index 1.
    std::string const text = "PGLinear exception: 'Out of reach' on the path to command 2, refused before motion";
    EXPECT_EQ(m_Gen.GetErrorText(), text);
    EXPECT_THAT(errors.Lines(), ElementsAre("Exception during path generation: " + text));
    // Nothing to sample: no set-point is written.
    RobotState state = m_Start;
    int command = 0;
    std::int64_t consumed = 0;
    EXPECT_THROW(m_Gen.GetJointPosition(0, 4000, CYCLE_MS, state, -1.0, state.jointSetPoints, command, consumed),
                 std::runtime_error);
    // The state's own joints were passed as the output, so they would show a value written before
    // the exception.
    EXPECT_TRUE(std::equal(state.jointSetPoints, state.jointSetPoints + 9, m_Start.jointSetPoints));
}

TEST_F(PlannerTest, NonFiniteJointsAreRefusedWhenPlanning)
{
    PathGenerator_02Linear gen(SMOOTH_CART, SMOOTH_JOINT, 3);
    Configure(gen);
    // Replaces the arm that Configure installed; a new NanArm is poisoned from the start, so its
    // solutions are already bad while the path is planned.
    gen.m_Kinematic = std::make_unique<NanArm>();
    // With the limit checks off, the refusal comes from the check for finite numbers, as the
    // expected text shows.
    gen.m_Kinematic->skipLimitChecks = true;
    EXPECT_FALSE(Plan(gen, m_Start, {Linear(Moved(m_Start, {0, 30, 0}), 100)}));
    EXPECT_EQ(gen.GetErrorText(),
              "PGLinear exception: 'NAN value in joint position' on the path to command 1, refused before motion");
}

TEST_F(PlannerTest, NonFiniteSetPointsAreNeverWritten)
{
    PathGenerator_02Linear gen(SMOOTH_CART, SMOOTH_JOINT, 3);
    Configure(gen);
    auto arm = std::make_unique<NanArm>();
    // The reference is taken before the pointer is moved into the generator. Moving hands over
    // ownership but leaves the object where it is, so the reference stays valid as long as the
    // generator keeps that arm.
    NanArm& nan = *arm;
    nan.poisoned = false;
    gen.m_Kinematic = std::move(arm);
    gen.m_Kinematic->skipLimitChecks = true;
    ASSERT_TRUE(Plan(gen, m_Start, {Linear(Moved(m_Start, {0, 30, 0}), 100)}));
    // A kinematic that fails only while the path runs: the clone the path
    // is sampled with.
    auto* const sampling = dynamic_cast<NanArm*>(gen.SamplingKinematic());
    // A null pointer would mean that the clone lost its type; the override of clone keeps it a
    // NanArm.
    ASSERT_NE(sampling, nullptr);
    // Sampling must use a different object from the generator's own arm, so that work on one does
    // not disturb the other.
    ASSERT_NE(sampling, &nan);
    // The path was planned with good solutions; from here on just the sampling arm gives NaN, so
    // the error has to be caught while the path runs.
    sampling->poisoned = true;
    // Nine different values make even a partial write visible. All of them must still be there
    // after the exception.
    float joints[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    int command = 0;
    std::int64_t consumed = 0;
    try {
        gen.GetJointPosition(0, 4000, CYCLE_MS, m_Start, -1.0, joints, command, consumed);
        ADD_FAILURE() << "a NaN set-point was accepted";
    } catch (std::runtime_error const& e) {
        // Joints are counted from 1 in the text, so the poisoned element 0 appears as set-point 1.
        EXPECT_STREQ(e.what(), "PGLinear exception: 'joint set-point 1 is not a finite number'");
    }
    EXPECT_THAT(joints, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9));
}

TEST_F(PlannerTest, ElementsOfEarlierPathsAreReleasedByTheComputationNotByWindowStarts)
{
    ASSERT_TRUE(Plan({Linear(Moved(m_Start, {0, 30, 0}), 100)}));
    // A weak pointer watches the element without keeping it alive; a shared one would make the
    // check below true whatever the generator does.
    std::weak_ptr<Programs::PathElement> const old = m_Gen.GetElements().front();
    // Window starts run on the interpreter's thread: they only hand the
    // elements on.
    RobotState start = m_Start;
    m_Gen.SetFirstCmd(Linear(Moved(m_Start, {0, 40, 0}), 100), &start, 0, 1);
    // A second start follows directly, since elements put aside by the first start have to survive
    // the next one too.
    m_Gen.SetFirstCmd(Linear(Moved(m_Start, {0, 50, 0}), 100), &start, 0, 1);
    EXPECT_FALSE(old.expired());
    ASSERT_TRUE(Plan({Linear(Moved(m_Start, {0, 60, 0}), 100)}));
    // Released, or built anew in its place as the new path's line.
    auto const kept = old.lock();
    // Both outcomes are allowed. If the memory was reused, the watched object lives on, but then
    // it has to be the first element of the new path.
    EXPECT_TRUE(kept == nullptr || kept == m_Gen.GetElements().front());
}

// A computation builds its lines and blends in the memory of an earlier
// path's ones, but never in one still held elsewhere (a reader of the old
// path), and the path is the same as one built from fresh elements.
TEST_F(PlannerTest, ElementsOfEarlierPathsAreReusedOnlyWhenNobodyHoldsThem)
{
    std::vector<std::shared_ptr<TargetCommand>> const window{Linear(Moved(m_Start, {0, 100, 0}), 200, 30),
                                                             Linear(Moved(m_Start, {0, 100, 100}), 200, 30),
                                                             Linear(Moved(m_Start, {100, 100, 100}), 200)};
    // A generator without any earlier path has nothing to reuse and so provides the reference.
    PathGenerator_02Linear fresh(SMOOTH_CART, SMOOTH_JOINT, 5);
    Configure(fresh);
    ASSERT_TRUE(Plan(fresh, m_Start, {window.begin(), window.end()}));
    Trace const expected = Follow(fresh, m_Start, 100.0f, -1.0);
    // Compares end times, joints and command indices for exact equality, without tolerance, as
    // reuse must not change even the last bit. A failed ASSERT in here leaves only the lambda, and
    // the test goes on.
    auto const same = [&](char const* what) {
        EXPECT_EQ(m_Gen.GetEndTimes(), fresh.GetEndTimes()) << what;
        Trace const trace = Follow(m_Start);
        ASSERT_EQ(trace.samples.size(), expected.samples.size()) << what;
        for (std::size_t c = 0; c < trace.samples.size(); ++c) {
            ASSERT_EQ(trace.samples[c].joints, expected.samples[c].joints) << what << " cycle " << c;
            ASSERT_EQ(trace.samples[c].command, expected.samples[c].command) << what << " cycle " << c;
        }
    };

    ASSERT_TRUE(Plan(window));
    ASSERT_THAT(Types(m_Gen), ElementsAre("Line", "Spline", "Line", "Spline", "Line"));
    // Copying the vector makes this test a second owner of each element, which is what must keep
    // the planner from building in them.
    std::vector<std::shared_ptr<Programs::PathElement>> const held = m_Gen.GetElements();
    std::vector<std::string> heldText;
    for (auto const& element : held) {
        heldText.push_back(element->ToString() + " " + std::to_string(element->GetDuration()));
    }
    ASSERT_TRUE(Plan(window));
    same("beside held elements");
    for (std::size_t k = 0; k < held.size(); ++k) {
        for (auto const& element : m_Gen.GetElements()) {
            EXPECT_NE(element.get(), held[k].get()) << "element " << k << " was rebuilt while held";
        }
        // The text and duration were noted before the new plan, so a change inside a held element
        // is found even if its address does not appear in the new path.
        EXPECT_EQ(held[k]->ToString() + " " + std::to_string(held[k]->GetDuration()), heldText[k]) << k;
    }

    // Plain pointers are kept on purpose: shared ones would count as holders and prevent the very
    // reuse that is checked next.
    std::vector<Programs::PathElement const*> previous;
    for (auto const& element : m_Gen.GetElements()) {
        previous.push_back(element.get());
    }
    ASSERT_TRUE(Plan(window));
    same("rebuilt in place");
    // Each element must lie in memory of the path before, but not necessarily at the same
    // position, so the whole list is searched.
    for (auto const& element : m_Gen.GetElements()) {
        EXPECT_NE(std::find(previous.begin(), previous.end(), element.get()), previous.end());
    }
}

// ---------------------------------------------------------------------------
// Planning ahead

// The window after an exact stop is planned while the path before it is
// sampled, into a place of its own: the sampled path runs on as planned. At
// the stop the window is taken only from the joints it was planned from,
// with the limits it was planned with, and in the generation it belongs to.
TEST_F(PlannerTest, WindowPlannedAheadIsTakenOnlyWhereAndAsItWasPlanned)
{
    RobotState const p1 = Moved(m_Start, {0, 80, 0});
    RobotState const p2 = Moved(m_Start, {60, 80, -40});
    enum class Then { MovedJoints, NewLimits, NewGeneration, Take };
    // Each round plans both windows afresh, because a refused or taken window cannot serve the
    // next case. Exactly one of the four may be accepted.
    for (Then const then : {Then::MovedJoints, Then::NewLimits, Then::NewGeneration, Then::Take}) {
        SCOPED_TRACE(static_cast<int>(then));
        ASSERT_TRUE(Plan({Linear(p1, 200)}));
        // The first window ends after command 0, so the command to plan ahead is 1.
        ASSERT_EQ(m_Gen.NextWindowCommand(), 1);
        auto const next = Linear(p2, 150);
        // No start state is passed here, unlike for a first command: the window is planned from
        // where the path before it ends.
        ASSERT_TRUE(m_Gen.SetNextWindowFirstCmd(next, 1, 2));
        m_Gen.ComputePathStartThread();
        while (m_Gen.m_Computing) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(m_Gen.m_NextWindowReady);
        // The path being sampled must stay available while the next one is ready beside it.
        ASSERT_TRUE(m_Gen.m_PathAvailable);

        Trace const first = Follow(m_Start);
        ASSERT_EQ(first.result, 1);
        EXPECT_EQ(first.samples.front().command, 0);
        EXPECT_NEAR((first.samples.back().tcp - p1.tcp.GetTranslation()).Length(), 0.0f, 1e-3f);

        RobotState stop = p1;
        std::copy(first.samples.back().joints.begin(), first.samples.back().joints.end(), stop.jointSetPoints);
        switch (then) {
        case Then::MovedJoints:
            // A hundredth of a degree on one joint is enough to refuse the window, since its first
            // set-point would no longer continue from where the robot stands.
            stop.jointSetPoints[0] += 0.01f;
            break;
        case Then::NewLimits:
            // The values are the same as those Configure applied, yet setting limits at all
            // already makes the window planned earlier unusable.
            PlannerLimits().ApplyTo(m_Gen);
            break;
        case Then::NewGeneration:
            m_Gen.SetPathUnavailable();
            break;
        case Then::Take:
            break;
        }
        bool const taken = m_Gen.TakeNextWindow(1, next.get(), stop.jointSetPoints);
        // Acceptance must match the case exactly: refusing a window that still fits would be as
        // wrong as taking one that does not.
        ASSERT_EQ(taken, then == Then::Take);
        if (!taken) {
            continue;
        }
        ASSERT_TRUE(m_Gen.m_PathAvailable);
        Trace const second = Follow(stop);
        EXPECT_EQ(second.result, 2);
        EXPECT_EQ(second.samples.front().command, 1);
        EXPECT_NEAR((second.samples.back().tcp - p2.tcp.GetTranslation()).Length(), 0.0f, 1e-3f);
        // Measured from the stop, so a jump between the two windows would show up as a first step
        // above 0.606 mm.
        EXPECT_LE(second.MaxTcpStep(p1.tcp.GetTranslation()), 150.0f * CYCLE_MS / 1000.0f * 1.01f);
    }
}

// A window planned ahead that cannot be planned reports nothing yet (it is
// planned again where it starts, and fails there): the sampled path runs on.
TEST_F(PlannerTest, WindowPlannedAheadThatFailsLeavesTheSampledPathAlone)
{
    ASSERT_TRUE(Plan({Linear(Moved(m_Start, {0, 80, 0}), 200)}));
    LogCapture errors(Logging::ERROR);
    // A speed of zero is accepted when the command is entered and is found only by the
    // computation, so the failure happens on the planning side.
    ASSERT_TRUE(m_Gen.SetNextWindowFirstCmd(Linear(Moved(m_Start, {60, 80, 0}), 0.0f), 1, 2));
    m_Gen.ComputePathStartThread();
    while (m_Gen.m_Computing) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The contrast to a failed first window: the current path remains available, and there is no
    // error flag, no callback and no log line, just a next window that is not ready.
    EXPECT_TRUE(m_Gen.m_PathAvailable);
    EXPECT_FALSE(m_Gen.m_PathError);
    EXPECT_FALSE(m_Gen.m_NextWindowReady);
    EXPECT_TRUE(m_Callbacks.empty());
    EXPECT_TRUE(errors.Lines().empty());
    EXPECT_EQ(Follow(m_Start).result, 1);
}

TEST_F(PlannerTest, SamplingWithoutAPathIsRefused)
{
    float joints[9] = {};
    int command = 0;
    std::int64_t consumed = 0;
    LogCapture errors(Logging::ERROR);
    // No window has been computed on this generator, so the call throws and also logs why.
    EXPECT_THROW(m_Gen.GetJointPosition(0, 4000, CYCLE_MS, m_Start, -1.0, joints, command, consumed),
                 std::runtime_error);
    EXPECT_THAT(errors.Lines(), ElementsAre("PGLinear: Tried to get position but path is not available"));
}

// ---------------------------------------------------------------------------
// Configuration

TEST(PathGenType, EveryTypeCreatesTheLinearPlanner)
{
    // Both types lead to the same planner with the same settings; asking for the old one differs
    // by a single warning.
    for (auto const type : {Programs::PATHGEN_01JOINT, Programs::PATHGEN_02LINEAR}) {
        LogCapture warnings(Logging::WARN);
        auto const generator = Programs::CreatePathGenerator(type, 80.0f, 5.0f, 4);
        auto const* planner = dynamic_cast<PathGenerator_02Linear const*>(generator.get());
        ASSERT_NE(planner, nullptr);
        EXPECT_EQ(planner->m_LookAhead, 4);
        EXPECT_EQ(planner->GetSmoothDistCart(), 80.0f);
        EXPECT_EQ(planner->GetSmoothDistJoint(), 5.0f);
        if (type == Programs::PATHGEN_01JOINT) {
            EXPECT_THAT(warnings.Lines(), ElementsAre("Deprecated path generator 01Joint requested. This is no "
                                                      "longer supported, using 02Linear instead"));
        } else {
            EXPECT_TRUE(warnings.Lines().empty());
        }
    }
}

// The bound the planner compares corners with before it plans their moves
// alone: no line or joint move planned from rest to rest is quicker (a
// joint move takes at least the longest of its joints' bounds), and lines
// of every kind (cruising, reaching only their acceleration limit, only
// their jerk limit) come close to it.
TEST(PathGenerator_02Linear, RestToRestBoundLiesBelowEveryPlannedMoveAndCloseToTheQuickest)
{
    std::mt19937 random(20261214u);
    // Draws the exponent evenly, so small and large values are equally well covered. From 0.05 to
    // 2000, an even draw of the value itself would fall below 1 in about one of 2000 cases.
    auto logUniform = [&random](double lo, double hi) {
        return static_cast<float>(std::exp(std::uniform_real_distribution<double>(std::log(lo), std::log(hi))(random)));
    };
    float jointVel[9];
    float jointAcc[9];
    float jointJerk[9];
    std::fill_n(jointVel, 9, 90.0f);
    std::fill_n(jointAcc, 9, 360.0f);
    std::fill_n(jointJerk, 9, 2000.0f);
    // Holds the smallest ratio of planned time to bound for each kind of limit. It starts at
    // infinity, so a kind that never occurs fails the check at the end.
    std::array<double, 3> closest;
    closest.fill(std::numeric_limits<double>::infinity());
    for (int round = 0; round < 300; ++round) {
        float const distance = logUniform(0.05, 2000.0);
        float const vel = logUniform(1.0, 1000.0);
        float const acc = logUniform(10.0, 10000.0);
        float const jerk = logUniform(100.0, 100000.0);
        float const accFactor = logUniform(0.2, 1.0);
        Programs::PathElementLine line(0, 1);
        line.SetMotionParameter(jointVel, jointAcc, jointJerk, 2000.0f, acc, jerk, 180.0f, 720.0f, 3600.0f);
        RobotState start;
        start.tcp.SetTranslation({100.0f, -50.0f, 300.0f});
        RobotState target = start;
        // The vector (1, 2, -2) has length 3, so a third of it is a unit vector and the target
        // lies at the drawn distance from the start.
        Vector3 const direction = Vector3{1.0f, 2.0f, -2.0f} * (1.0f / 3.0f);
        target.tcp.SetTranslation(start.tcp.GetTranslation() + direction * distance);
        line.Init(target, vel, 0.0f, 0.0f, accFactor, 0.0f, 0.0f);
        RobotState end;
        // The steps build on each other: the element gets its limits and target, then its geometry
        // from the start pose, then its speed profile, and only after that is its duration
        // meaningful.
        line.PrepareGeometry(start, 0.0f, 0.0f, end);
        line.PrepareAcceleration();
        // Measured from the stored positions instead of using the drawn distance, since these are
        // floats and rounding shifts very short moves noticeably.
        double const chord = (target.tcp.GetTranslation() - start.tcp.GetTranslation()).Length();
        double const bound = PathGenerator_02Linear::RestToRestAtLeastMs(chord, vel, acc * accFactor, jerk * accFactor);
        double const planned = line.GetDuration();
        ASSERT_GT(bound, 0.0);
        EXPECT_GE(planned, bound * (1.0 - 1e-6)) << "round " << round;
        // Which limit the bound comes from: speed, acceleration or jerk.
        double const terms[3] = {chord / vel, 2.0 * std::sqrt(chord / (acc * accFactor)),
                                 std::cbrt(32.0 * chord / (jerk * accFactor))};
        // The largest term decides. For 100 mm at 200 mm/s, 400 mm/s² and 4000 mm/s³ the terms are
        // 0.5 s, 2 * sqrt(0.25) = 1 s and cbrt(0.8) = 0.93 s, so this line counts as limited by
        // acceleration.
        auto const kind = static_cast<std::size_t>(std::max_element(terms, terms + 3) - terms);
        closest[kind] = std::min(closest[kind], planned / bound);
    }
    // For each kind at least one line must come within 0.1 percent of the bound; a bound that is
    // merely low would pass the first check but be of little use.
    for (double const ratio : closest) {
        EXPECT_LT(ratio, 1.001);
    }
    for (int round = 0; round < 100; ++round) {
        float const share = logUniform(0.05, 1.0);
        float const accFactor = logUniform(0.2, 1.0);
        RobotState start;
        RobotState target;
        for (std::size_t j = 0; j < 6; ++j) {
            jointVel[j] = logUniform(10.0, 500.0);
            jointAcc[j] = logUniform(50.0, 5000.0);
            jointJerk[j] = logUniform(200.0, 50000.0);
            // Targets are drawn positive because the value itself serves as the distance in the
            // bound below.
            target.jointSetPoints[j] = logUniform(0.05, 300.0);
        }
        Programs::PathElementJointSet move(0, 1);
        move.SetMotionParameter(jointVel, jointAcc, jointJerk, 2000.0f, 1000.0f, 5000.0f, 180.0f, 720.0f, 3600.0f);
        move.Init(target, share, 0.0f, 0.0f, accFactor, 0.0f, 0.0f);
        RobotState end;
        move.PrepareGeometry(start, 0.0f, 0.0f, end);
        move.PrepareAcceleration();
        // All joints of a move arrive together, so the slowest one sets the time and the bound is
        // the largest of the six.
        double bound = 0.0;
        for (std::size_t j = 0; j < 6; ++j) {
            bound = std::max(bound,
                             PathGenerator_02Linear::RestToRestAtLeastMs(target.jointSetPoints[j], jointVel[j] * share,
                                                                         jointAcc[j] * accFactor, jointJerk[j]));
        }
        EXPECT_GE(move.GetDuration(), bound * (1.0 - 1e-6)) << "joint move " << round;
    }
    // Without a positive limit there is no bound.
    EXPECT_EQ(PathGenerator_02Linear::RestToRestAtLeastMs(10.0, 0.0, 1.0, 1.0), 0.0);
    // NaN is not positive either, as comparisons with it are false, so it has to give 0 like a
    // zero limit instead of spreading into the result.
    EXPECT_EQ(PathGenerator_02Linear::RestToRestAtLeastMs(10.0, 1.0, std::nan(""), 1.0), 0.0);
}

TEST(PathGenerator_02Linear, InitLogsTheMotionParametersUnlessQuiet)
{
    float jointVel[9] = {90, 90, 90, 120, 120, 120, 0, 0, 0};
    float jointAcc[9] = {360, 360, 360, 360, 360, 360, 0, 0, 0};
    float jointAccInc[9] = {1000, 1000, 1000, 1000, 1000, 1000, 0, 0, 0};
    // A new generator is made for each setting, so the quiet one leaves nothing behind for the
    // other.
    for (bool const quiet : {true, false}) {
        PathGenerator_02Linear gen(100.0f, 10.0f, 3);
        LogCapture info(Logging::INFO);
        // The quiet flag given here also governs InitVelAcc, which has no such parameter, so Init
        // has to come first.
        gen.Init(true, 50, quiet);
        gen.InitVelAcc(jointVel, jointAcc, jointAccInc, 250.0, 1000.0, 3000.5, 180.0, 720.0, 3600.0);
        if (quiet) {
            EXPECT_TRUE(info.Lines().empty());
            continue;
        }
        // The numbers are printed without trailing zeros, 250.0 as 250 but 3000.5 in full, and all
        // nine joint values appear, including unused axes at 0.
        EXPECT_THAT(info.Lines(),
                    ElementsAre("Path planning: optimize on, look-ahead 3 moves",
                                "Path planning limits (per second, per second squared and cubed):",
                                "JointVel:    90 90 90 120 120 120 0 0 0", "JointAcc:    360 360 360 360 360 360 0 0 0",
                                "JointAccInc: 1000 1000 1000 1000 1000 1000 0 0 0",
                                "Cart -  Vel: 250  Acc: 1000  AccInc: 3000.5",
                                "Ori  -  Vel: 180  Acc: 720  AccInc: 3600"));
    }
}

} // namespace
