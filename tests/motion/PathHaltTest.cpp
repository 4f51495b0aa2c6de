// Stop, pause and resume of a running program, and a kinematic failure
// under way, through the main interpreter with the linear planner and the
// six-axis arm, stepped every cycle as the control cycle does: the path comes
// to rest within the limits before the program changes its state.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/RobotState.h"
#include "foundation/Vector3.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"
#include "motion/ArmWithWall.h"
#include "motion/IPO.h"
#include "motion/IpoTestHarness.h"
#include "motion/PathGenType.h"
#include "motion/PlannerLimits.h"
#include "motion/ProgramXml.h"
#include "programs/ProgramMemory.h"

using namespace Corvane;
using namespace Corvane::Test;
using DataTypes::RobotState;
using DataTypes::Vector3;
using Kinematic::JointArray;
using Programs::IPO;
using testing::HasSubstr;
using Arm = Kinematic::RobotKinematicArticulatedArm6Axis;

namespace {

constexpr int HALT_CYCLE_MS = 10;
constexpr double CYCLE_S = HALT_CYCLE_MS / 1000.0;
// The limits of PlannerLimits.
constexpr double HALT_JOINT_VEL = 90.0;
constexpr double HALT_JOINT_ACC = 360.0;
constexpr double HALT_CART_VEL = 500.0;
constexpr double HALT_CART_ACC = 2000.0;
constexpr double HALT_JOINT_JERK = 2000.0;
constexpr double HALT_CART_JERK = 10000.0;
// The set-points are floats: their rounding, differenced three times over
// 10 ms cycles, moves the jerk by up to about 2 % of the limits here.
constexpr double JERK_SLACK = 1.03;
// Jerks are read over this many cycles, as the interruption tests read
// them: the path time advances by whole microseconds, and over one cycle a
// microsecond more or less reads as some 5 % of a joint's jerk limit here.
constexpr std::size_t JERK_SPAN = 3;
// Rounding of float set-points differenced twice over one cycle.
constexpr double SLACK = 1.002;

JointArray const HOME{0, 0, 0, 0, 90, 0, 0, 0, 0};
JointArray const START{10, 10, 0, 0, 80, 0, 0, 0, 0};
JointArray const JOINT_TARGET{100, 30, -40, 80, 20, 90, 0, 0, 0};

struct Sample {
    std::array<float, 9> joints;
    Vector3 tcp;
};

enum class Request { Stop, Pause };

class PathHaltTest : public testing::Test {
protected:
    void SetUp() override
    {
        Recorder::Instance().Reset();
        Recorder::Instance().Install(m_Ipo);
        m_Ipo.SetMemory(&m_Memory);
        m_Ipo.SetReplayMode(IPO::SINGLE);
        m_Ipo.SetIgnoreConsistencyCheck(true);
        m_Ipo.InitPathGen(Programs::PATHGEN_02LINEAR, 100.0f, 10.0f, 3);
        m_Ipo.GetPathGenerator()->m_Kinematic = PlannerLimits::Arm().clone();
        PlannerLimits().ApplyTo(m_Ipo);
        UseOverride(100.0f);
        m_Memory.Initialize(&m_MemoryArm, &m_Cycle->m_State);
        TakeLogLines();
    }

    void UseOverride(float overridePercent)
    {
        RobotState const state = m_Cycle ? m_Cycle->m_State : RobotState{};
        m_Cycle = std::make_unique<CycleHarness>(m_Ipo, HALT_CYCLE_MS, overridePercent);
        m_Cycle->m_State = state;
    }

    RobotState& State() { return m_Cycle->m_State; }

    void SetJoints(JointArray const& joints)
    {
        std::copy(joints.begin(), joints.end(), State().jointSetPoints);
        Forward();
    }

    void Forward()
    {
        JointArray joints;
        std::copy_n(State().jointSetPoints, 9, joints.begin());
        m_Model.SetJoints(joints, false);
        State().tcp = m_Model.position;
        State().UpdateABC();
    }

    void Load(std::string const& body)
    {
        m_Files.Write("test.xml", body);
        ASSERT_EQ(m_Ipo.LoadProgramSynchronous("test.xml", true), Motion::IpoResult::Ok);
    }

    void Step()
    {
        m_Cycle->Step();
        Forward();
        Sample s;
        std::copy_n(State().jointSetPoints, 9, s.joints.begin());
        s.tcp = State().tcp.GetTranslation();
        m_Samples.push_back(s);
    }

    // Steps until the interpreter no longer runs; the number of steps. A
    // path the planner still computes (on its own thread) holds the program
    // without moving the arm, so a loaded machine may need more steps: the
    // bound is the steps or a generous time, whichever lasts longer.
    int StepWhileRunning(int maxSteps = 5000)
    {
        int steps = 0;
        auto const ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (m_Ipo.IsRunning() && (steps < maxSteps || std::chrono::steady_clock::now() < ceiling)) {
            Step();
            ++steps;
        }
        EXPECT_FALSE(m_Ipo.IsRunning()) << "still running after " << maxSteps << " cycles";
        return steps;
    }

    // Starts the loaded program and steps it to full speed (the override
    // stretches the path's own ramp).
    void RunToSpeed(float overridePercent = 100.0f)
    {
        m_Samples.clear();
        Step(); // the cycle's state before the start
        m_Ipo.Start();
        // The path is computed on the planner's thread: the robot moves once
        // it is available.
        // A generous ceiling: a loaded machine (the sanitizers, a full
        // suite in parallel) can starve the planner's thread for seconds.
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!m_Ipo.GetPathGenerator()->m_PathAvailable && std::chrono::steady_clock::now() < deadline) {
            m_Cycle->Step();
            std::this_thread::yield();
        }
        ASSERT_TRUE(m_Ipo.GetPathGenerator()->m_PathAvailable);
        for (int i = 0; i < static_cast<int>(6000.0f / overridePercent); ++i) {
            Step();
        }
        ASSERT_TRUE(m_Ipo.IsRunning());
    }

    // Per joint (joint path) or of the tool centre point (Cartesian path):
    // the largest speed and acceleration between samples [from, to) and the
    // speed at `at`.
    struct Extremes {
        double vel = 0.0;
        double acc = 0.0;
        double jerk = 0.0;
    };
    static Extremes JointMotion(std::vector<Sample> const& s, std::size_t from, std::size_t j)
    {
        Extremes m;
        for (std::size_t i = std::max<std::size_t>(from, 2); i < s.size(); ++i) {
            double const v1 = (s[i].joints[j] - s[i - 1].joints[j]) / CYCLE_S;
            double const v0 = (s[i - 1].joints[j] - s[i - 2].joints[j]) / CYCLE_S;
            m.vel = std::max(m.vel, std::fabs(v1));
            m.acc = std::max(m.acc, std::fabs(v1 - v0) / CYCLE_S);
            if (i >= std::max<std::size_t>(from, 3 * JERK_SPAN)) {
                double const h = CYCLE_S * JERK_SPAN;
                double const third = static_cast<double>(s[i].joints[j]) - 3.0 * s[i - JERK_SPAN].joints[j] +
                    3.0 * s[i - 2 * JERK_SPAN].joints[j] - s[i - 3 * JERK_SPAN].joints[j];
                m.jerk = std::max(m.jerk, std::fabs(third) / (h * h * h));
            }
        }
        return m;
    }
    static Extremes TcpMotion(std::vector<Sample> const& s, std::size_t from)
    {
        Extremes m;
        for (std::size_t i = std::max<std::size_t>(from, 2); i < s.size(); ++i) {
            Vector3 const v1 = (s[i].tcp - s[i - 1].tcp) * static_cast<float>(1.0 / CYCLE_S);
            Vector3 const v0 = (s[i - 1].tcp - s[i - 2].tcp) * static_cast<float>(1.0 / CYCLE_S);
            m.vel = std::max(m.vel, static_cast<double>(v1.Length()));
            m.acc = std::max(m.acc, static_cast<double>((v1 - v0).Length()) / CYCLE_S);
            if (i >= std::max<std::size_t>(from, 3 * JERK_SPAN)) {
                double const h = CYCLE_S * JERK_SPAN;
                Vector3 const third = s[i].tcp - s[i - JERK_SPAN].tcp * 3.0f + s[i - 2 * JERK_SPAN].tcp * 3.0f -
                    s[i - 3 * JERK_SPAN].tcp;
                m.jerk = std::max(m.jerk, static_cast<double>(third.Length()) / (h * h * h));
            }
        }
        return m;
    }
    double JointSpeed(std::size_t i, std::size_t j) const
    {
        return std::fabs(m_Samples[i].joints[j] - m_Samples[i - 1].joints[j]) / CYCLE_S;
    }
    double TcpSpeed(std::size_t i) const { return (m_Samples[i].tcp - m_Samples[i - 1].tcp).Length() / CYCLE_S; }

    // Every joint, and on a Cartesian path the tool as well, within the
    // velocity, acceleration and jerk limits from sample `from` on, both ways.
    void ExpectWithinLimits(bool cartesian, std::size_t from) const
    {
        if (cartesian) {
            Extremes const m = TcpMotion(m_Samples, from);
            EXPECT_LE(m.vel, HALT_CART_VEL * SLACK);
            EXPECT_LE(m.acc, HALT_CART_ACC * SLACK);
            EXPECT_LE(m.jerk, HALT_CART_JERK * JERK_SLACK);
        }
        for (std::size_t j = 0; j < 6; ++j) {
            Extremes const m = JointMotion(m_Samples, from, j);
            EXPECT_LE(m.vel, HALT_JOINT_VEL * SLACK) << "joint " << j + 1;
            EXPECT_LE(m.acc, HALT_JOINT_ACC * SLACK) << "joint " << j + 1;
            EXPECT_LE(m.jerk, HALT_JOINT_JERK * JERK_SLACK) << "joint " << j + 1;
        }
    }

    // The fewest cycles in which the speeds at sample i can fall to 0 with
    // the acceleration and jerk limits.
    std::size_t CyclesToRest(bool cartesian, std::size_t i) const
    {
        double const acc = cartesian ? HALT_CART_ACC : HALT_JOINT_ACC;
        double const limit = cartesian ? HALT_CART_JERK : HALT_JOINT_JERK;
        double speed = cartesian ? TcpSpeed(i) : 0.0;
        for (std::size_t j = 0; !cartesian && j < 6; ++j) {
            speed = std::max(speed, JointSpeed(i, j));
        }
        double const seconds = speed >= acc * acc / limit ? speed / acc + acc / limit : 2.0 * std::sqrt(speed / limit);
        // The least time from that speed, with the 10 % a stop may take over
        // it (the path may still be speeding up when the request comes).
        return static_cast<std::size_t>(std::ceil(1.1 * seconds / CYCLE_S));
    }

    ProgramFiles m_Files;
    Programs::ProgramMemory m_Memory;
    Arm m_MemoryArm = PlannerLimits::Arm();
    Arm m_Model = PlannerLimits::Arm();
    TestIpo m_Ipo{IPO::IPO_MAIN};
    std::unique_ptr<CycleHarness> m_Cycle;
    std::vector<Sample> m_Samples;
};

struct HaltCase {
    char const* name;
    bool cartesian;
    Request request;
    float overridePercent;
};

class PathHaltCaseTest : public PathHaltTest, public testing::WithParamInterface<HaltCase> {};

} // namespace

namespace {

// Stop and Pause at speed: the path decelerates within the limits in the
// least time they allow, the program changes its state once at rest, and a
// resumed pause goes on along the path to its target.
TEST_P(PathHaltCaseTest, ComesToRestWithinTheLimitsThenChangesState)
{
    HaltCase const c = GetParam();
    UseOverride(c.overridePercent);
    SetJoints(START);
    RobotState const start = State();
    Vector3 const goal = start.tcp.GetTranslation() + Vector3{0, 300, 0};
    Load(c.cartesian ? LinearXml(1, goal, start, 400) : JointXml(1, JOINT_TARGET, 100));
    RunToSpeed(c.overridePercent);
    Recorder::Instance().TakeEvents();

    std::size_t const requested = m_Samples.size() - 1;
    double const speedBefore = c.cartesian ? TcpSpeed(requested) : JointSpeed(requested, 0);
    // Well under way: the line is programmed at 400 mm/s, and near the wrist
    // the joints' jerk bound may keep its cruise below that.
    ASSERT_GT(speedBefore, (c.cartesian ? 250.0 : 60.0) * c.overridePercent / 100.0) << "not at speed";
    if (c.request == Request::Stop) {
        m_Ipo.Stop(IPO::USER, "");
    } else {
        m_Ipo.Pause(IPO::USER);
    }
    // Nothing changes before the robot is at rest.
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::RUNNING);
    EXPECT_TRUE(Recorder::Instance().Events().empty());
    // The same request again on the way changes nothing: the ramp goes on.
    for (int i = 0; i < 3; ++i) {
        Step();
    }
    if (c.request == Request::Stop) {
        m_Ipo.Stop(IPO::PLC, "");
    } else {
        m_Ipo.Pause(IPO::PLC);
    }

    int const cycles = 3 + StepWhileRunning(500);
    std::size_t const rest = m_Samples.size() - 1;
    // At rest when the state changed: the last set-points repeat the ones
    // before, and more cycles do not move the robot.
    EXPECT_EQ(m_Samples[rest].joints, m_Samples[rest - 1].joints);
    ExpectWithinLimits(c.cartesian, requested - 1);
    EXPECT_GT(cycles, 2) << "stopped without decelerating";
    EXPECT_LE(static_cast<std::size_t>(cycles), CyclesToRest(c.cartesian, requested) + 3);

    auto const events = Recorder::Instance().TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, c.request == Request::Stop ? IpoEvent::Stopped : IpoEvent::Paused);
    EXPECT_EQ(events[0].text, "USER");
    EXPECT_EQ(m_Ipo.GetRunState(), c.request == Request::Stop ? IPO::STOPPED : IPO::PAUSED);
    std::array<float, 9> const halted = m_Samples.back().joints;
    for (int i = 0; i < 5; ++i) {
        Step();
    }
    EXPECT_EQ(m_Samples.back().joints, halted);
    if (c.request == Request::Stop) {
        return;
    }

    // Resumed: from where it rests, back to speed within the limits, on to
    // the programmed target.
    std::size_t const resumed = m_Samples.size() - 1;
    m_Ipo.Start();
    StepWhileRunning();
    ExpectWithinLimits(c.cartesian, resumed);
    if (c.cartesian) {
        EXPECT_NEAR((m_Samples.back().tcp - goal).Length(), 0.0f, 1e-2f);
    } else {
        for (std::size_t j = 0; j < 6; ++j) {
            EXPECT_NEAR(m_Samples.back().joints[j], JOINT_TARGET[j], 1e-3f) << "joint " << j + 1;
        }
    }
    EXPECT_EQ(Recorder::Instance().Events().back().text, "PLAN");
}

INSTANTIATE_TEST_SUITE_P(Halts, PathHaltCaseTest,
                         testing::Values(HaltCase{"JointStopFullSpeed", false, Request::Stop, 100.0f},
                                         HaltCase{"JointPauseAt40", false, Request::Pause, 40.0f},
                                         HaltCase{"JointPauseFullSpeed", false, Request::Pause, 100.0f},
                                         HaltCase{"LinearStopAt40", true, Request::Stop, 40.0f},
                                         HaltCase{"LinearStopFullSpeed", true, Request::Stop, 100.0f},
                                         HaltCase{"LinearPauseFullSpeed", true, Request::Pause, 100.0f}),
                         [](testing::TestParamInfo<HaltCase> const& info) { return std::string(info.param.name); });

// A pause taken back before the robot came to rest: the path speeds up
// again from where it is, within the limits, and ends on its target.
TEST_F(PathHaltTest, StartWhilePausingGoesOnWithoutAStop)
{
    SetJoints(HOME);
    Load(JointXml(1, JOINT_TARGET, 100));
    RunToSpeed();
    std::size_t const requested = m_Samples.size() - 1;
    m_Ipo.Pause(IPO::USER);
    for (int i = 0; i < 5; ++i) {
        Step();
    }
    ASSERT_EQ(m_Ipo.Start(), Motion::IpoResult::Ok);
    StepWhileRunning();
    ExpectWithinLimits(false, requested - 1);
    for (std::size_t j = 0; j < 6; ++j) {
        EXPECT_NEAR(m_Samples.back().joints[j], JOINT_TARGET[j], 1e-3f);
    }
    for (auto const& e : Recorder::Instance().Events()) {
        EXPECT_NE(e.event, IpoEvent::Paused);
    }
}

// A start while a stop comes to rest (a PLC writing stop, then start) is
// kept: the stop completes at rest, then the program starts anew and runs to
// its end; the reply says so. A second start on the way changes nothing.
TEST_F(PathHaltTest, StartDuringAStopStartsOnceAtRest)
{
    SetJoints(HOME);
    Load(JointXml(1, JOINT_TARGET, 100));
    RunToSpeed();
    Recorder::Instance().TakeEvents();
    std::size_t const requested = m_Samples.size() - 1;
    m_Ipo.Stop(IPO::PLC, "");
    Step();
    EXPECT_EQ(m_Ipo.Start(), Motion::IpoResult::StartsAfterStop);
    EXPECT_EQ(m_Ipo.Start(), Motion::IpoResult::StartsAfterStop);
    int cycles = 0;
    while (Recorder::Instance().Events().empty() && cycles++ < 500) {
        Step();
    }
    auto const events = Recorder::Instance().TakeEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].event, IpoEvent::Stopped);
    // At rest when it stopped, running again at once.
    std::size_t const rest = m_Samples.size() - 1;
    EXPECT_EQ(m_Samples[rest].joints, m_Samples[rest - 1].joints);
    EXPECT_TRUE(m_Ipo.IsRunning());
    StepWhileRunning();
    ExpectWithinLimits(false, requested - 1);
    for (std::size_t j = 0; j < 6; ++j) {
        EXPECT_NEAR(m_Samples.back().joints[j], JOINT_TARGET[j], 1e-3f) << "joint " << j + 1;
    }
    // A fault's stop keeps no start.
    Load(JointXml(1, HOME, 100));
    RunToSpeed();
    m_Ipo.Stop(IPO::USER, "");
    EXPECT_EQ(m_Ipo.StopAfterRest(IPO::ERROR, "Kinematic error: limit"), IPO::FaultHalt::Began);
    EXPECT_EQ(m_Ipo.Start(), Motion::IpoResult::Ok);
    StepWhileRunning(500);
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::STOPPED);
}

// Loading or unloading a program while the program moves the robot would
// drop its path at speed: refused with a clear result, the motion goes on
// within the limits to its target; once at rest both are done.
TEST_F(PathHaltTest, LoadAndUnloadWhileMovingAreRefused)
{
    SetJoints(HOME);
    Load(JointXml(1, JOINT_TARGET, 100));
    m_Files.Write("other.xml", JointXml(1, HOME, 100));
    RunToSpeed();
    std::size_t const from = m_Samples.size() - 1;
    ASSERT_TRUE(m_Ipo.IsMoving());
    EXPECT_EQ(m_Ipo.LoadProgramSynchronous("other.xml", true), Motion::IpoResult::RobotMoving);
    EXPECT_EQ(m_Ipo.OpenProgram("other.xml"), Motion::IpoResult::RobotMoving);
    EXPECT_EQ(m_Ipo.UnloadPrograms(), Motion::IpoResult::RobotMoving);
    EXPECT_TRUE(m_Ipo.IsRunning());
    StepWhileRunning();
    ExpectWithinLimits(false, from - 1);
    for (std::size_t j = 0; j < 6; ++j) {
        EXPECT_NEAR(m_Samples.back().joints[j], JOINT_TARGET[j], 1e-3f) << "joint " << j + 1;
    }
    Step();
    EXPECT_FALSE(m_Ipo.IsMoving());
    EXPECT_EQ(m_Ipo.LoadProgramSynchronous("other.xml", true), Motion::IpoResult::Ok);
    EXPECT_EQ(m_Ipo.getMainProgramFile(), "other.xml");
    EXPECT_EQ(m_Ipo.UnloadPrograms(), Motion::IpoResult::Ok);
    EXPECT_FALSE(m_Ipo.IsProgramLoaded());
}

// Motions appended on the fly while the program's last planned motion runs
// are run after it, in order, and the program ends on the last one.
TEST_F(PathHaltTest, MotionAppendedDuringTheLastMotionRunsAfterIt)
{
    SetJoints(HOME);
    Load(JointXml(1, JOINT_TARGET, 100));
    RunToSpeed();
    JointArray const next{50, 10, -10, 20, 60, 0, 0, 0, 0};
    m_Ipo.AddCommandJoint(2, 6, next, 50.0f);
    m_Ipo.AddCommandJoint(3, 6, START, 50.0f);
    std::size_t const from = m_Samples.size() - 1;
    StepWhileRunning();
    ExpectWithinLimits(false, from);
    // Appended motions keep their smoothing (20 % of 10 deg): the path
    // passes the appended target within that distance, plus a cycle's step.
    bool passedNext = false;
    for (std::size_t i = from; i < m_Samples.size() && !passedNext; ++i) {
        double distance = 0.0;
        for (std::size_t j = 0; j < 6; ++j) {
            double const d = static_cast<double>(m_Samples[i].joints[j]) - next[j];
            distance += d * d;
        }
        passedNext = std::sqrt(distance) <= 2.0 + 0.25;
    }
    EXPECT_TRUE(passedNext);
    for (std::size_t j = 0; j < 6; ++j) {
        EXPECT_NEAR(m_Samples.back().joints[j], START[j], 1e-3f) << "joint " << j + 1;
    }
}

// A fault met while the robot applies the set-points: a moving robot comes
// to rest along the path first (also when a stop was already on its way,
// which then ends in the fault), and the program stops with the fault's
// reason and text; a robot at rest is left to stop at once.
TEST_F(PathHaltTest, FaultUnderWayComesToRestAlongThePathThenStopsWithIt)
{
    struct Case {
        char const* name;
        bool userStopFirst;
    };
    for (Case const c : {Case{"AtSpeed", false}, Case{"DuringAStop", true}}) {
        SCOPED_TRACE(c.name);
        SetJoints(HOME);
        Load(JointXml(1, JOINT_TARGET, 100));
        RunToSpeed();
        Recorder::Instance().TakeEvents();
        std::size_t const from = m_Samples.size() - 2;
        if (c.userStopFirst) {
            m_Ipo.Stop(IPO::USER, "");
            Step();
        }
        EXPECT_EQ(m_Ipo.StopAfterRest(IPO::ERROR, "Kinematic error: limit"), IPO::FaultHalt::Began);
        EXPECT_EQ(m_Ipo.StopAfterRest(IPO::ERROR, "Kinematic error: limit"), IPO::FaultHalt::Continues);
        EXPECT_TRUE(m_Ipo.IsRunning());
        int const cycles = StepWhileRunning(500);
        EXPECT_GT(cycles, 5);
        ExpectWithinLimits(false, from);
        EXPECT_EQ(m_Samples.back().joints, m_Samples[m_Samples.size() - 2].joints);
        auto const events = Recorder::Instance().TakeEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].event, IpoEvent::Error);
        EXPECT_EQ(events[0].text, "Kinematic error: limit");
        EXPECT_EQ(m_Ipo.GetRunState(), IPO::STOPPED);
        EXPECT_EQ(m_Ipo.GetLastStopReason(), IPO::ERROR);
        // At rest, or stopped: nothing to halt on.
        EXPECT_EQ(m_Ipo.StopAfterRest(IPO::ERROR, "Kinematic error: limit"), IPO::FaultHalt::AtOnce);
    }
}

// Errors of the hardware and of the robot master stop at once, as before.
TEST_F(PathHaltTest, ErrorStopsAtOnce)
{
    SetJoints(HOME);
    Load(JointXml(1, JOINT_TARGET, 100));
    RunToSpeed();
    Recorder::Instance().TakeEvents();
    m_Ipo.Stop(IPO::ERROR, "Brake active");
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::STOPPED);
    auto const events = Recorder::Instance().Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, IpoEvent::Error);
}

// Out of reach in the middle of a line: the robot comes to rest along the
// line carried on past the wall, within the limits of the tool and of every
// joint, as soon as these allow, then the error stops the program.
TEST_F(PathHaltTest, KinematicFailureUnderWayComesToRestThenReportsTheError)
{
    SetJoints(START);
    RobotState const start = State();
    Vector3 const goal = start.tcp.GetTranslation() + Vector3{0, 300, 0};
    auto const plane = std::make_shared<Wall>();
    float const wall = start.tcp.GetTranslation().y + 150.0f;
    plane->point = Vector3{0, wall, 0};
    m_Ipo.GetPathGenerator()->m_Kinematic = std::make_unique<ArmWithWall>(PlannerLimits::Arm(), plane);
    Load(LinearXml(1, goal, start, 400));
    RunToSpeed();
    plane->armed = true;
    Recorder::Instance().TakeEvents();
    TakeLogLines();

    std::size_t const before = m_Samples.size() - 1;
    StepWhileRunning(500);
    // The failure came mid-path, at speed.
    std::size_t failed = before + 1;
    while (failed < m_Samples.size() && m_Samples[failed].tcp.y <= wall) {
        ++failed;
    }
    ASSERT_LT(failed, m_Samples.size());
    ASSERT_GT(TcpSpeed(failed - 1), 200.0);

    // Tool and joints within their limits throughout, the robot at rest at
    // the end and not earlier than the limits allow, on the line (coasting
    // the joints left it by millimetres).
    ExpectWithinLimits(true, before);
    std::size_t const last = m_Samples.size() - 1;
    EXPECT_EQ(m_Samples[last].joints, m_Samples[last - 1].joints);
    EXPECT_GT(last - failed, 2u);
    EXPECT_LE(last - failed, std::max(CyclesToRest(true, failed), CyclesToRest(false, failed)) + 3);
    Vector3 const from = start.tcp.GetTranslation();
    double deviation = 0.0;
    for (std::size_t i = before; i <= last; ++i) {
        deviation = std::max(deviation,
                             static_cast<double>(std::hypot(m_Samples[i].tcp.x - from.x, m_Samples[i].tcp.z - from.z)));
    }
    EXPECT_LE(deviation, 0.5);

    auto const events = Recorder::Instance().Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().event, IpoEvent::Error);
    EXPECT_THAT(events.back().text, HasSubstr("PGLinear exception"));
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::STOPPED);
    EXPECT_EQ(m_Ipo.GetLastStopReason(), IPO::COMMAND_ERROR);
}

namespace {

// A joint path at a constant speed per joint, for ever.
class SteadyJointPath : public Motion::HaltPath {
public:
    explicit SteadyJointPath(std::array<double, 9> const& degreesPerSecond) : m_Speed(degreesPerSecond) {}
    bool Sample(std::int64_t tUs, Motion::HaltPoint& point) const override
    {
        for (std::size_t j = 0; j < 9; ++j) {
            point.joints[j] = static_cast<float>(m_Speed[j] * static_cast<double>(tUs) * 1e-6);
        }
        return true;
    }
    bool IsCartesian() const override { return false; }

private:
    std::array<double, 9> m_Speed;
};

} // namespace

// A slow-braking arm on a fast cycle: the stop takes far more cycles than a
// halt looks ahead, yet it comes to rest in the least time the limits allow,
// within them, and speeds up again to the nominal advance.
TEST(PathHaltAlone, LongStopAndResumeKeepTheLimitsAndTheLeastTime)
{
    constexpr double T = 0.004;
    constexpr double VEL = 90.0;
    constexpr double ACC = 30.0;
    constexpr double JERK = 2000.0;
    Programs::MotionLimits limits;
    for (std::size_t j = 0; j < 9; ++j) {
        limits.jointVel[j] = static_cast<float>(VEL);
        limits.jointAcc[j] = static_cast<float>(ACC);
        limits.jointAccInc[j] = static_cast<float>(JERK);
    }
    SteadyJointPath const path({VEL, -VEL / 2, 0, 0, 0, 0, 0, 0, 0});
    Motion::PathHalt halt;
    halt.SetLimits(limits, T);
    constexpr std::int64_t NOMINAL = 4000;
    std::vector<double> a1;
    std::int64_t t = 0;
    auto const track = [&] {
        Motion::HaltPoint point;
        ASSERT_TRUE(path.Sample(t, point));
        halt.Track(t, point.joints.data());
        a1.push_back(point.joints[0]);
    };
    for (int i = 0; i < 3; ++i, t += NOMINAL) {
        track();
    }
    t -= NOMINAL;

    halt.BeginStop();
    int cycles = 0;
    for (; halt.GetMode() != Motion::PathHalt::Mode::AtRest && cycles < 5000; ++cycles) {
        t += halt.NextAdvance(path, NOMINAL);
        track();
    }
    ASSERT_EQ(halt.GetMode(), Motion::PathHalt::Mode::AtRest);
    EXPECT_GT(cycles, 2 * Motion::PathHalt::CHECK_CYCLES);
    // v / a + a / j: the least time; the time law plans with a small margin,
    // and with a jerk of about a microsecond of path time per cycle squared
    // the whole microseconds take a little more.
    EXPECT_LE(cycles, static_cast<int>(std::ceil((VEL / ACC + ACC / JERK) / T / 0.95 * 1.05)) + 3);

    halt.Settle();
    halt.BeginResume();
    for (int i = 0; halt.GetMode() != Motion::PathHalt::Mode::Idle && i < 5000; ++i) {
        t += halt.NextAdvance(path, NOMINAL);
        track();
    }
    ASSERT_EQ(halt.GetMode(), Motion::PathHalt::Mode::Idle);
    EXPECT_EQ(halt.NextAdvance(path, NOMINAL), NOMINAL);

    // Positions of a few hundred degrees as floats: a few thousandths of a
    // degree per second squared of rounding.
    for (std::size_t i = 2; i < a1.size(); ++i) {
        double const v1 = (a1[i] - a1[i - 1]) / T;
        double const v0 = (a1[i - 1] - a1[i - 2]) / T;
        ASSERT_LE(std::fabs(v1), VEL * 1.0001) << "cycle " << i;
        ASSERT_LE(std::fabs(v1 - v0) / T, ACC * 1.0001 + 5.0) << "cycle " << i;
    }
}

} // namespace
