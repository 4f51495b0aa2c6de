// What interrupts a moving path: Stop, Pause (and the resume after it),
// override changes and a pose the robot cannot take met under way, at every
// stage of a motion (accelerating, at speed, mid-blend), at 4 ms and 10 ms
// cycles, through the main interpreter
// with the linear planner and the six-axis arm. Every cycle is sampled: the
// speed, acceleration and jerk of the tool, its orientation and every joint
// stay within their limits, a stop takes no longer and goes no further than
// the least a jerk-limited stop from the motion at the request needs, and an
// override is taken up. After a failure the tool stays next to the path it
// followed.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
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
#include "motion/PathGenerator_02Linear.h"
#include "motion/PathSampling.h"
#include "motion/PathStopIdeal.h"
#include "motion/ProgramXml.h"
#include "motion/PlannerLimits.h"
#include "programs/ProgramMemory.h"

using namespace Corvane;
using namespace Corvane::Test;
using DataTypes::RobotState;
using DataTypes::Vector3;
using Kinematic::JointArray;
using Programs::IPO;
namespace PS = Corvane::Test::PathSampling;
namespace StopIdeal = Corvane::Test::PathStopIdeal;

namespace {

// Limits of acceleration and jerk may read a little above 1 through the
// float set-points and the finite differences; anything past these bounds
// is a fault.
constexpr double INTERRUPTION_SPEED_BOUND = 1.001;
constexpr double INTERRUPTION_ACC_BOUND = 1.1;
constexpr double INTERRUPTION_JERK_BOUND = 1.3;
// A stop needs at most this share of the least time and distance.
constexpr double STOP_BOUND = 1.1;
// An override ramp needs at most this share of the least time.
constexpr double RAMP_BOUND = 1.15;
// Below what the float set-points resolve (mm, degrees), a stop as the
// motion begins has no measurable distance.
constexpr double DISTANCE_FLOOR = 1e-4;
// How far the tool may leave the planned path when a pose out of reach
// stops it (mm), on a line and in a blend: the path carried on from the
// latest set-points keeps their curvature and, on a gentle bend, its change
// (measured up to 0.3 mm on lines, 1.3 mm in blends; coasting the joints
// left it by 2 to 8 mm).
constexpr double LINE_DEVIATION = 0.5;
constexpr double BLEND_DEVIATION = 1.5;

JointArray const INTERRUPTION_HOME{0, 0, 0, 0, 90, 0, 0, 0, 0};
JointArray const INTERRUPTION_START{10, 10, 0, 0, 80, 0, 0, 0, 0};
JointArray const INTERRUPTION_JOINT_TARGET{100, 30, -40, 80, 20, 90, 0, 0, 0};
JointArray const BLEND_VIA{60, 20, -20, 40, 60, 30, 0, 0, 0};
JointArray const BLEND_TARGET{0, 40, -50, 60, 30, 90, 0, 0, 0};
// Near the wrist's singularity: A5 at 8 degrees.
JointArray const WRIST_START{10, 10, 0, 0, 8, 0, 0, 0, 0};
// A long move of A1 alone: 10 to 170 degrees.
JointArray const SWING_START{10, 10, 0, 0, 80, 0, 0, 0, 0};
JointArray const SWING_TARGET{170, 10, 0, 0, 80, 0, 0, 0, 0};

// Joint paths; a line; a line near the wrist; two lines blended with a turn
// of the tool by 45 degrees; a line that turns the tool by 45 degrees; the
// long move of A1; two lines at 60 degrees blended at 300 mm/s; two lines at
// 30 degrees blended while the tool turns by 45 degrees; two lines at a
// right angle blended at 300 mm/s, whose speed dips inside the blend.
enum class Path { Joint, Line, JointBlend, WristLine, TurnBlend, TurnLine, Swing, Blend60, TurnBlend30, Corner90 };
// Stop; Pause; Pause and, once paused, Start; override changes from 100 %
// (from 40 % to 100, from 50 % to 100), to 0 and back to 100 once at rest,
// and several changes within one ramp; to 10 % and back to 100 % while the
// ramp runs; the next pose out of reach.
enum class InterruptionRequest {
    Stop,
    Pause,
    To10,
    To50,
    To90,
    To100,
    To0,
    To1,
    From50To100,
    From0To100,
    Repeated,
    PauseResume,
    To10AndBack,
    Failure
};

// An override change: `afterCycles` after the one before (-1: once the path
// rests).
struct OverrideStep {
    int afterCycles;
    float percent;
};

// The override the path starts with, and the changes the request makes.
float InitialOverride(InterruptionRequest r)
{
    return r == InterruptionRequest::To100 ? 40.0f : r == InterruptionRequest::From50To100 ? 50.0f : 100.0f;
}
std::vector<OverrideStep> OverrideSteps(InterruptionRequest r)
{
    switch (r) {
    case InterruptionRequest::To10:
        return {{0, 10.0f}};
    case InterruptionRequest::To50:
        return {{0, 50.0f}};
    case InterruptionRequest::To90:
        return {{0, 90.0f}};
    case InterruptionRequest::To100:
    case InterruptionRequest::From50To100:
        return {{0, 100.0f}};
    case InterruptionRequest::To0:
        return {{0, 0.0f}};
    case InterruptionRequest::To1:
        return {{0, 1.0f}};
    case InterruptionRequest::From0To100:
        return {{0, 0.0f}, {-1, 100.0f}};
    case InterruptionRequest::Repeated:
        return {{0, 10.0f}, {5, 90.0f}, {5, 30.0f}, {3, 100.0f}, {2, 0.0f}, {4, 60.0f}};
    case InterruptionRequest::To10AndBack:
        return {{0, 10.0f}, {20, 100.0f}};
    default:
        return {};
    }
}

// When the request comes: ms after the robot starts to move; at speed; or in
// the middle of the blend.
constexpr int AT_SPEED = -1;
constexpr int MID_BLEND = -2;
// At `percent` of the time the path takes to its end, or of the time its
// blend takes (as a run without the request has them).
constexpr int OF_PATH = -3;
constexpr int OF_BLEND = -4;
// At speed, with room before the path's end for a ramp down to a tenth of
// the speed (a joint move 700 ms, a line 650 ms after the start).
constexpr int AT_CRUISE = -5;

struct Case {
    Path path;
    int atMs;
    InterruptionRequest request;
    int cycleMs;
    int percent = 0;
};

std::string Name(Case const& c)
{
    static char const* const paths[] = {"Joint",     "Line",     "JointBlend", "WristLine",  "TurnBlend",
                                        "TurnLine",  "Swing",    "Blend60",    "TurnBlend30", "Corner90"};
    static char const* const requests[] = {"Stop", "Pause",       "To10",       "To50",       "To90",     "To100",       "To0",
                                           "To1",  "From50To100", "From0To100", "Repeated", "PauseResume", "To10AndBack",
                                           "Failure"};
    std::string const at = c.atMs == AT_SPEED ? "AtSpeed"
        : c.atMs == MID_BLEND                  ? "MidBlend"
        : c.atMs == OF_PATH                    ? std::to_string(c.percent) + "PercentOfPath"
        : c.atMs == OF_BLEND                   ? std::to_string(c.percent) + "PercentOfBlend"
        : c.atMs == AT_CRUISE                  ? std::string("AtCruise")
                                               : std::to_string(c.atMs) + "ms";
    return std::string(paths[static_cast<int>(c.path)]) + "_" + at + "_" + requests[static_cast<int>(c.request)] + "_" +
        std::to_string(c.cycleMs) + "msCycle";
}

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    for (int const cycleMs : {4, 10}) {
        for (Path const path : {Path::Joint, Path::Line}) {
            for (int const at : {20, 100, 200, AT_SPEED}) {
                for (InterruptionRequest const r : {InterruptionRequest::Stop, InterruptionRequest::Pause, InterruptionRequest::To10, InterruptionRequest::To90, InterruptionRequest::To100}) {
                    cases.push_back({path, at, r, cycleMs});
                }
            }
        }
        for (InterruptionRequest const r : {InterruptionRequest::Stop, InterruptionRequest::To10}) {
            cases.push_back({Path::JointBlend, MID_BLEND, r, cycleMs});
        }
        // An override of 0 while the path speeds up on its own.
        for (Path const path : {Path::Joint, Path::Line}) {
            cases.push_back({path, 20, InterruptionRequest::To0, cycleMs});
        }
        // Override steps beyond those, and resumes.
        for (Path const path : {Path::Joint, Path::Line}) {
            for (int const at : {100, AT_SPEED}) {
                for (InterruptionRequest const r : {InterruptionRequest::To0, InterruptionRequest::To1, InterruptionRequest::From50To100, InterruptionRequest::From0To100,
                                        InterruptionRequest::Repeated, InterruptionRequest::PauseResume}) {
                    cases.push_back({path, at, r, cycleMs});
                }
            }
        }
        for (InterruptionRequest const r : {InterruptionRequest::Repeated, InterruptionRequest::PauseResume}) {
            cases.push_back({Path::JointBlend, MID_BLEND, r, cycleMs});
        }
        // Cartesian paths where the joints lead: near the wrist, and a blend
        // that turns the tool.
        for (int const at : {100, AT_SPEED}) {
            for (InterruptionRequest const r : {InterruptionRequest::Stop, InterruptionRequest::Pause, InterruptionRequest::PauseResume, InterruptionRequest::To10, InterruptionRequest::To0,
                                    InterruptionRequest::Repeated}) {
                cases.push_back({Path::WristLine, at, r, cycleMs});
            }
        }
        for (InterruptionRequest const r : {InterruptionRequest::Stop, InterruptionRequest::Pause, InterruptionRequest::PauseResume, InterruptionRequest::To10}) {
            cases.push_back({Path::TurnBlend, MID_BLEND, r, cycleMs});
        }
        // Out of reach under way: on a line (speeding up, at speed), mid-blend
        // and on a line that turns the tool.
        for (Case const failure : {Case{Path::Line, 100, InterruptionRequest::Failure, cycleMs},
                                   Case{Path::Line, AT_SPEED, InterruptionRequest::Failure, cycleMs},
                                   Case{Path::TurnBlend, MID_BLEND, InterruptionRequest::Failure, cycleMs},
                                   Case{Path::TurnLine, AT_SPEED, InterruptionRequest::Failure, cycleMs}}) {
            cases.push_back(failure);
        }
    }
    // Where the joint path still speeds up on its own: a stop as it levels
    // out on its speed limit (taken back more gently than the path does,
    // the acceleration carried the arm past that limit), an override ramp
    // ended by an override of 0 as the path levels out, and a resume where
    // the path accelerates at its limit (every law up to the full advance
    // passes it; the resume went on with the fastest after half a second),
    // and an override of 1 % as the path begins (no law down to it kept
    // the limits until the path was at speed: the arm sped up to full
    // speed first).
    for (Case const found : {Case{Path::Joint, 300, InterruptionRequest::Stop, 4}, Case{Path::Joint, 300, InterruptionRequest::Stop, 10},
                             Case{Path::Joint, 120, InterruptionRequest::Repeated, 10},
                             Case{Path::Joint, 110, InterruptionRequest::PauseResume, 4}, Case{Path::Joint, 20, InterruptionRequest::To1, 4}}) {
        cases.push_back(found);
    }
    for (int const cycleMs : {4, 10}) {
        // A halt where the path already slows down to its end, or its end is
        // within the stop's distance: no gentler than the path itself.
        for (Path const path : {Path::Swing, Path::Line}) {
            for (int const percent : {80, 85, 90, 95, 98}) {
                cases.push_back({path, OF_PATH, InterruptionRequest::Stop, cycleMs, percent});
            }
        }
        for (InterruptionRequest const r : {InterruptionRequest::Pause, InterruptionRequest::To0}) {
            cases.push_back({Path::Swing, OF_PATH, r, cycleMs, 90});
        }
        // A halt inside a blend of two lines at 60 degrees and of one that
        // turns the tool: where another quantity than the one the stop is
        // planned on bounds it, the stop lowers its share of the limits (the
        // deceleration under way came down to it at once: the tool's jerk
        // up to 5.9 times its limit); where the tool leads, the inward
        // acceleration falls with the speed (a stop that kept only the
        // speed's jerk took the tool's to 1.47 times its limit).
        for (Path const path : {Path::Blend60, Path::TurnBlend30}) {
            for (int const percent : {5, 25, 50, 75, 95}) {
                cases.push_back({path, OF_BLEND, InterruptionRequest::Stop, cycleMs, percent});
            }
            for (int const percent : {25, 75}) {
                cases.push_back({path, OF_BLEND, InterruptionRequest::Pause, cycleMs, percent});
            }
        }
        // Out of reach a quarter into and out of the 60 degree blend, where
        // its curvature changes fastest: the way carried on follows that
        // change too (carrying on the curvature alone left the blend by 4.2
        // to 5 mm).
        for (int const percent : {25, 75}) {
            cases.push_back({Path::Blend60, OF_BLEND, InterruptionRequest::Failure, cycleMs, percent});
        }
        // Inside a blend whose speed dips: an override to 10 % and back at
        // the dip's bottom.
        cases.push_back({Path::Corner90, OF_BLEND, InterruptionRequest::To10AndBack, cycleMs, 50});
    }
    // A halt there at the dip's bottom and as the speed rises again, and a
    // failure at the bottom (its way on keeps the limits within about 1.3
    // mm of the path). At the bottom the stop ran 1.12 times as long and
    // 1.27 times as far as the least stop, the failure's 1.2 times as far:
    // the stop read the bend of each stretch as its larger end's. Not in
    // the table yet: a halt as the speed falls (at a quarter of the
    // blend), about 1.1 to 1.15 times as long and 1.15 to 1.4 times as far
    // (leaving the bend the stop must speed up a little where the least
    // stop, which reads the bend over longer chords, need not). There the
    // tool's jerk along the bend at constant speed (v^3 k^2 and v^3 k')
    // alone passes its limit: the stop coasts at its speed for some 70 ms
    // past the bend's peak, where the least stop, finding no jerk that
    // keeps the limits, decelerates at the jerk limit's size and takes the
    // tool's jerk to 1.07 to 1.22 times its limit meanwhile.
    for (int const cycleMs : {4, 10}) {
        for (int const percent : {50, 75}) {
            for (InterruptionRequest const r : {InterruptionRequest::Stop, InterruptionRequest::Pause}) {
                cases.push_back({Path::Corner90, OF_BLEND, r, cycleMs, percent});
            }
        }
        cases.push_back({Path::Corner90, OF_BLEND, InterruptionRequest::Failure, cycleMs, 50});
    }

    for (int const cycleMs : {4, 10}) {
        // A lower override at speed: the ramp runs at the limits of the
        // quantity that leads it (it ran at about two thirds of them).
        for (Path const path : {Path::Joint, Path::Line}) {
            for (InterruptionRequest const r : {InterruptionRequest::To10, InterruptionRequest::To50}) {
                cases.push_back({path, AT_CRUISE, r, cycleMs});
            }
        }
    }
    return cases;
}

// Every request at every 10 ms of the first 400 ms of a joint move, a line,
// a line near the wrist and one that turns the tool, and mid-blend, at both
// cycle times: a sweep too long for every run, instantiated only with
// CORVANE_HALT_SWEEP set (then --gtest_filter='Sweep/*').
std::vector<Case> SweepCases()
{
    std::vector<Case> cases;
    if (std::getenv("CORVANE_HALT_SWEEP") == nullptr) {
        return cases;
    }
    InterruptionRequest const requests[] = {InterruptionRequest::Stop,        InterruptionRequest::Pause,      InterruptionRequest::PauseResume, InterruptionRequest::To10,
                                InterruptionRequest::To90,        InterruptionRequest::To100,      InterruptionRequest::To0,         InterruptionRequest::To1,
                                InterruptionRequest::From50To100, InterruptionRequest::From0To100, InterruptionRequest::Repeated};
    for (int const cycleMs : {4, 10}) {
        for (Path const path : {Path::Joint, Path::Line, Path::WristLine, Path::TurnLine}) {
            for (int at = 0; at <= 400; at += 10) {
                for (InterruptionRequest const r : requests) {
                    cases.push_back({path, at, r, cycleMs});
                }
            }
        }
        for (Path const path : {Path::JointBlend, Path::TurnBlend}) {
            for (InterruptionRequest const r : requests) {
                cases.push_back({path, MID_BLEND, r, cycleMs});
            }
        }
    }
    return cases;
}

// The least time and distance in which a motion at speed v (> 0) with
// acceleration a along it comes to rest with acceleration and jerk limits:
// the acceleration taken back at the jerk limit down to the deceleration
// limit (or less), held, and back to 0 as the speed reaches 0.
struct Ideal {
    double seconds = 0.0;
    double distance = 0.0;
};
Ideal IdealStop(double v, double a, double accLimit, double jerkLimit)
{
    a = std::clamp(a, -accLimit, accLimit);
    // The peak deceleration p: v + (a^2 - p^2) / 2J - p^2 / 2J - p t2 = 0.
    double peak = std::sqrt(std::max(0.0, jerkLimit * v + a * a / 2.0));
    double hold = 0.0;
    if (peak > accLimit) {
        peak = accLimit;
        hold = (v + a * a / (2.0 * jerkLimit) - accLimit * accLimit / jerkLimit) / accLimit;
    }
    peak = std::max(peak, -a);
    // The profile integrated finely.
    Ideal ideal;
    double const dt = 1e-6;
    double speed = v;
    double acc = a;
    double held = 0.0;
    int phase = acc > -peak ? 0 : 1;
    while (phase < 3 && ideal.seconds < 100.0) {
        double jerk = 0.0;
        if (phase == 0) {
            jerk = -jerkLimit;
        } else if (phase == 2) {
            jerk = jerkLimit;
        }
        acc += jerk * dt;
        speed += acc * dt;
        ideal.distance += std::max(speed, 0.0) * dt;
        ideal.seconds += dt;
        if (phase == 0 && acc <= -peak) {
            phase = 1;
        } else if (phase == 1 && (held += dt) >= hold) {
            phase = 2;
        } else if (phase == 2 && (acc >= 0.0 || speed <= 0.0)) {
            phase = 3;
        }
        if (speed <= 0.0) {
            phase = 3;
        }
    }
    return ideal;
}

class PathInterruptionTest : public testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        Recorder::Instance().Reset();
        Recorder::Instance().Install(m_Ipo);
        m_Ipo.SetMemory(&m_Memory);
        m_Ipo.SetReplayMode(IPO::SINGLE);
        m_Ipo.SetIgnoreConsistencyCheck(true);
        m_Ipo.InitPathGen(Programs::PATHGEN_02LINEAR, 100.0f, 20.0f, 3);
        m_Ipo.GetPathGenerator()->m_Kinematic = PlannerLimits::Arm().clone();
        PlannerLimits().ApplyTo(m_Ipo);
        m_Memory.Initialize(&m_MemoryArm, &m_State);
        TakeLogLines();
    }

    void SetJoints(JointArray const& joints)
    {
        std::copy(joints.begin(), joints.end(), m_State.jointSetPoints);
        m_Model.SetJoints(joints, false);
        m_State.tcp = m_Model.position;
        m_State.UpdateABC();
    }

    void Step(int cycleMs, bool cartesian)
    {
        m_State.gripperValues[0] = -1.0f;
        m_Ipo.GetNextPosition(cycleMs, m_Override, &m_State);
        JointArray joints;
        std::copy_n(m_State.jointSetPoints, 9, joints.begin());
        m_Model.SetJoints(joints, false);
        m_State.tcp = m_Model.position;
        m_State.UpdateABC();
        PS::Sample sample;
        std::copy_n(m_State.jointSetPoints, 9, sample.joints.begin());
        sample.pose = m_Model.position;
        sample.position = m_Model.position.GetTranslation();
        sample.cartesian = cartesian;
        m_Run.samples.push_back(sample);
    }

    bool Moved(std::size_t i) const
    {
        auto const& s = m_Run.samples;
        for (std::size_t j = 0; j < 6; ++j) {
            if (std::fabs(s[i].joints[j] - s[i - 1].joints[j]) > 1e-6) {
                return true;
            }
        }
        return false;
    }

    // A ramp from a steady speed to `share` of it, requested at sample
    // `requested`, takes at most RAMP_BOUND times the least time a
    // jerk-limited change of speed needs: the quantity that needs the
    // longest (the tool or a joint; each one's speed scales with the
    // path's) sets it. The ramp has ended when the tool (a line) or the
    // fastest joint (a joint move) is within a hundredth of its speed of
    // the new one.
    void ExpectLeastRampTime(std::size_t requested, double share, bool cartesian, double dt, PS::Limits const& limits)
    {
        auto const& s = m_Run.samples;
        auto const speedOf = [&](std::size_t i, int q) {
            return q < 0 ? static_cast<double>((s[i].position - s[i - 1].position).Length()) / dt
                         : std::fabs(static_cast<double>(s[i].joints[static_cast<std::size_t>(q)]) -
                                     s[i - 1].joints[static_cast<std::size_t>(q)]) /
                    dt;
        };
        auto const leastChange = [](double change, double acc, double jerk) {
            return change >= acc * acc / jerk ? change / acc + acc / jerk : 2.0 * std::sqrt(change / jerk);
        };
        double least = 0.0;
        int tracked = cartesian ? -1 : 0;
        if (cartesian) {
            least = leastChange((1.0 - share) * speedOf(requested, -1), limits.cartAcc, limits.cartJerk);
        }
        for (int j = 0; j < 6; ++j) {
            double const v = speedOf(requested, j);
            least = std::max(least, leastChange((1.0 - share) * v, limits.jointAcc[static_cast<std::size_t>(j)],
                                                limits.jointJerk[static_cast<std::size_t>(j)]));
            if (!cartesian && v > speedOf(requested, tracked)) {
                tracked = j;
            }
        }
        double const from = speedOf(requested, tracked);
        std::size_t end = requested;
        while (end + 1 < s.size() && std::fabs(speedOf(end, tracked) - share * from) > 0.01 * from) {
            ++end;
        }
        ASSERT_LT(end + 1, s.size()) << "the ramp never reached the new speed";
        double const seconds = static_cast<double>(end - requested) * dt;
        EXPECT_LE(seconds, RAMP_BOUND * least) << "least " << least << " s";
    }

    // Two lines blended at `corner`: the second one `secondLeg` long, ending
    // at the orientation of `end`.
    void WriteCorner(Vector3 const& corner, Vector3 const& secondLeg, RobotState const& start, RobotState const& end,
                     float speed, int blend)
    {
        m_Files.Write("test.xml",
                      LinearXml(1, corner, start, speed, blend) + LinearXml(2, corner + secondLeg, end, speed));
    }

    float m_Override = 100.0f;
    RobotState m_State;
    PS::Trace m_Run;
    ProgramFiles m_Files;
    Programs::ProgramMemory m_Memory;
    Kinematic::RobotKinematicArticulatedArm6Axis m_MemoryArm = PlannerLimits::Arm();
    Kinematic::RobotKinematicArticulatedArm6Axis m_Model = PlannerLimits::Arm();
    TestIpo m_Ipo{IPO::IPO_MAIN};
};

} // namespace

namespace {

TEST_P(PathInterruptionTest, KeepsEveryLimitAndStopsInTheLeastTime)
{
    Case const c = GetParam();
    bool const cartesian = c.path != Path::Joint && c.path != Path::JointBlend && c.path != Path::Swing;
    bool const blend = c.path == Path::JointBlend || c.path == Path::TurnBlend || c.path == Path::Blend60 ||
        c.path == Path::TurnBlend30 || c.path == Path::Corner90;
    bool const failure = c.request == InterruptionRequest::Failure;
    auto const wall = std::make_shared<Wall>();
    if (failure) {
        m_Ipo.GetPathGenerator()->m_Kinematic = std::make_unique<ArmWithWall>(PlannerLimits::Arm(), wall);
    }
    double const dt = c.cycleMs / 1000.0;
    PS::Limits limits = PS::EqualLimits();
    if (c.path == Path::Corner90) {
        // The joints ten times as fast: the tool leads the corner, as the
        // corner the dip is made for.
        for (auto* joint : {&limits.jointVel, &limits.jointAcc, &limits.jointJerk}) {
            for (float& v : *joint) {
                v *= 10.0f;
            }
        }
        float vel[9];
        float acc[9];
        float jerk[9];
        std::copy_n(limits.jointVel.begin(), 9, vel);
        std::copy_n(limits.jointAcc.begin(), 9, acc);
        std::copy_n(limits.jointJerk.begin(), 9, jerk);
        m_Ipo.InitJointMaxValues(vel, acc, jerk, PlannerLimits::CART_VEL, 2000.0f, 10000.0f, 180.0, 720.0, 3600.0);
    }

    JointArray const first = c.path == Path::WristLine ? WRIST_START
        : c.path == Path::Swing                        ? SWING_START
        : cartesian                                    ? INTERRUPTION_START
                                                       : INTERRUPTION_HOME;
    SetJoints(first);
    RobotState const start = m_State;
    Vector3 const from = start.tcp.GetTranslation();
    // The programmed tool speed of a Cartesian path.
    float speed = 400.0f;
    switch (c.path) {
    case Path::Joint:
        m_Files.Write("test.xml", JointXml(1, INTERRUPTION_JOINT_TARGET, 100));
        break;
    case Path::Line:
        m_Files.Write("test.xml", LinearXml(1, from + Vector3{0, 300, 0}, start, speed));
        break;
    case Path::JointBlend:
        m_Files.Write("test.xml", JointXml(1, BLEND_VIA, 100, 100) + JointXml(2, BLEND_TARGET, 100));
        break;
    case Path::WristLine:
        speed = 250.0f;
        m_Files.Write("test.xml", LinearXml(1, from + Vector3{0, 300, 0}, start, speed));
        break;
    case Path::TurnBlend: {
        RobotState turned = start;
        turned.C += 45.0f;
        m_Files.Write("test.xml", LinearXml(1, from + Vector3{0, 200, 0}, start, speed, 60) +
                                      LinearXml(2, from + Vector3{-200, 200, 0}, turned, speed));
        break;
    }
    case Path::TurnLine: {
        RobotState turned = start;
        turned.C += 45.0f;
        m_Files.Write("test.xml", LinearXml(1, from + Vector3{0, 300, 0}, turned, speed));
        break;
    }
    case Path::Swing:
        m_Files.Write("test.xml", JointXml(1, SWING_TARGET, 100));
        break;
    case Path::Blend60:
        speed = 300.0f;
        WriteCorner(from + Vector3{0, 200, 0}, Vector3{-173.205f, 100, 0}, start, start, speed, 100);
        break;
    case Path::TurnBlend30: {
        speed = 300.0f;
        RobotState turned = start;
        turned.C += 45.0f;
        WriteCorner(from + Vector3{0, 200, 0}, Vector3{-100, 173.205f, 0}, start, turned, speed, 100);
        break;
    }
    case Path::Corner90:
        speed = 300.0f;
        WriteCorner(from + Vector3{0, 300, 0}, Vector3{-300, 0, 0}, start, start, speed, 20);
        break;
    }
    ASSERT_EQ(m_Ipo.LoadProgramSynchronous("test.xml", true), Motion::IpoResult::Ok);
    m_Override = InitialOverride(c.request);

    // Started; the path is computed on the planner's thread.
    auto* const planner = dynamic_cast<Programs::PathGenerator_02Linear*>(m_Ipo.GetPathGenerator());
    ASSERT_NE(planner, nullptr);
    auto const run = [&] {
        Step(c.cycleMs, cartesian);
        ASSERT_EQ(m_Ipo.Start(), Motion::IpoResult::Ok);
        // A generous ceiling: a loaded machine (the sanitizers, a full
        // suite in parallel) can starve the planner's thread for seconds.
        // One cycle hands the program to the planner; no further cycle runs
        // until the path is there, so the arm always starts to move in the
        // first cycle recorded after this, however long the planner took
        // (a cycle run while the path came could already move it, unseen).
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        m_State.gripperValues[0] = -1.0f;
        m_Ipo.GetNextPosition(c.cycleMs, m_Override, &m_State);
        while (!planner->m_PathAvailable && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        ASSERT_TRUE(planner->m_PathAvailable);
    };
    // The arm blends into the second move only when the planner's thread
    // planned it in time: a loaded machine can starve that thread, and the
    // arm then comes to rest at the via point. On a blend each cycle up to
    // the request first waits until no computation runs, as the cycles of
    // an idle machine find it.
    auto const waitForPlanner = [&] {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (blend && planner->m_Computing && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
    };
    // A failure is measured against the path the program runs without it; a
    // request at a share of the path or of its blend comes where that run
    // has it.
    std::vector<Vector3> planned;
    std::vector<PS::Sample> reference;
    std::size_t requestAt = 0;
    std::size_t referenceRest = 0;
    // Near the wrist, a stop is held to the least along the path as well.
    bool const stopRequest = c.request == InterruptionRequest::Stop || c.request == InterruptionRequest::Pause ||
        c.request == InterruptionRequest::To0;
    if (failure || c.atMs == OF_PATH || c.atMs == OF_BLEND || (c.path == Path::WristLine && stopRequest)) {
        run();
        for (int i = 0; i < 5000 && m_Ipo.IsRunning(); ++i) {
            waitForPlanner();
            Step(c.cycleMs, cartesian);
        }
        ASSERT_FALSE(m_Ipo.IsRunning());
        auto const& s = m_Run.samples;
        for (PS::Sample const& sample : s) {
            planned.push_back(sample.position);
        }
        std::size_t firstMoving = 0;
        std::size_t lastMoving = 0;
        for (std::size_t i = 1; i < s.size(); ++i) {
            if (Moved(i)) {
                firstMoving = firstMoving == 0 ? i : firstMoving;
                lastMoving = i;
            }
        }
        ASSERT_GT(lastMoving, firstMoving + 10);
        std::size_t from = firstMoving;
        std::size_t to = lastMoving;
        if (c.atMs == OF_BLEND) {
            // The blend: from the first cycle whose motion leaves the first
            // line's direction to the first one on the second line's.
            auto const way = [&](std::size_t i) {
                Vector3 const d = s[i].position - s[i - 1].position;
                return d * (1.0f / d.Length());
            };
            Vector3 const firstWay = way(firstMoving + 5);
            Vector3 const lastWay = way(lastMoving - 5);
            double const off = std::cos(0.5 / 180.0 * 3.141592653589793);
            from = to = 0;
            for (std::size_t i = firstMoving + 1; i <= lastMoving && to == 0; ++i) {
                Vector3 const d = way(i);
                if (from == 0 && d.x * firstWay.x + d.y * firstWay.y + d.z * firstWay.z < off) {
                    from = i;
                }
                if (from != 0 && d.x * lastWay.x + d.y * lastWay.y + d.z * lastWay.z >= off) {
                    to = i;
                }
            }
            ASSERT_GT(to, from + 10) << "no blend";
            if (c.path == Path::Corner90) {
                // The blend's speed dips: inside it the tool passes well
                // below the speed it has at either end.
                auto const toolSpeed = [&](std::size_t i) {
                    return static_cast<double>((s[i].position - s[i - 1].position).Length()) / dt;
                };
                double lowest = std::numeric_limits<double>::infinity();
                for (std::size_t i = from; i <= to; ++i) {
                    lowest = std::min(lowest, toolSpeed(i));
                }
                std::printf("[ dip      ] %.1f mm/s at the blend's start, %.1f lowest, %.1f at its end\n",
                            toolSpeed(from), lowest, toolSpeed(to));
                ASSERT_LT(lowest, 0.95 * std::min(toolSpeed(from), toolSpeed(to))) << "the blend does not dip";
            }
        }
        requestAt = from + static_cast<std::size_t>(std::lround(c.percent / 100.0 * static_cast<double>(to - from)));
        referenceRest = lastMoving;
        reference = s;
        m_Run.samples.clear();
        SetJoints(first);
    }
    run();
    double atMs = c.atMs;
    if (c.atMs == AT_SPEED) {
        atMs = 700.0 * 100.0 / m_Override;
    }
    if (c.atMs == AT_CRUISE) {
        atMs = c.path == Path::Line ? 650.0 : 700.0;
    }
    if (c.atMs == MID_BLEND) {
        // Joints: A1 turns back in the middle of the blend. Lines: the tool
        // moves as much along -x as along y.
        auto const midBlend = [&] {
            auto const& s = m_Run.samples;
            auto const& a = s[s.size() - 2];
            auto const& b = s.back();
            if (c.path == Path::JointBlend) {
                return b.joints[0] < a.joints[0];
            }
            Vector3 const move = b.position - a.position;
            return -move.x >= move.y && move.x < 0.0f;
        };
        Step(c.cycleMs, cartesian);
        for (int i = 0; i < 2000 && !midBlend(); ++i) {
            waitForPlanner();
            Step(c.cycleMs, cartesian);
        }
    } else if (c.atMs == OF_PATH || c.atMs == OF_BLEND) {
        while (m_Run.samples.size() <= requestAt && m_Ipo.IsRunning()) {
            waitForPlanner();
            Step(c.cycleMs, cartesian);
        }
    } else {
        // At 0 ms: the first cycle in which the arm moves (a joint path's
        // first set-point can still equal the start).
        int const before = static_cast<int>(std::lround(atMs / c.cycleMs));
        for (int i = 0; i < before + 1 || (i < 10 && !Moved(m_Run.samples.size() - 1)); ++i) {
            Step(c.cycleMs, cartesian);
        }
    }
    ASSERT_TRUE(m_Ipo.IsRunning());
    std::size_t const requested = m_Run.samples.size() - 1;
    ASSERT_TRUE(Moved(requested));

    bool const halt = c.request == InterruptionRequest::Stop || c.request == InterruptionRequest::Pause || failure;
    switch (c.request) {
    case InterruptionRequest::Stop:
        m_Ipo.Stop(IPO::USER, "");
        break;
    case InterruptionRequest::Failure: {
        // A wall across the motion right ahead of the tool: the next sample
        // of the path is out of reach.
        auto const& s = m_Run.samples;
        Vector3 const way = s[requested].position - s[requested - 1].position;
        wall->normal = way * (1.0f / way.Length());
        wall->point = s[requested].position + wall->normal * 0.001f;
        wall->armed = true;
        break;
    }
    case InterruptionRequest::Pause:
    case InterruptionRequest::PauseResume:
        m_Ipo.Pause(IPO::USER);
        break;
    default:
        break;
    }
    if (c.request == InterruptionRequest::PauseResume) {
        // Paused, then started again: back to speed along the path.
        for (int i = 0; i < 2000 && m_Ipo.IsRunning(); ++i) {
            Step(c.cycleMs, cartesian);
        }
        ASSERT_EQ(m_Ipo.GetRunState(), IPO::PAUSED);
        ASSERT_EQ(m_Ipo.Start(), Motion::IpoResult::Ok);
    }
    // The override changes, each after the cycles given (or once at rest).
    int cycles = 0;
    bool still = false;
    for (OverrideStep const& step : OverrideSteps(c.request)) {
        for (int i = 0; step.afterCycles < 0 ? i < 2000 && !still : i < step.afterCycles; ++i) {
            Step(c.cycleMs, cartesian);
            still = !Moved(m_Run.samples.size() - 1);
            ++cycles;
        }
        ASSERT_TRUE(m_Ipo.IsRunning());
        m_Override = step.percent;
    }
    // A halt runs until the program stops or pauses; the rest for a second
    // after the last change, or to the end of the program. Where the path
    // still accelerates on its own (near the wrist), a new override waits up
    // to about half a second for a ramp that keeps every limit: two seconds
    // there.
    bool const slow = c.path == Path::WristLine;
    int const after = halt ? 2000 : (slow ? 2000 : 1000) / c.cycleMs;
    for (int i = 0; i < after && m_Ipo.IsRunning(); ++i) {
        Step(c.cycleMs, cartesian);
    }

    // Every quantity within its limits, all the way.
    PS::PathRatios const ratios = PS::Measure(m_Run, limits, dt);
    auto const& r = ratios.of[cartesian ? 1 : 0];
    // On top of the bounds, the measurement's own noise floor (its
    // readings on straight moves at 4 ms; less at 10 ms).
    double const accFloor[] = {PS::TOOL_ACC_FLOOR / limits.cartAcc, PS::ORI_ACC_FLOOR / limits.oriAcc,
                               PS::JOINT_ACC_FLOOR / limits.jointAcc[0]};
    double const jerkFloor[] = {PS::TOOL_JERK_FLOOR / limits.cartJerk, PS::ORI_JERK_FLOOR / limits.oriJerk,
                                PS::JOINT_JERK_FLOOR / limits.jointJerk[0]};
    // The highest share of a limit, printed (as the stop's and a failure's
    // figures below) to compare runs.
    double top[3] = {};
    for (int q = cartesian ? 0 : PS::FIRST_JOINT; q < PS::QUANTITIES; ++q) {
        top[0] = std::max(top[0], r[static_cast<std::size_t>(q)].speed);
        top[1] = std::max(top[1], r[static_cast<std::size_t>(q)].acc);
        top[2] = std::max(top[2], r[static_cast<std::size_t>(q)].jerk);
    }
    std::printf("[ limits   ] speed %.3f, acceleration %.3f, jerk %.3f of the limit at most\n", top[0], top[1], top[2]);
    for (int q = cartesian ? 0 : PS::FIRST_JOINT; q < PS::QUANTITIES; ++q) {
        SCOPED_TRACE(PS::QuantityName(q));
        std::size_t const f = static_cast<std::size_t>(std::min(q, 2));
        EXPECT_LE(r[static_cast<std::size_t>(q)].speed, INTERRUPTION_SPEED_BOUND);
        EXPECT_LE(r[static_cast<std::size_t>(q)].acc, INTERRUPTION_ACC_BOUND + accFloor[f]);
        EXPECT_LE(r[static_cast<std::size_t>(q)].jerk, INTERRUPTION_JERK_BOUND + jerkFloor[f]);
    }

    auto const& s = m_Run.samples;
    if (!halt) {
        // The new override is taken up: then the path still moves (or has
        // ended), at no more than the new share of its limits; at 0 it
        // rests.
        ASSERT_GT(s.size(), requested + 2);
        std::size_t const last = s.size() - 1;
        if (m_Ipo.IsRunning()) {
            EXPECT_EQ(Moved(last), m_Override > 0.0f);
            double top = 0.0;
            for (std::size_t j = 0; j < 6; ++j) {
                top = std::max(top, std::fabs(s[last].joints[j] - s[last - 1].joints[j]) / dt / limits.jointVel[j]);
            }
            if (cartesian) {
                top = std::max(top, (s[last].position - s[last - 1].position).Length() / dt / speed);
            }
            EXPECT_LE(top, m_Override / 100.0 + 0.01);
        }
        if (c.atMs == AT_CRUISE) {
            ExpectLeastRampTime(requested, m_Override / 100.0, cartesian, dt, limits);
        }
        // An override of 0 brings the path to rest as fast as a Stop.
        if (c.request != InterruptionRequest::To0) {
            return;
        }
        ASSERT_TRUE(m_Ipo.IsRunning());
    } else {
        // At rest, in the state asked for (stopped by the failure's error).
        EXPECT_FALSE(m_Ipo.IsRunning());
        EXPECT_EQ(m_Ipo.GetRunState(), c.request == InterruptionRequest::Pause ? IPO::PAUSED : IPO::STOPPED);
    }
    if (failure) {
        EXPECT_EQ(m_Ipo.GetLastStopReason(), IPO::COMMAND_ERROR);
        // Beyond the failure the tool follows the path carried on from its
        // latest set-points, next to the path planned.
        double deviation = 0.0;
        for (std::size_t i = requested; i < s.size(); ++i) {
            double nearest = std::numeric_limits<double>::infinity();
            for (std::size_t k = 1; k < planned.size(); ++k) {
                Vector3 const a = planned[k - 1];
                Vector3 const ab = planned[k] - a;
                Vector3 const ap = s[i].position - a;
                double const length = static_cast<double>(ab.x * ab.x + ab.y * ab.y + ab.z * ab.z);
                double const along = length > 0.0
                    ? std::clamp(static_cast<double>(ap.x * ab.x + ap.y * ab.y + ap.z * ab.z) / length, 0.0, 1.0)
                    : 0.0;
                Vector3 const off = ap - ab * static_cast<float>(along);
                nearest = std::min(nearest, static_cast<double>(off.Length()));
            }
            deviation = std::max(deviation, nearest);
        }
        std::printf("[ off path ] %.2f mm\n", deviation);
        EXPECT_LE(deviation, blend ? BLEND_DEVIATION : LINE_DEVIATION);
    }
    std::size_t moving = requested;
    for (std::size_t i = requested + 1; i < s.size(); ++i) {
        if (Moved(i)) {
            moving = i;
        }
    }
    if (halt && cartesian && moving > requested) {
        // The stop comes to rest with its deceleration taken back: the
        // tool's last cycle is no faster than a few cycles at the jerk limit
        // take back (a stop whose deceleration was still under way as the
        // speed reached 0 read within the jerk bound over three cycles).
        double const last = static_cast<double>((s[moving].position - s[moving - 1].position).Length()) / dt;
        EXPECT_LE(last, 3.0 * limits.cartJerk * dt * dt + PS::TOOL_ACC_FLOOR * dt) << "mm/s in the last cycle";
    }
    // Per quantity: its speed and acceleration along its motion at the
    // request, the least stop from them, and how far it went. The stop can
    // be no shorter than the longest of these; it is held to the quantity
    // that needs it.
    struct Quantity {
        double v = 0.0;
        double a = 0.0;
        double travelled = 0.0;
        double acc = 0.0;
        double jerk = 0.0;
    };
    std::vector<Quantity> quantities;
    // `step(i)` is the motion from sample i - 1 to i along the quantity's
    // own direction at the request (signed), or along its way (>= 0).
    auto const motion = [&](auto const& step, double acc, double jerk) {
        Quantity q;
        double const v1 = step(requested);
        // Before the first sample the robot stood as in it.
        double const v0 = requested >= 2 ? step(requested - 1) : 0.0;
        q.v = std::fabs(v1) / dt;
        q.a = (v1 >= 0 ? v1 - v0 : v0 - v1) / (dt * dt);
        for (std::size_t i = requested + 1; i < s.size(); ++i) {
            q.travelled += std::fabs(step(i));
        }
        q.acc = acc;
        q.jerk = jerk;
        quantities.push_back(q);
    };
    if (cartesian) {
        // Along the tool's way.
        motion([&](std::size_t i) { return static_cast<double>((s[i].position - s[i - 1].position).Length()); },
               limits.cartAcc, limits.cartJerk);
    }
    for (std::size_t j = 0; j < 6; ++j) {
        motion([&](std::size_t i) { return static_cast<double>(s[i].joints[j]) - s[i - 1].joints[j]; },
               limits.jointAcc[j], limits.jointJerk[j]);
    }
    Ideal worst;
    std::size_t held = 0;
    for (std::size_t k = 0; k < quantities.size(); ++k) {
        Quantity const& q = quantities[k];
        Ideal const ideal = IdealStop(q.v, q.a, q.acc, q.jerk);
        if (ideal.seconds > worst.seconds) {
            worst = ideal;
            held = k;
        }
    }
    double const seconds = static_cast<double>(moving - requested) * dt;
    // Where the path itself comes to rest sooner (it slows down to its end),
    // its own time law is the least: its time and distance from the request
    // to its end.
    double pathSeconds = 0.0;
    double pathTravelled = 0.0;
    if (c.atMs == OF_PATH && referenceRest > requested && reference.size() > referenceRest) {
        pathSeconds = static_cast<double>(referenceRest - requested) * dt;
        for (std::size_t i = requested + 1; i <= referenceRest; ++i) {
            pathTravelled += cartesian && held == 0
                ? static_cast<double>((reference[i].position - reference[i - 1].position).Length())
                : std::fabs(static_cast<double>(reference[i].joints[held - (cartesian ? 1 : 0)]) -
                            reference[i - 1].joints[held - (cartesian ? 1 : 0)]);
        }
    }
    // Where a run without the request shows the path ahead: the least stop
    // along it, its bends and the joints' sensitivities to it counted, from
    // the tool's speed and acceleration at the request. Its distance is the
    // tool's.
    StopIdeal::Ideal along;
    double toolSpeed = 0.0;
    double toolTravelled = 0.0;
    double pathToolTravelled = 0.0;
    if (reference.size() > requested + 3 && requested >= 2) {
        // That run went the same way: the path up to the request as this
        // run has it, then that run's samples beyond the request (its
        // cycles may fall between this run's).
        auto const jointsOf = [](PS::Sample const& sample) {
            std::array<double, StopIdeal::JOINTS> q{};
            std::copy_n(sample.joints.begin(), StopIdeal::JOINTS, q.begin());
            return q;
        };
        auto const ahead = [&](std::size_t i) {
            double along = 0.0;
            for (std::size_t j = 0; j < 6; ++j) {
                along += (reference[i].joints[j] - s[requested].joints[j]) *
                    (s[requested].joints[j] - s[requested - 1].joints[j]);
            }
            return along;
        };
        std::size_t next = requested;
        while (next > 1 && ahead(next - 1) > 0.0) {
            --next;
        }
        while (next < reference.size() && !(ahead(next) > 0.0)) {
            ++next;
        }
        std::size_t const first = requested - std::min<std::size_t>(requested, 8);
        std::size_t const last = std::max(referenceRest, next + 3);
        std::vector<std::array<double, 3>> positions;
        std::vector<std::array<double, StopIdeal::JOINTS>> joints;
        for (std::size_t i = first; i <= requested; ++i) {
            Vector3 const p = s[i].position;
            positions.push_back({p.x, p.y, p.z});
            joints.push_back(jointsOf(s[i]));
        }
        for (std::size_t i = next; i <= last && i < reference.size(); ++i) {
            Vector3 const p = reference[i].position;
            positions.push_back({p.x, p.y, p.z});
            joints.push_back(jointsOf(reference[i]));
        }
        // Over chords of 2 mm: longer ones read a tight blend's curvature
        // and its change short (PathStopIdealTest).
        std::vector<StopIdeal::Place> places = StopIdeal::PlacesOf(positions, joints, 2.0);
        ASSERT_GT(places.size(), requested - first + 2);
        double const origin = places[requested - first].s;
        for (StopIdeal::Place& place : places) {
            place.s -= origin;
        }
        auto const toolStep = [&](std::vector<PS::Sample> const& run, std::size_t i) {
            return static_cast<double>((run[i].position - run[i - 1].position).Length());
        };
        toolSpeed = toolStep(s, requested) / dt;
        double const toolAcc = (toolSpeed - toolStep(s, requested - 1) / dt) / dt;
        StopIdeal::Limits l;
        l.toolAcc = cartesian ? limits.cartAcc : 0.0;
        l.toolJerk = cartesian ? limits.cartJerk : 0.0;
        for (std::size_t j = 0; j < StopIdeal::JOINTS; ++j) {
            l.jointAcc[j] = limits.jointAcc[j];
            l.jointJerk[j] = limits.jointJerk[j];
        }
        along = StopIdeal::Least(places, toolSpeed, toolAcc, l);
        for (std::size_t i = requested + 1; i < s.size(); ++i) {
            toolTravelled += toolStep(s, i);
        }
        for (std::size_t i = requested + 1; i <= referenceRest && c.atMs == OF_PATH; ++i) {
            pathToolTravelled += toolStep(reference, i);
        }
    }
    // A cycle's rounding of the time, and what a cycle at the request speed
    // covers, on top.
    double const least = std::max(worst.seconds, along.seconds);
    if (halt || c.request == InterruptionRequest::To0) {
        double const travelled = along.seconds > worst.seconds ? toolTravelled : quantities[held].travelled;
        double const leastDistance = along.seconds > worst.seconds ? along.distance : worst.distance;
        std::printf("[ stop     ] %.3f of the least time, %.3f of its distance\n", least > 0.0 ? seconds / least : 0.0,
                    leastDistance > 0.0 ? travelled / leastDistance : 0.0);
    }
    EXPECT_LE(seconds, std::max(STOP_BOUND * least + dt, pathSeconds))
        << "least " << worst.seconds << " s, along the path " << along.seconds << " s, the path's own "
        << pathSeconds << " s";
    if (along.seconds > worst.seconds) {
        EXPECT_LE(toolTravelled,
                  std::max(STOP_BOUND * along.distance + toolSpeed * dt * 0.5, pathToolTravelled) + DISTANCE_FLOOR)
            << "least along the path " << along.distance << ", the path's own " << pathToolTravelled;
    } else {
        EXPECT_LE(quantities[held].travelled,
                  std::max(STOP_BOUND * worst.distance + quantities[held].v * dt * 0.5, pathTravelled) +
                      DISTANCE_FLOOR)
            << "least " << worst.distance << ", the path's own " << pathTravelled;
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, PathInterruptionTest, testing::ValuesIn(Cases()),
                         [](testing::TestParamInfo<Case> const& info) { return Name(info.param); });

INSTANTIATE_TEST_SUITE_P(Sweep, PathInterruptionTest, testing::ValuesIn(SweepCases()),
                         [](testing::TestParamInfo<Case> const& info) { return Name(info.param); });

} // namespace
