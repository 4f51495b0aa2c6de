// Programs of motion commands run through the main interpreter with the
// linear planner and the six-axis arm, stepped as the control cycle does.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/Matrix44.h"
#include "foundation/RobotState.h"
#include "foundation/UserFrame.h"
#include "foundation/Vector3.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"
#include "motion/IPO.h"
#include "motion/IpoTestHarness.h"
#include "motion/PathGenType.h"
#include "motion/PlannerLimits.h"
#include "programs/CommandCircular.h"
#include "programs/CommandJoint.h"
#include "programs/CommandLinear.h"
#include "programs/CommandRelative.h"
#include "programs/ProgramMemory.h"
#include "programs/UserFrameLookup.h"

using namespace Corvane;
using namespace Corvane::Test;
using DataTypes::RobotState;
using DataTypes::Vector3;
using Kinematic::JointArray;
using Programs::IPO;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using Arm = Kinematic::RobotKinematicArticulatedArm6Axis;

namespace {

// The bounds on one cycle's movement scale with this: at 4 ms a speed of 150 mm/s allows 150 * 4 /
// 1000 = 0.6 mm per cycle.
constexpr int PLANNER_CYCLE_MS = 4;
constexpr float PLANNER_JOINT_VEL = PlannerLimits::JOINT_VEL;
// In the order a1 to a6, then e1 to e3, which is how PlannerJointXml writes a JointArray out.
JointArray const PLANNER_HOME{0, 0, 0, 0, 90, 0, 0, 0, 0};

// Fixed notation with five decimals, so 12.5 becomes "12.50000" and anything finer is rounded
// away, well below the 1e-3 the tests allow. snprintf cuts a text that does not fit the buffer
// instead of writing past it.
std::string Num(float value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.5f", static_cast<double>(value));
    return text;
}

// The leading space lets attributes be chained straight after an element name. An int passed here
// would convert to float and be written as "1.00000", which is why the builders hand command
// numbers over through std::to_string.
std::string Attr(char const* name, float value) { return std::string(" ") + name + "=\"" + Num(value) + "\""; }
// The value goes in unescaped, so it must hold no quotes or other characters special to XML.
std::string Attr(char const* name, std::string const& value) { return std::string(" ") + name + "=\"" + value + "\""; }

// Nr counts from 1 in the program text, while the interpreter reports commands from 0: the element
// with Nr 1 shows up in the samples as command 0.
std::string PlannerJointXml(int nr, JointArray const& joints, float velPercent, float smooth)
{
    std::string xml = "<Joint" + Attr("Nr", std::to_string(nr)) + Attr("Source", "numerical") +
                      Attr("velPercent", velPercent) + Attr("acc", 100.0f) + Attr("smooth", smooth) +
                      Attr("AbortCondition", "false");
    // Must stay in the order of JointArray, because the loop pairs names and joints by index.
    char const* names[] = {"a1", "a2", "a3", "a4", "a5", "a6", "e1", "e2", "e3"};
    for (int j = 0; j < 9; ++j) {
        xml += Attr(names[j], joints[static_cast<std::size_t>(j)]);
    }
    return xml + "/>";
}

struct Orientation {
    float a;
    float b;
    float c;
};

// The position and orientation are read in the given frame, and vel is in mm/s. The abort text is
// a condition such as "DIn1"; the default "false" never ends the motion early.
std::string PlannerLinearXml(int nr, Vector3 const& p, Orientation const& o, float vel, float smooth,
                      std::string const& frame = "#base", std::string const& abort = "false")
{
    return "<Linear" + Attr("Nr", std::to_string(nr)) + Attr("UserFrame", frame) + Attr("Source", "numerical") +
           Attr("x", p.x) + Attr("y", p.y) + Attr("z", p.z) + Attr("a", o.a) + Attr("b", o.b) + Attr("c", o.c) +
           Attr("e1", 0.0f) + Attr("e2", 0.0f) + Attr("e3", 0.0f) + Attr("vel", vel) + Attr("acc", 100.0f) +
           Attr("smooth", smooth) + Attr("AbortCondition", abort) + "/>";
}

// The arc runs from the current position through the helper point to the end point. With useAngle
// the angle decides where it stops: 90 on a half circle from (0, 100) through (50, 150) to (0,
// 200) stops at (50, 150), not at the end point.
std::string CircularXml(int nr, Vector3 const& helper, Vector3 const& end, Orientation const& o, float vel,
                        float smooth, float angle = 0.0f, bool useAngle = false)
{
    return "<Circular" + Attr("AbortCondition", "false") + Attr("Nr", std::to_string(nr)) + Attr("vel", vel) +
           Attr("acc", 100.0f) + Attr("smooth", smooth) + Attr("UserFrame", "#base") +
           Attr("useAngle", useAngle ? "true" : "false") + Attr("angle", angle) + Attr("Source", "numerical") +
           Attr("p1x", helper.x) + Attr("p1y", helper.y) + Attr("p1z", helper.z) + Attr("p2x", end.x) +
           Attr("p2y", end.y) + Attr("p2z", end.z) + Attr("a", o.a) + Attr("b", o.b) + Attr("c", o.c) +
           Attr("e1", 0.0f) + Attr("e2", 0.0f) + Attr("e3", 0.0f) + "/>";
}

// The values are ready-made attributes from Attr, so a test names just the axes it moves. The one
// speed is written both as vel and as velPercent, which lets the same builder serve Cartesian and
// joint moves.
std::string RelativeXml(int nr, std::string const& moType, std::string const& values, float vel, float smooth,
                        std::string const& frame = "#base")
{
    return "<Relative" + Attr("Nr", std::to_string(nr)) + Attr("acc", 100.0f) + Attr("smooth", smooth) +
           Attr("AbortCondition", "false") + Attr("MoType", moType) + Attr("UserFrame", frame) + values +
           Attr("vel", vel) + Attr("velPercent", vel) + "/>";
}

// The robot after one control cycle: the joint set-points, the tool position computed from them
// and the current command, counted from 0 and -1 once the program has ended.
struct PlannerSample {
    std::array<float, 9> joints;
    Vector3 tcp;
    int command;
};

// Fixture that owns an interpreter, its program memory and a simulated control cycle. A test
// builds a program as XML, Run or Load hands it to the interpreter, and each Step advances one
// cycle and recomputes the tool pose from the new set-points. The tests then judge the recorded
// samples and the events in Recorder, which outlives a single test.
class PlannerEndToEndTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The recorder is shared by all tests in the process, so it is emptied before this
        // interpreter is attached; otherwise events of an earlier test would be counted here.
        Recorder::Instance().Reset();
        Recorder::Instance().Install(m_Ipo);
        m_Ipo.SetMemory(&m_Memory);
        m_Ipo.SetReplayMode(IPO::SINGLE);
        m_Ipo.SetIgnoreConsistencyCheck(true);
        m_Ipo.InitPathGen(Programs::PATHGEN_02LINEAR, 100.0f, 10.0f, 3);
        // The planner gets an arm of its own, apart from m_Model, whose joints Forward overwrites
        // every cycle while planning threads may be at work.
        m_Ipo.GetPathGenerator()->m_Kinematic = PlannerLimits::Arm().clone();
        PlannerLimits().ApplyTo(m_Ipo);
        // Creates m_Cycle, which holds the robot state; it has to come before anything that goes
        // through State().
        UseOverride(100.0f);
        m_Memory.Initialize(&m_MemoryArm, &m_Cycle->m_State);
        // A frame turned by 90 degrees about z: its x axis is the base's y axis.
        DataTypes::UserFrame const rotated(FRAME_ORIGIN, FRAME_ORIGIN + Vector3{0, 1, 0},
                                           FRAME_ORIGIN + Vector3{-1, 0, 0});
        // Takes the present services, changes just the frame lookup and sets them again, so the
        // other services stay as they were.
        Motion::IpoServices services = m_Ipo.Services();
        // The lambda holds the frame by value because it is called long after SetUp has returned.
        // Names other than "rotated" go to the default lookup, which still has to resolve "#base"
        // and to fail for unknown names.
        services.userFrames = std::make_shared<Programs::UserFrameLookup>(
            Programs::UserFrameLookup{[rotated](std::string const& name) {
                return name == "rotated" ? rotated : Programs::UserFrameLookup{}.Find(name);
            }});
        m_Ipo.SetServices(services);
        SetJoints(PLANNER_HOME);
        m_HomePose = Pose();
        TakeLogLines();
    }

    // Replaces the cycle harness, since the override is given at its construction, and carries the
    // robot state over so that the joints and pose set so far survive. On the first call there is
    // no harness yet and the state starts as a default one.
    void UseOverride(float overridePercent)
    {
        RobotState const state = m_Cycle ? m_Cycle->m_State : RobotState{};
        m_Cycle = std::make_unique<CycleHarness>(m_Ipo, PLANNER_CYCLE_MS, overridePercent);
        m_Cycle->m_State = state;
    }

    // The reference points into the current harness, so it must not be kept across a call of
    // UseOverride.
    RobotState& State() { return m_Cycle->m_State; }

    // The set-points' pose, as the control cycle computes it.
    void Forward()
    {
        // The joints come from the set-points, not from measured values. UpdateABC has to follow
        // the assignment of tcp, because it derives the angles A, B and C from that matrix.
        JointArray joints;
        std::copy_n(State().jointSetPoints, 9, joints.begin());
        m_Model.SetJoints(joints, false);
        State().tcp = m_Model.position;
        State().UpdateABC();
    }

    // Puts the robot at these joints at once, without a motion, and recomputes the pose so that
    // set-points and tool position agree.
    void SetJoints(JointArray const& joints)
    {
        std::copy(joints.begin(), joints.end(), State().jointSetPoints);
        Forward();
    }

    // Computes the pose for other joints on a local arm, leaving the robot's state and m_Model
    // alone; tests use it to work out targets beforehand.
    RobotState Pose(JointArray const& joints)
    {
        Arm arm = PlannerLimits::Arm();
        arm.SetJoints(joints, false);
        RobotState state;
        arm.GetPosition(state);
        state.UpdateABC();
        return state;
    }
    // Returns a copy, so m_HomePose keeps the start pose while the robot moves on.
    RobotState Pose() { return State(); }

    // Loads the program, starts it and steps it until it stops. The paths
    // are planned on the planner's own threads, which a busy machine may hold
    // back for a while: a cycle in which nothing moved waits a little and
    // counts only against the time limit, so the bound on the cycles that
    // move stays tight without the program's start racing the planner.
    std::vector<PlannerSample> Run(std::string const& body)
    {
        Load(body);
        m_Ipo.Start();
        std::vector<PlannerSample> samples;
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        int moved = 0;
        // The loop ends when the program does, after 50000 cycles with movement (200 s of robot
        // time at 4 ms) or after two minutes of real time. The last two are failures, which the
        // check after the loop reports.
        while (m_Ipo.IsRunning() && moved < 50000 && std::chrono::steady_clock::now() < deadline) {
            Step();
            PlannerSample const sample = Last();
            // A cycle counts as still when neither a joint nor the command changed, compared
            // exactly. The first sample has nothing to be compared with and counts as moved.
            bool const still = !samples.empty() && samples.back().joints == sample.joints &&
                               samples.back().command == sample.command;
            samples.push_back(sample);
            if (still) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else {
                ++moved;
            }
        }
        EXPECT_FALSE(m_Ipo.IsRunning()) << "the program did not end";
        return samples;
    }

    // Writes the program file and loads it through the interpreter's loader.
    void Load(std::string const& body)
    {
        // The file is written anew for each program, under the same name.
        m_Files.Write("test.xml", body);
        // A fatal assertion leaves just the function it stands in and needs that function to
        // return void, which is why loading is kept apart from Run, which returns the samples.
        ASSERT_EQ(m_Ipo.LoadProgramSynchronous("test.xml", true), Motion::IpoResult::Ok);
    }

    void Step()
    {
        // The order matters: the cycle writes new set-points, and without Forward after it the
        // tool pose would lag one cycle behind the joints.
        m_Cycle->Step();
        Forward();
    }

    // Meant to be called after Step. The command is asked for after the cycle too, so in the cycle
    // in which a motion ends it already names the next one.
    PlannerSample Last()
    {
        PlannerSample s;
        std::copy_n(State().jointSetPoints, 9, s.joints.begin());
        s.tcp = State().tcp.GetTranslation();
        s.command = m_Ipo.getCurrentCommand();
        return s;
    }

    // The pose in which each command ended: where the robot was when the
    // current command changed (to the next one, or to -1 at the end).
    static std::vector<Vector3> CommandEnds(std::vector<PlannerSample> const& samples)
    {
        // Commands 0, 0, 1, 1, -1 give two ends, the positions of the third and fifth samples. A
        // change before the first sample is not seen, and for a blended corner the position lies
        // on the blend, not on the programmed point.
        std::vector<Vector3> ends;
        for (std::size_t i = 1; i < samples.size(); ++i) {
            if (samples[i].command != samples[i - 1].command) {
                ends.push_back(samples[i].tcp);
            }
        }
        return ends;
    }

    // The longest way the tool covers between two samples. The start position is passed in so that
    // the first cycle's step is checked as well; without samples the result is 0.
    static float MaxTcpStep(std::vector<PlannerSample> const& samples, Vector3 from)
    {
        float step = 0.0f;
        for (auto const& s : samples) {
            step = std::max(step, (s.tcp - from).Length());
            from = s.tcp;
        }
        return step;
    }

    static Orientation OrientationOf(RobotState const& state) { return {state.A, state.B, state.C}; }

    inline static Vector3 const FRAME_ORIGIN{400, -50, 400};

    ProgramFiles m_Files;
    Programs::ProgramMemory m_Memory;
    Arm m_MemoryArm = PlannerLimits::Arm();
    Arm m_Model = PlannerLimits::Arm();
    // Declared after the memory it points to and before the harness built on it. Members are
    // destroyed in reverse order, so the harness goes first, then the interpreter, then the
    // memory.
    TestIpo m_Ipo{IPO::IPO_MAIN};
    std::unique_ptr<CycleHarness> m_Cycle;
    RobotState m_HomePose;
};

// Reduces events to their number and command, so that a whole run can be compared with one list
// and a mismatch prints readably.
std::vector<std::pair<int, int>> EventsAndCommands(std::vector<CriEvent> const& events)
{
    std::vector<std::pair<int, int>> pairs;
    for (auto const& e : events) {
        pairs.emplace_back(static_cast<int>(e.event), e.command);
    }
    return pairs;
}

} // namespace

namespace {

// A joint move, three blended lines and a joint move home, with override and
// a tool velocity limit.
TEST_F(PlannerEndToEndTest, MixedProgramFollowsItsLimitsAndEndsOnTheLastTarget)
{
    JointArray const first{10, 10, 0, 0, 80, 0, 0, 0, 0};
    RobotState const start = Pose(first);
    Orientation const o = OrientationOf(start);
    Vector3 const p0 = start.tcp.GetTranslation();
    Vector3 const p1 = p0 + Vector3{0, 100, 0};
    Vector3 const p2 = p1 + Vector3{100, 0, 0};
    Vector3 const p3 = p2 + Vector3{0, -100, -50};
    UseOverride(80.0f);
    // Chosen so that the limit takes effect: the lines ask for 200 mm/s, which the override of 80
    // % brings to 160, still above 150.
    m_Ipo.SetVelocityLimit(150.0);

    // The smoothing of 50 mm applies at p1 and p2. The line to p3 has none, and the joint move's
    // own 20 does not cut the corner at p0 either, where the path changes from joint to Cartesian:
    // both points are checked below as met.
    auto const samples = Run(PlannerJointXml(1, first, 50, 20) + PlannerLinearXml(2, p1, o, 200, 50) + PlannerLinearXml(3, p2, o, 200, 50) +
                             PlannerLinearXml(4, p3, o, 200, 0) + PlannerJointXml(5, PLANNER_HOME, 60, 0));

    EXPECT_THAT(EventsAndCommands(Recorder::Instance().Events()),
                ElementsAre(std::pair{10, 0}, std::pair{10, 1}, std::pair{10, 2}, std::pair{10, 3}, std::pair{10, 4},
                            std::pair{12, -1}));
    EXPECT_EQ(Recorder::Instance().Events().back().text, "PLAN");
    ASSERT_FALSE(samples.empty());
    for (int j = 0; j < 9; ++j) {
        EXPECT_NEAR(samples.back().joints[static_cast<std::size_t>(j)], PLANNER_HOME[static_cast<std::size_t>(j)], 1e-3f);
    }

    // No tool step beyond the limit anywhere, window boundaries included;
    // no joint jumps either.
    EXPECT_LE(MaxTcpStep(samples, m_HomePose.tcp.GetTranslation()), 150.0f * PLANNER_CYCLE_MS / 1000.0f + 1e-3f);
    // Starts from the home joints, so the very first cycle is checked for a jump too.
    std::array<float, 9> previous;
    std::copy(PLANNER_HOME.begin(), PLANNER_HOME.end(), previous.begin());
    for (auto const& s : samples) {
        // Commands 0 and 4 are the joint moves, with 50 and 60 percent. Zero marks the lines,
        // whose joints have no programmed speed and are held just to the general bound below.
        float const velPercent = s.command == 0 ? 50.0f : (s.command == 4 ? 60.0f : 0.0f);
        for (std::size_t j = 0; j < 9; ++j) {
            float const step = std::fabs(s.joints[j] - previous[j]);
            ASSERT_TRUE(std::isfinite(s.joints[j]));
            // Half a degree per 4 ms cycle is 125 degrees per second; a larger step is taken as a
            // jump.
            ASSERT_LE(step, 0.5f) << "joint " << j + 1 << " in command " << s.command;
            if (velPercent > 0.0f) {
                // The programmed percentage, the cycle time and the override of 80 % all scale the
                // joint velocity: for command 0 the bound is 0.5 * 0.004 * 0.8 = 0.0016 of
                // PLANNER_JOINT_VEL. The added 1e-4 leaves room for float rounding.
                ASSERT_LE(step, PLANNER_JOINT_VEL * velPercent / 100.0f * PLANNER_CYCLE_MS / 1000.0f * 0.8f + 1e-4f)
                    << "joint " << j + 1 << " in command " << s.command;
            }
        }
        previous = s.joints;
    }

    // Both blended corners are cut within the smoothing distance (50 mm).
    for (Vector3 const& corner : {p1, p2}) {
        // The nearest approach to the corner over the whole run.
        float miss = std::numeric_limits<float>::max();
        for (auto const& s : samples) {
            miss = std::min(miss, (s.tcp - corner).Length());
        }
        // The lower bound proves that the corner was blended at all; a path that stopped there
        // would come closer than 1 mm.
        EXPECT_GT(miss, 1.0f);
        EXPECT_LE(miss, 50.0f);
    }
    // The unblended corner is met.
    auto const ends = CommandEnds(samples);
    // Guards the indices below: ends[0] is the end of the first joint move and ends[3] that of the
    // line to p3.
    ASSERT_GE(ends.size(), 4u);
    EXPECT_NEAR((ends[0] - p0).Length(), 0.0f, 1e-3f);
    EXPECT_NEAR((ends[3] - p3).Length(), 0.0f, 1e-3f);
}

TEST_F(PlannerEndToEndTest, RelativeMotionsMoveByTheirAmounts)
{
    // The first relative move adds 10 to a2 and -10 to a3 from home, which gives these joints; the
    // three left out are zero.
    RobotState const bent = Pose({0, 10, -10, 0, 90, 0});
    Vector3 const p = bent.tcp.GetTranslation();
    // The tool points down: its z axis is the base's -z.
    ASSERT_NEAR(bent.tcp(2, 2), -1.0f, 1e-5f);

    auto const samples =
        Run(RelativeXml(1, "joint", Attr("a2", 10.0f) + Attr("a3", -10.0f), 50, 0) +
            RelativeXml(2, "CartBase", Attr("x", 10.0f), 100, 0) + RelativeXml(3, "tool", Attr("z", 50.0f), 100, 0) +
            RelativeXml(4, "cartbase", Attr("x", 10.0f), 100, 0, "rotated"));

    auto const ends = CommandEnds(samples);
    ASSERT_EQ(ends.size(), 4u);
    // The amounts add up. Moving 50 along the tool's z lowers the base z by 50, since the tool
    // points down, and the last 10 along x of "rotated" appear as 10 along the base's y.
    std::vector<Vector3> const expected{p, p + Vector3{10, 0, 0}, p + Vector3{10, 0, -50}, p + Vector3{10, 10, -50}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR((ends[i] - expected[i]).Length(), 0.0f, 1e-3f) << "after command " << i;
    }
}

TEST_F(PlannerEndToEndTest, LinesInAUserFrameAndCirclesReachTheirTargets)
{
    Orientation const o = OrientationOf(m_HomePose);
    // In "rotated" the point (50, 10, 100) is the base point (390, 0, 500);
    // the frame turns orientations by 90 degrees about z.
    Orientation const inFrame{o.a - 90.0f, o.b, o.c};
    // The frame's origin is (400, -50, 400), its x axis the base's y and its y axis the base's -x,
    // hence 400 - 10, -50 + 50 and 400 + 100.
    Vector3 const start{390, 0, 500};
    auto const samples = Run(PlannerLinearXml(1, {50, 10, 100}, inFrame, 150, 0, "rotated") +
                             CircularXml(2, start + Vector3{50, 50, 0}, start + Vector3{0, 100, 0}, o, 150, 0) +
                             CircularXml(3, start + Vector3{50, 150, 0}, start + Vector3{0, 200, 0}, o, 150, 0, 90,
                                         true));
    auto const ends = CommandEnds(samples);
    ASSERT_EQ(ends.size(), 3u);
    // The first circle is centred 50 mm along y from the start and covers a half turn. The second,
    // centred 150 mm along y, is cut to 90 degrees and so ends on its helper point instead of its
    // end point.
    std::vector<Vector3> const expected{start, start + Vector3{0, 100, 0}, start + Vector3{50, 150, 0}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR((ends[i] - expected[i]).Length(), 0.0f, 1e-3f) << "after command " << i;
    }
    // The frame's turn was undone: the tool keeps its orientation.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // Matrix entries are compared instead of angles, because different angles can describe
            // the same orientation.
            EXPECT_NEAR(State().tcp(r, c), m_HomePose.tcp(r, c), 1e-4f);
        }
    }
}

TEST_F(PlannerEndToEndTest, PlanningErrorsStopTheProgram)
{
    Orientation const o = OrientationOf(m_HomePose);
    Vector3 const p = m_HomePose.tcp.GetTranslation();
    struct Row {
        char const* name;
        std::string body;
        IPO::StopReason reason;
        char const* text;
    };
    // Each text is the beginning of the expected error message; whatever follows it is not
    // compared.
    std::vector<Row> const rows{
        {"unknown user frame", PlannerLinearXml(1, p + Vector3{0, 50, 0}, o, 100, 0, "nowhere"), IPO::PATHGEN_ERROR,
         "PathGen ERROR: User-defined reference frame \"nowhere\" was not found."},
        {"unknown variable",
         "<Joint Nr=\"1\" Source=\"variable\" VariableName=\"nothere\" velPercent=\"50\" AbortCondition=\"false\"/>",
         IPO::PATHGEN_ERROR, "PathGen ERROR: Command: Could not find variable"},
        {"circle in line", CircularXml(1, p + Vector3{0, 50, 0}, p + Vector3{0, 100, 0}, o, 100, 0),
         IPO::PATHGEN_ERROR, "PathGen ERROR: CommandCircular: Invalid definition of circle, points are in line"},
        // Refused before the robot moves, with the kinematic's error.
        {"unreachable", PlannerLinearXml(1, Vector3{5000, p.y, p.z}, o, 300, 0), IPO::PATHGEN_ERROR,
         "PathGen ERROR: PGLinear exception: 'Out of reach' on the path to command 1, refused before motion"},
    };
    for (auto const& row : rows) {
        // Drops the events of the row before, so that an old error cannot satisfy this row's
        // check.
        Recorder::Instance().TakeEvents();
        SetJoints(PLANNER_HOME);
        auto const samples = Run(row.body);
        EXPECT_EQ(m_Ipo.GetLastStopReason(), row.reason) << row.name;
        // A failed computation reports from the path thread.
        EXPECT_TRUE(WaitFor([&] {
            // Fetches the events again on each attempt, since the error may arrive after the
            // program has stopped.
            auto const events = Recorder::Instance().Events();
            return std::any_of(events.begin(), events.end(), [&](CriEvent const& e) {
                // rfind with position 0 matches only at the start of the text, so this is a prefix
                // test.
                return e.event == IpoEvent::Error && e.text.rfind(row.text, 0) == 0;
            });
        })) << row.name;
        // No set-point leaves the start.
        for (auto const& s : samples) {
            for (std::size_t j = 0; j < 6; ++j) {
                ASSERT_NEAR(s.joints[j], PLANNER_HOME[j], 1e-4) << row.name;
            }
        }
    }
}

// A motion left through its abort condition: the next one starts where the
// robot is.
TEST_F(PlannerEndToEndTest, AbortConditionLeavesTheMotionAndTheNextStartsFromThere)
{
    Orientation const o = OrientationOf(m_HomePose);
    Vector3 const p = m_HomePose.tcp.GetTranslation();
    Vector3 const far = p + Vector3{0, 200, 0};
    Vector3 const next = p + Vector3{50, 0, 0};
    // The first line ends early as soon as digital input 1, index 0 in the state, is set; the
    // second has no abort condition.
    Load(PlannerLinearXml(1, far, o, 100, 0, "#base", "DIn1") + PlannerLinearXml(2, next, o, 100, 0));
    m_Ipo.Start();

    std::vector<PlannerSample> samples;
    // Runs until the tool is 50 mm from the start, a quarter of the way to the far target. The
    // test for an empty list has to come first, as back() needs a sample.
    while (m_Ipo.IsRunning() && (samples.empty() || (samples.back().tcp - p).Length() < 50.0f)) {
        Step();
        samples.push_back(Last());
        ASSERT_LT(samples.size(), 50000u);
    }
    Vector3 const left = samples.back().tcp;
    State().digitalInputs[0] = true;
    // The abort must take effect within this single cycle. Its position is not sampled, so one
    // step in the later check spans two cycles and must still keep to the bound for one.
    Step();
    EXPECT_EQ(m_Ipo.getCurrentCommand(), 1);
    State().digitalInputs[0] = false;
    while (m_Ipo.IsRunning()) {
        Step();
        samples.push_back(Last());
        ASSERT_LT(samples.size(), 50000u);
    }
    // About 150 mm should be left when the input comes on, so 100 shows that the motion really was
    // cut short.
    EXPECT_GT((far - left).Length(), 100.0f);
    // At 100 mm/s a cycle allows 0.4 mm, with one percent for rounding. A second motion that
    // started from the far target instead of the robot's position would show here as a jump.
    EXPECT_LE(MaxTcpStep(samples, p), 100.0f * PLANNER_CYCLE_MS / 1000.0f * 1.01f);
    // The target is the programmed point itself, independent of where the first motion was left.
    EXPECT_NEAR((samples.back().tcp - next).Length(), 0.0f, 1e-3f);
}

// Windows that end in exact stops: each next window is planned while the one
// before it runs (the cycles below give the planner that time, as the real
// cycle's milliseconds do), so the cycle after a window's end already follows
// the next path; no cycle waits for a plan, and the moves still meet every
// stop point.
TEST_F(PlannerEndToEndTest, NextWindowIsPlannedWhileTheCurrentOneRuns)
{
    Orientation const o = OrientationOf(m_HomePose);
    Vector3 const p0 = m_HomePose.tcp.GetTranslation();
    Vector3 const p1 = p0 + Vector3{0, 80, 0};
    Vector3 const p2 = p1 + Vector3{60, 0, -40};
    JointArray const bent{10, 10, 0, 0, 80, 0, 0, 0, 0};
    // Two Cartesian windows, then a joint window (another kind of path).
    Load(PlannerLinearXml(1, p1, o, 200, 0) + PlannerLinearXml(2, p2, o, 200, 0) + PlannerJointXml(3, bent, 50, 0));
    auto* const planner = m_Ipo.GetPathGenerator();
    m_Ipo.Start();

    std::vector<PlannerSample> samples;
    int waiting = 0;
    int windowsAhead = 0;
    bool moving = false;
    while (m_Ipo.IsRunning()) {
        // Read before the step, so it tells whether this cycle had a path to follow.
        bool const available = planner->m_PathAvailable;
        // Latches with the first available path; the unavoidable wait for the first plan is
        // therefore not counted as waiting.
        moving = moving || available;
        if (moving && !available) {
            ++waiting;
        }
        // Kept from before the step, so that a handover within it can be recognised.
        int const pathCommand = m_Ipo.PathCommand();
        Step();
        samples.push_back(Last());
        // The robot's position, stored as the control cycle does each cycle,
        // is no source of these targets.
        m_Memory.PublishPosition(State());
        // Counts a change of window only if a path is available in that same cycle. The test for 0
        // or more leaves out the start, where no path command was active yet.
        if (m_Ipo.PathCommand() != pathCommand && pathCommand >= 0 && planner->m_PathAvailable) {
            ++windowsAhead;
        }
        if (planner->m_PathAvailable && planner->m_Computing) {
            // The next window is being planned while this one runs.
            ASSERT_TRUE(WaitFor([&] { return !planner->m_Computing.load(); }));
        }
        ASSERT_LT(samples.size(), 50000u);
    }
    EXPECT_EQ(waiting, 0) << "cycles spent waiting for a window's plan";
    // Three windows have two handovers between them.
    EXPECT_EQ(windowsAhead, 2);

    auto const ends = CommandEnds(samples);
    ASSERT_EQ(ends.size(), 3u);
    EXPECT_NEAR((ends[0] - p1).Length(), 0.0f, 1e-3f);
    EXPECT_NEAR((ends[1] - p2).Length(), 0.0f, 1e-3f);
    for (std::size_t j = 0; j < 9; ++j) {
        EXPECT_NEAR(samples.back().joints[j], bent[j], 1e-3f);
    }
    // No jump where one Cartesian window hands over to the next.
    std::vector<PlannerSample> lines;
    // Only the two lines are kept, because the joint move after them has no programmed tool speed
    // to compare with.
    std::copy_if(samples.begin(), samples.end(), std::back_inserter(lines), [](PlannerSample const& s) { return s.command >= 0 && s.command < 2; });
    // 200 mm/s over 4 ms is 0.8 mm, or 0.808 with the one percent allowed.
    EXPECT_LE(MaxTcpStep(lines, p0), 200.0f * PLANNER_CYCLE_MS / 1000.0f * 1.01f);
}

namespace {

// The user frames of the tests below: stored frames a client may redefine
// (counted as the controller's frame store counts them) and "#tool", which
// sits where the tool is.
class FrameStore {
public:
    // The counter rises after the frame is stored, so a reader who sees the new count and then
    // looks the name up gets the new frame. Defining an existing name replaces it and counts as a
    // change too.
    void Define(std::string const& name, DataTypes::UserFrame const& frame)
    {
        std::lock_guard<std::mutex> const lock(m_Mutex);
        m_Frames.insert_or_assign(name, frame);
        ++m_Changes;
    }
    // Does not raise the counter: movement of the tool frame is not announced as a redefinition.
    void SetTool(DataTypes::Matrix44 const& pose)
    {
        std::lock_guard<std::mutex> const lock(m_Mutex);
        m_Tool = pose;
    }
    // Both functions keep a pointer to this store, so it has to outlive every use of the lookup.
    std::shared_ptr<Programs::UserFrameLookup const> Lookup()
    {
        return std::make_shared<Programs::UserFrameLookup const>(Programs::UserFrameLookup{
            [this](std::string const& name) {
                // Lookups may come from a planning thread while the test redefines a frame or
                // moves the tool.
                std::lock_guard<std::mutex> const lock(m_Mutex);
                if (name == "#tool") {
                    // A frame is built from three points: the origin, one on the x axis and one on
                    // the y side. The tool matrix carries them into base coordinates.
                    return DataTypes::UserFrame(m_Tool * Vector3{0, 0, 0}, m_Tool * Vector3{1, 0, 0},
                                                m_Tool * Vector3{0, 1, 0});
                }
                auto const it = m_Frames.find(name);
                return it != m_Frames.end() ? it->second : Programs::UserFrameLookup{}.Find(name);
            },
            [this] { return m_Changes.load(); }});
    }

private:
    // Guards m_Frames and m_Tool; the counter is atomic so that it can be read without this lock.
    std::mutex m_Mutex;
    std::map<std::string, DataTypes::UserFrame> m_Frames;
    DataTypes::Matrix44 m_Tool;
    std::atomic<std::uint64_t> m_Changes{0};
};

} // namespace

// The window after a motion is planned while the motion runs, yet its target
// is where its sources say when the motion ends: a position variable, the
// joints of one, the points of a circle or a user frame that a client (a
// PLC, a camera's pick position) changes meanwhile, and the tool frame,
// which moves with the arm.
TEST_F(PlannerEndToEndTest, NextTargetFollowsItsSourcesChangedWhileTheMotionBeforeItRuns)
{
    Orientation const o = OrientationOf(m_HomePose);
    Vector3 const p1 = m_HomePose.tcp.GetTranslation() + Vector3{0, 80, 0};
    JointArray const bentA{10, 10, 0, 0, 80, 0, 0, 0, 0};
    JointArray const bentB{-10, 5, 0, 0, 85, 0, 0, 0, 0};
    // Frames with axes parallel to the base's, so that only the origin matters for the result.
    auto const frameAt = [](Vector3 const& origin) {
        return DataTypes::UserFrame(origin, origin + Vector3{1, 0, 0}, origin + Vector3{0, 1, 0});
    };
    auto const storePick = [&](Vector3 const& p) {
        m_Memory.SetVariablePosCart("pick", p.x, p.y, p.z, o.a, o.b, o.c, 0, 0, 0, true);
    };
    auto const storeJoints = [&](JointArray const& j) {
        m_Memory.SetVariablePosJoint("pose", j[0], j[1], j[2], j[3], j[4], j[5], 0, 0, 0, true);
    };
    FrameStore frames;
    // Down the tool's z axis from where the first motion ends.
    Vector3 const toolZ = m_HomePose.tcp * Vector3{0, 0, 50} - m_HomePose.tcp * Vector3{0, 0, 0};
    // One kind of source: the second command, its first values, the change made while the first
    // motion runs, and the end that results from the changed values. A target planned from the old
    // values would miss that end, except for the tool frame, which changes by the arm's own
    // movement.
    struct Row {
        char const* name;
        std::string next;
        std::function<void()> before;
        std::function<void()> meanwhile;
        Vector3 end;
    };
    std::vector<Row> const rows{
        {"position variable",
         "<Linear Nr=\"2\" Source=\"variable\" VariableName=\"pick\" vel=\"200\" acc=\"100\" smooth=\"0\""
         " AbortCondition=\"false\"/>",
         [&] { storePick(p1 + Vector3{60, 0, -40}); }, [&] { storePick(p1 + Vector3{0, 60, -40}); },
         p1 + Vector3{0, 60, -40}},
        {"joints of a variable",
         "<Joint Nr=\"2\" Source=\"variable\" VariableName=\"pose\" velPercent=\"50\" acc=\"100\" smooth=\"0\""
         " AbortCondition=\"false\"/>",
         [&] { storeJoints(bentA); }, [&] { storeJoints(bentB); }, Pose(bentB).tcp.GetTranslation()},
        {"user frame", PlannerLinearXml(2, Vector3{40, 0, -30}, o, 200, 0, "moving"),
         [&] { frames.Define("moving", frameAt(p1)); },
         [&] { frames.Define("moving", frameAt(p1 + Vector3{0, 50, 0})); }, p1 + Vector3{40, 50, -30}},
        {"circle through variables",
         "<Circular Nr=\"2\" Source=\"variable\" VariableHelperName=\"via\" VariableEndName=\"to\" vel=\"150\""
         " acc=\"100\" smooth=\"0\" UserFrame=\"#base\" useAngle=\"false\" angle=\"0\" AbortCondition=\"false\"/>",
         [&] {
             // At first the circle through these points has its centre 30 mm along x from p1.
             // Moving "to" to 60 mm along y shifts the centre to 30 mm along y, while "via" lies
             // on both circles.
             m_Memory.SetVariablePosCart("via", p1.x + 30, p1.y + 30, p1.z, o.a, o.b, o.c, 0, 0, 0, true);
             m_Memory.SetVariablePosCart("to", p1.x + 60, p1.y, p1.z, o.a, o.b, o.c, 0, 0, 0, true);
         },
         [&] { m_Memory.SetVariablePosCart("to", p1.x, p1.y + 60, p1.z, o.a, o.b, o.c, 0, 0, 0, true); },
         p1 + Vector3{0, 60, 0}},
        {"relative move in a user frame", RelativeXml(2, "cartbase", Attr("x", 40.0f), 200, 0, "moving"),
         [&] { frames.Define("moving", frameAt(p1)); },
         [&] { frames.Define("moving", DataTypes::UserFrame(p1, p1 + Vector3{0, 1, 0}, p1 + Vector3{-1, 0, 0})); },
         p1 + Vector3{0, 40, 0}},
        {"tool frame", PlannerLinearXml(2, Vector3{0, 0, 50}, {0, 0, 0}, 200, 0, "#tool"), [] {}, [] {}, p1 + toolZ},
    };
    // Replaces the fixture's lookup, so "rotated" is unknown in this test while "moving" and
    // "#tool" are served by the store.
    Motion::IpoServices services = m_Ipo.Services();
    services.userFrames = frames.Lookup();
    m_Ipo.SetServices(services);
    auto* const planner = m_Ipo.GetPathGenerator();
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        SetJoints(PLANNER_HOME);
        // The tool frame must match the home joints before the program starts, or it would still
        // show the end of the previous row.
        frames.SetTool(State().tcp);
        Load(PlannerLinearXml(1, p1, o, 200, 0) + row.next);
        // The first values have to be in place before Start, since planning begins from then on.
        row.before();
        m_Ipo.Start();
        std::vector<PlannerSample> samples;
        bool plannedAhead = false;
        while (m_Ipo.IsRunning()) {
            // Changes the source once, and only after the next window has been planned from the
            // old values while the first motion still runs. That forces the planner to notice the
            // change instead of simply reading late.
            if (!plannedAhead && planner->m_NextWindowReady && m_Ipo.getCurrentCommand() == 0) {
                plannedAhead = true;
                row.meanwhile();
            }
            Step();
            samples.push_back(Last());
            // Moves the tool frame along after each cycle, as its contents depend on where the arm
            // is now.
            frames.SetTool(State().tcp);
            // Lets any planning under way finish before the next cycle, so the result does not
            // depend on how busy the machine is.
            if (planner->m_Computing) {
                ASSERT_TRUE(WaitFor([&] { return !planner->m_Computing.load(); }));
            }
            ASSERT_LT(samples.size(), 50000u);
        }
        // Without this check a row could pass by planning the second motion only after the first
        // had ended, which would prove nothing about later changes.
        EXPECT_TRUE(plannedAhead) << "the second motion was not planned while the first ran";
        auto const ends = CommandEnds(samples);
        ASSERT_EQ(ends.size(), 2u);
        EXPECT_NEAR((ends[0] - p1).Length(), 0.0f, 1e-3f);
        // Measured against the end from the changed values, with a wider tolerance than the fixed
        // point p1.
        EXPECT_NEAR((ends[1] - row.end).Length(), 0.0f, 1e-2f);
    }
}

} // namespace
