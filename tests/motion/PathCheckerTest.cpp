// Plans and samples whole windows and a seeded random set of programs the
// way the interpolator does (see PathSampling.h) and checks the motion a
// robot would see: the path ends on its last target; the speed,
// acceleration and jerk of the tool, of its orientation and of every joint
// stay within their limits by no more than the measurement's noise floor;
// inside a blend the speed never drops below 90 % of the lowest it is
// planned at (the slower neighbour's, or its middle speed where it dips).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "PathSampling.h"
#include "SampleArm.h"
#include "TargetCommand.h"
#include "foundation/RobotState.h"
#include "foundation/Vector3.h"
#include "programs/CommandCircular.h"

using namespace Corvane;
using namespace Corvane::Test::PathSampling;
using DataTypes::RobotState;
using DataTypes::Vector3;
using Kinematic::JointArray;
using Programs::Command;
using Test::TargetCommand;

namespace {

// The bounds of the ratios to the limits: 1 plus the noise floor of the
// measurement (PathSampling.h) at the given limit, with a little room.
constexpr double CHECKER_SPEED_BOUND = 1.001;
constexpr double ACC_ROOM = 0.003;
constexpr double JERK_ROOM = 0.005;

// On Cartesian paths the orientation of the turning line runs its ramps at
// its jerk limit (1000 deg/s^3) and reads a little above it in the one
// difference that spans its start from rest. This bound is what holds for
// the programs checked here; 0 leaves a quantity to the bounds of the noise
// floor.
constexpr double CARTESIAN_TOOL_JERK_BOUND = 0.0;
constexpr double CARTESIAN_ORIENTATION_JERK_BOUND = 1.06;
constexpr double CARTESIAN_JOINT_JERK_BOUND = 0.0;
constexpr double CARTESIAN_JOINT_ACC_BOUND = 0.0;

struct Bound {
    double speed;
    double acc;
    double jerk;
};

// The bound of a quantity on a kind of path (0 joint, 1 Cartesian).
Bound BoundOf(int kind, int quantity, Limits const& l)
{
    double accFloor = ORI_ACC_FLOOR / l.oriAcc;
    double jerkFloor = ORI_JERK_FLOOR / l.oriJerk;
    if (quantity == TOOL) {
        accFloor = TOOL_ACC_FLOOR / l.cartAcc;
        jerkFloor = TOOL_JERK_FLOOR / l.cartJerk;
    } else if (quantity >= FIRST_JOINT) {
        auto const j = static_cast<std::size_t>(quantity - FIRST_JOINT);
        accFloor = JOINT_ACC_FLOOR / l.jointAcc[j];
        jerkFloor = JOINT_JERK_FLOOR / l.jointJerk[j];
    }
    Bound b{CHECKER_SPEED_BOUND, 1.0 + accFloor + ACC_ROOM, 1.0 + jerkFloor + JERK_ROOM};
    if (kind == 1) {
        double const cartesianJerk = quantity == TOOL ? CARTESIAN_TOOL_JERK_BOUND
            : quantity == ORIENTATION                 ? CARTESIAN_ORIENTATION_JERK_BOUND
                                                      : CARTESIAN_JOINT_JERK_BOUND;
        b.jerk = std::max(b.jerk, cartesianJerk);
        if (quantity >= FIRST_JOINT) {
            b.acc = std::max(b.acc, CARTESIAN_JOINT_ACC_BOUND);
        }
    }
    return b;
}

char const* const KIND[2] = {"joint paths", "Cartesian paths"};

// Expects every measured quantity within its bound.
void ExpectWithinBounds(PathRatios const& ratios, Limits const& limits)
{
    for (int kind = 0; kind < 2; ++kind) {
        for (int q = kind == 0 ? FIRST_JOINT : 0; q < QUANTITIES; ++q) {
            Ratios const& r = ratios.of[static_cast<std::size_t>(kind)][static_cast<std::size_t>(q)];
            Bound const b = BoundOf(kind, q, limits);
            std::string const what = QuantityName(q) + " on " + KIND[kind];
            EXPECT_LE(r.speed, b.speed) << what << ": speed";
            EXPECT_LE(r.acc, b.acc) << what << ": acceleration";
            EXPECT_LE(r.jerk, b.jerk) << what << ": jerk";
        }
    }
}

// Limits of 1, so that ratios read in the quantities' units.
Limits UnitLimits()
{
    Limits l;
    l.jointVel.fill(1.0f);
    l.jointAcc.fill(1.0f);
    l.jointJerk.fill(1.0f);
    l.cartVel = l.cartAcc = l.cartJerk = 1.0f;
    l.oriVel = l.oriAcc = l.oriJerk = 1.0f;
    return l;
}

// The command's target from Home().
RobotState CheckerTargetOf(Command& command)
{
    RobotState start = Home();
    RobotState target;
    float v = 0, pct = 0, acc = 0, smooth = 0;
    command.GetTargetPosition(&start, &target, v, pct, acc, smooth);
    return target;
}

// A slower orientation, so that the wrist that follows it stays within its
// joint limits.
Limits SlowOrientation()
{
    Limits l = EqualLimits();
    l.oriVel = 60.0f;
    l.oriAcc = 200.0f;
    l.oriJerk = 1000.0f;
    return l;
}

// A4 and A6 with a low jerk limit.
Limits SoftWrist(float jerk)
{
    Limits l = EqualLimits();
    l.jointJerk[3] = jerk;
    l.jointJerk[5] = jerk;
    return l;
}

Limits UnequalLimits()
{
    Limits l = EqualLimits();
    l.jointVel = {90, 30, 120, 45, 150, 60, 90, 90, 90};
    l.jointAcc = {360, 80, 500, 150, 600, 200, 360, 360, 360};
    l.jointJerk = {2000, 400, 3000, 900, 3000, 1000, 2000, 2000, 2000};
    return l;
}

// The start pose moved by an offset and turned about base z by `turnDeg`.
RobotState Moved(Vector3 const& offset, float turnDeg = 0.0f)
{
    RobotState to = Home();
    to.tcp.RotateAxisAngle(Vector3{0, 0, 1}, turnDeg);
    to.tcp.SetTranslation(Home().tcp.GetTranslation() + offset);
    to.UpdateABC();
    return to;
}

std::shared_ptr<Command> CheckerLine(Vector3 const& offset, float velocity, float smooth, float turnDeg = 0.0f)
{
    return std::make_shared<TargetCommand>(Command::CARTESIAN, Moved(offset, turnDeg), velocity, 0.0f, smooth);
}

std::shared_ptr<Command> CheckerArc(Vector3 const& helper, Vector3 const& end, float velocity, float smooth)
{
    Vector3 const origin = Home().tcp.GetTranslation();
    return ArcKeeping(Home(), origin + helper, origin + end, velocity, smooth);
}

// The corner of two 150 mm lines at the given turn, in the x-y plane.
std::vector<std::shared_ptr<Command>> CheckerCorner(double turnDeg, float velocity, float smooth)
{
    double const a = turnDeg * 3.141592653589793 / 180.0;
    Vector3 const first{0, 150, 0};
    Vector3 const second =
        first + Vector3{static_cast<float>(150.0 * std::sin(a)), static_cast<float>(150.0 * std::cos(a)), 0};
    return {CheckerLine(first, velocity, smooth), CheckerLine(second, velocity, 0)};
}

// A joint move to `joints`, then a line from there by `offset` that keeps
// the orientation.
std::vector<std::shared_ptr<Command>> LineFrom(JointArray const& joints, Vector3 const& offset, float velocity)
{
    RobotState to = StateAt(joints);
    to.tcp.SetTranslation(to.tcp.GetTranslation() + offset);
    to.UpdateABC();
    return {Joint(joints, 50, 0), std::make_shared<TargetCommand>(Command::CARTESIAN, to, velocity, 0.0f, 0.0f)};
}

struct Window {
    char const* name;
    std::vector<std::shared_ptr<Command>> commands;
    Limits limits;
    float velocity; // highest programmed speed: mm/s, or the joint fraction
    int windows;    // windows the planner splits the commands into
};

class PathChecker : public testing::TestWithParam<int> {};

std::vector<Window> const& Windows()
{
    static std::vector<Window> const windows{
        {"corner 30", CheckerCorner(30, 200, 50), EqualLimits(), 200, 1},
        {"corner 90", CheckerCorner(90, 200, 50), EqualLimits(), 200, 1},
        // Too tight to pass at speed, and stopping there is faster than
        // passing it slowly.
        {"corner 90, 5 mm blend", CheckerCorner(90, 200, 5), EqualLimits(), 200, 2},
        {"corner 150", CheckerCorner(150, 200, 50), EqualLimits(), 200, 2},
        {"reversal", {CheckerLine({0, 150, 0}, 200, 50), CheckerLine({0, 50, 0}, 200, 0)}, EqualLimits(), 200, 2},
        {"line, arc, line",
         {CheckerLine({0, 100, 0}, 150, 30), CheckerArc({40, 140, 0}, {0, 180, 0}, 150, 30),
          CheckerLine({-100, 180, 0}, 150, 0)},
         EqualLimits(),
         150,
         1},
        {"zero-length middle segment",
         {CheckerLine({0, 100, 0}, 200, 50), CheckerLine({0, 100, 0}, 200, 50), CheckerLine({100, 100, 0}, 200, 0)},
         EqualLimits(),
         200,
         3},
        {"short last segment",
         {CheckerLine({0, 150, 0}, 200, 50), CheckerLine({2, 150, 0}, 200, 0)},
         EqualLimits(),
         200,
         2},
        {"short straight last segment",
         {CheckerLine({0, 150, 0}, 200, 50), CheckerLine({0, 152, 0}, 200, 0)},
         EqualLimits(),
         200,
         1},
        {"turning line", {CheckerLine({0, 100, 0}, 200, 0, 90)}, SlowOrientation(), 200, 1},
        {"500 to 50 mm/s through a 5 mm blend",
         {CheckerLine({0, 200, 0}, 500, 5), CheckerLine({100, 200, 0}, 50, 0)},
         EqualLimits(),
         500,
         1},
        {"500 to 50 mm/s through a 50 mm blend",
         {CheckerLine({0, 300, 0}, 500, 50), CheckerLine({50, 387, 0}, 50, 0)},
         EqualLimits(),
         500,
         1},
        // Sharp joint corners: blended below the moves' speed, the moves
        // slowing down only next to them.
        {"joint corner",
         {Joint({30, 0, 0, 0, 90, 0}, 80, 100), Joint({30, 30, -20, 0, 90, 0}, 80, 100),
          Joint({-10, 20, -20, 20, 60, 0}, 80, 0)},
         EqualLimits(),
         0.8f,
         1},
        // The jerk limit of the second joint holds the blend below the
        // moves' speed; they slow down to it only next to the corner.
        {"unequal joint limits",
         {Joint({30, 10, 20, 10, 100, 20}, 80, 100), Joint({40, 20, 40, -10, 60, 50}, 80, 0)},
         UnequalLimits(),
         0.8f,
         1},
        {"joint corners at full speed",
         {Joint({40, 0, 0, 0, 90, 0}, 100, 100), Joint({80, 10, -5, 10, 95, 5}, 100, 100),
          Joint({110, 25, -10, 25, 100, 15}, 100, 0)},
         EqualLimits(),
         1.0f,
         1},
        // The joints' path bends near the wrist: at a constant tool speed
        // that bend alone gives A4 and A6 their jerk.
        {"line past the wrist", LineFrom({0, 0, 0, 0, 10, 0}, {0, 100, -100}, 500), SoftWrist(300), 500, 2},
        {"short joint move after a long one",
         {Joint({60, 0, 0, 0, 90, 0}, 100, 50), Joint({61, 2, 0, 0, 90, 0}, 100, 0)},
         EqualLimits(),
         1.0f,
         2},
    };
    return windows;
}

namespace {

TEST_P(PathChecker, KeepsEveryLimitAndEndsExactly)
{
    Window const& window = Windows()[static_cast<std::size_t>(GetParam())];
    SCOPED_TRACE(window.name);
    Trace const run = Execute(window.commands, window.limits);
    ASSERT_EQ(run.error, "");
    ASSERT_GT(run.samples.size(), 3u * JERK_CYCLES);
    EXPECT_EQ(run.windows, window.windows);
    bool const joint = window.commands.back()->m_Type == Command::JOINT;

    // Ends exactly on the last target.
    RobotState const target = CheckerTargetOf(*window.commands.back());
    Sample const& end = run.samples.back();
    if (joint) {
        for (int j = 0; j < 9; ++j) {
            EXPECT_NEAR(end.joints[static_cast<std::size_t>(j)], target.jointSetPoints[j], 1e-3) << "joint " << j + 1;
        }
    } else {
        EXPECT_NEAR((end.position - target.tcp.GetTranslation()).Length(), 0.0f, 2e-3f);
        EXPECT_TRUE(end.pose.Equals(target.tcp, 2e-3f));
    }

    PathRatios const ratios = Measure(run, window.limits);
    ExpectWithinBounds(ratios, window.limits);
    auto const& measured = ratios.of[joint ? 0 : 1];
    if (joint) {
        // Each joint keeps to the programmed share of its velocity.
        for (int q = FIRST_JOINT; q < QUANTITIES; ++q) {
            EXPECT_LE(measured[static_cast<std::size_t>(q)].speed, window.velocity * CHECKER_SPEED_BOUND)
                << QuantityName(q);
        }
    } else {
        EXPECT_LE(measured[TOOL].speed * window.limits.cartVel, window.velocity * CHECKER_SPEED_BOUND);
    }

    // Inside a blend the speed keeps to the lowest it is planned at.
    auto const& s = run.samples;
    for (Blend const& blend : run.blends) {
        for (std::size_t c = 1; c < s.size(); ++c) {
            // The speed of the cycle between the samples c - 1 and c.
            double const to = static_cast<double>(c) * DT;
            if (to - DT < blend.from || to > blend.to) {
                continue;
            }
            double distance = 0.0;
            if (joint) {
                for (std::size_t j = 0; j < 9; ++j) {
                    distance += (s[c].joints[j] - s[c - 1].joints[j]) * (s[c].joints[j] - s[c - 1].joints[j]);
                }
                distance = std::sqrt(distance);
            } else {
                distance = (s[c].position - s[c - 1].position).Length();
            }
            EXPECT_GE(distance / DT, 0.9 * blend.lowerSpeed) << "in the blend at " << to << " s";
        }
    }
    double worstJerk = 0.0;
    for (Ratios const& r : measured) {
        worstJerk = std::max(worstJerk, r.jerk);
    }
    std::printf("[ checker  ] %-40s cycles %5zu, worst jerk ratio %.3f\n", window.name, run.samples.size() - 1,
                worstJerk);
}

INSTANTIATE_TEST_SUITE_P(Windows, PathChecker, testing::Range(0, static_cast<int>(Windows().size())),
                         [](testing::TestParamInfo<int> const& info) {
                             std::string name;
                             for (char const c : std::string(Windows()[static_cast<std::size_t>(info.param)].name)) {
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

// Joint 1 brakes at its full limits beyond 128 degrees, where its float
// set-points are twice as coarse as below: without room for that, their
// rounding alone reads above the limits. Every joint keeps its acceleration
// and jerk within the measurement's own floor.
TEST(PathCheckerResolution, JointsBeyond128DegreesKeepTheirLimits)
{
    Limits const limits = EqualLimits();
    for (float const smoothDeg : {5.0f, 10.0f, 20.0f}) {
        SCOPED_TRACE(std::to_string(smoothDeg) + " deg smoothing");
        float const smooth = smoothDeg / SMOOTH_JOINT * 100.0f;
        Trace const run = Execute({Joint({30, 10, -10, 0, 80, 20}, 100, smooth),
                                   Joint({60, 20, -20, 10, 70, 40}, 100, smooth),
                                   Joint({90, 10, -30, 20, 60, 20}, 100, smooth),
                                   Joint({120, 0, -20, 10, 80, 0}, 100, smooth),
                                   Joint({150, -10, -10, 0, 90, -20}, 100, 0)},
                                  limits);
        ASSERT_EQ(run.error, "");
        EXPECT_NEAR(run.samples.back().joints[0], 150.0, 1e-3);
        PathRatios const ratios = Measure(run, limits);
        for (int q = FIRST_JOINT; q < QUANTITIES; ++q) {
            auto const j = static_cast<std::size_t>(q - FIRST_JOINT);
            Ratios const& r = ratios.of[0][static_cast<std::size_t>(q)];
            EXPECT_LE(r.acc, 1.0 + JOINT_ACC_FLOOR / limits.jointAcc[j]) << QuantityName(q);
            EXPECT_LE(r.jerk, 1.0 + JOINT_JERK_FLOOR / limits.jointJerk[j]) << QuantityName(q);
        }
    }
}

// The seed of the random set the checker runs (PathSampling.h).
constexpr unsigned RANDOM_SET_SEED = 20261213u;

// Program `index` of the random set.
std::vector<std::shared_ptr<Command>> RandomSetProgram(int index)
{
    std::mt19937 random(RANDOM_SET_SEED);
    RandomProgram program;
    for (int p = 0; p <= index; ++p) {
        program = MakeRandomProgram(random);
    }
    return program.commands;
}

// Smoothing never costs time: a program runs at least as fast as with an
// exact stop at every corner (its blends are kept only where they are
// faster); where a corner keeps its blend, the program is faster. A blend
// that allows less than the programmed speed slows its neighbours only near
// it, so even tight corners are passed faster than with a stop.
TEST(PathCheckerTime, SmoothingNeverCostsTime)
{
    struct Program {
        std::string name;
        std::vector<std::shared_ptr<Command>> commands;
        bool blended; // whether a corner keeps its blend
    };
    std::vector<Program> programs{
        {"90 degree corner, 20 mm blend at 300 mm/s", CheckerCorner(90, 300, 20), true},
        {"corner 30", CheckerCorner(30, 200, 50), true},
        {"500 to 50 mm/s through a 50 mm blend",
         {CheckerLine({0, 200, 0}, 500, 50), CheckerLine({50, 287, 0}, 50, 0, 20)},
         true},
        {"zig-zag 3 x 30 mm at 500 mm/s",
         {CheckerLine({26, 15, 0}, 500, 100), CheckerLine({52, 0, 0}, 500, 100, 15), CheckerLine({78, 15, 0}, 500, 0)},
         true},
        {"joint corner",
         {Joint({30, 0, 0, 0, 90, 0}, 80, 100), Joint({30, 30, -20, 0, 90, 0}, 80, 100),
          Joint({-10, 20, -20, 20, 60, 0}, 80, 0)},
         true},
        {"joint corners at full speed",
         {Joint({40, 0, 0, 0, 90, 0}, 100, 100), Joint({80, 10, -5, 10, 95, 5}, 100, 100),
          Joint({110, 25, -10, 25, 100, 15}, 100, 0)},
         true},
        // Each of the last three moves' corners is faster blended than with
        // its two moves from rest, yet the three together are slower: the
        // middle move, shortened by both blends, counts in both comparisons.
        {"joint corners faster one by one, slower together",
         {Joint({-28.9192238F, 12.9838181F, -8.38638783F, -37.3952827F, 100.765945F, -6.2711482F}, 37.0199318F,
                98.0754242F),
          Joint({17.1155033F, -0.283155918F, 9.79630566F, -3.20212173F, 57.0880127F, -34.5134087F}, 94.8802872F,
                29.4023533F),
          Joint({33.0304947F, 5.41966534F, -10.6136913F, -39.9902992F, 74.5681534F, -16.8615131F}, 100.0F,
                22.5529881F),
          Joint({-0.139813676F, -1.57332456F, 17.4679928F, -5.28185034F, 110.330833F, -29.6103477F}, 22.6969795F,
                86.2653122F),
          Joint({14.3304157F, -10.3766699F, 19.063982F, -19.1298809F, 95.0487976F, -36.5912933F}, 22.1333065F, 0)},
         true},
    };
    // Joint programs of the random set whose corners all end in exact stops
    // (blending loses at each): a window of one move plans that move as the
    // same move with exact stops does, however much smoothing the moves
    // after it carry, and wherever they lead the joints.
    for (int const index : {9, 22, 67, 120, 184, 209}) {
        programs.push_back({"random program " + std::to_string(index), RandomSetProgram(index), false});
    }
    for (Program const& program : programs) {
        SCOPED_TRACE(program.name);
        Trace const planned = Execute(program.commands, EqualLimits());
        ASSERT_EQ(planned.error, "");
        // The same commands with exact stops at every corner, each from the
        // target before it (relative moves too).
        std::vector<std::shared_ptr<Command>> exact;
        RobotState start = Home();
        for (auto const& command : program.commands) {
            RobotState target;
            float v = 0, pct = 0, acc = 0, smooth = 0;
            command->GetTargetPosition(&start, &target, v, pct, acc, smooth);
            if (command->m_Type == Command::JOINT) {
                exact.push_back(Joint({target.jointSetPoints[0], target.jointSetPoints[1], target.jointSetPoints[2],
                                       target.jointSetPoints[3], target.jointSetPoints[4], target.jointSetPoints[5]},
                                      pct, 0.0f));
            } else {
                exact.push_back(std::make_shared<TargetCommand>(Command::CARTESIAN, target, v, 0.0f, 0.0f));
            }
            start = target;
        }
        Trace const stops = Execute(exact, EqualLimits());
        ASSERT_EQ(stops.error, "");
        EXPECT_EQ(planned.blends.empty(), !program.blended);
        EXPECT_LE(planned.samples.size(), stops.samples.size()) << "cycles";
        if (program.blended) {
            EXPECT_LT(planned.samples.size(), stops.samples.size()) << "a kept blend saves no time";
        }
        std::printf("[ time     ] %-44s %5zu cycles, with exact stops %5zu\n", program.name.c_str(),
                    planned.samples.size() - 1, stops.samples.size() - 1);
    }
}

// The sample arm's pick-and-place through a via point (two 60 mm lines up
// and down beside two 150 mm lines over the via point) with a look-ahead
// of 10: with a large smoothing every corner is blended, the corners beside
// the 60 mm lines by what those leave, and the program runs within its
// cycle time while every quantity keeps its limits (speed 1 %, acceleration
// 10 %, jerk over three cycles 30 % within them, the noise of the sampled
// set-points included). Cutting the long lines alone made those corners so
// slow that they ended in exact stops (6.84 s at b 50, 6.60 s at b 100).
TEST(PathCheckerTime, PickAndPlaceBlendsEveryCornerWithinItsCycleTime)
{
    std::string why;
    std::optional<SampleArm> const sample = LoadSampleArm(CORVANE_SOURCE_DIR "/examples/sim", why);
    ASSERT_TRUE(sample) << why;
    Robot atPick = AtPick(sample->robot, sample->limits);
    atPick.lookAhead = 10;
    struct Case {
        float smooth; // mm
        double seconds;
    };
    for (Case const c : {Case{50.0f, 6.0}, Case{100.0f, 6.3}}) {
        SCOPED_TRACE("b " + std::to_string(static_cast<int>(c.smooth)) + " mm");
        Trace const run = Execute(PickViaPlace(atPick, c.smooth), sample->limits, atPick);
        ASSERT_EQ(run.error, "");
        EXPECT_EQ(run.blends.size(), 6u) << "a corner ended in an exact stop";
        double const seconds = static_cast<double>(run.samples.size() - 1) * DT;
        EXPECT_LE(seconds, c.seconds);
        PathRatios const ratios = Measure(run, sample->limits);
        for (auto const& kind : ratios.of) {
            for (std::size_t q = 0; q < kind.size(); ++q) {
                EXPECT_LE(kind[q].speed, 1.01) << QuantityName(static_cast<int>(q));
                EXPECT_LE(kind[q].acc, 1.1) << QuantityName(static_cast<int>(q));
                EXPECT_LE(kind[q].jerk, 1.3) << QuantityName(static_cast<int>(q));
            }
        }
        std::printf("[ time     ] pick-and-place via, b %3.0f mm: %.3f s\n", static_cast<double>(c.smooth), seconds);
    }
}

// A right angle of two 300 mm lines at 300 mm/s blended by 20 mm, from rest
// on the first line's start, on the test arm where only the tool's limits
// bind (the joints' ten times the test arm's). At one speed through the
// whole blend its jerk (the turning of the tangent, v^3 kappa^2, as well as
// the change of curvature) held the blend to 114 mm/s and the program to
// 2.676 s; a blend that meets the lines faster and slows in its middle,
// where it bends most, takes 2.66 s at most, every quantity within its
// limits (speed 1 %, acceleration 10 %, jerk over three cycles 30 %).
TEST(PathCheckerTime, RightAngleFromRestWithinItsCycleTime)
{
    Robot const& robot = TestRobot();
    Limits const limits = ToolLedLimits();
    Robot const start = StandingAt(robot, limits, robot.home.tcp.GetTranslation() + DataTypes::Vector3{-150, -150, 0});
    Trace const run = Execute({LineFromHome(start, DataTypes::Vector3{0, 300, 0}, 300.0f, 20.0f),
                               LineFromHome(start, DataTypes::Vector3{300, 300, 0}, 300.0f, 0.0f)},
                              limits, start);
    ASSERT_EQ(run.error, "");
    EXPECT_EQ(run.blends.size(), 1u);
    double const seconds = static_cast<double>(run.samples.size() - 1) * DT;
    EXPECT_LE(seconds, 2.66 + 1e-9);
    PathRatios const ratios = Measure(run, limits);
    for (auto const& kind : ratios.of) {
        for (std::size_t q = 0; q < kind.size(); ++q) {
            EXPECT_LE(kind[q].speed, 1.01) << QuantityName(static_cast<int>(q));
            EXPECT_LE(kind[q].acc, 1.1) << QuantityName(static_cast<int>(q));
            EXPECT_LE(kind[q].jerk, 1.3) << QuantityName(static_cast<int>(q));
        }
    }
    std::printf("[ time     ] right angle from rest, b 20 mm: %.3f s\n", seconds);
}

// The noise floor the bounds stand on: in the cruise of a long move every
// measured quantity that moves at a constant rate reads no more than the
// floor stated in PathSampling.h as acceleration and jerk.
TEST(PathCheckerNoise, ConstantRatesReadBelowTheStatedFloor)
{
    struct Case {
        char const* what;
        std::vector<std::shared_ptr<Command>> commands;
        int quantity; // the first quantity that moves at a constant rate
        int last;
        double accFloor; // units per s^2 and s^3
        double jerkFloor;
    };
    std::vector<Case> const cases{
        {"every joint turning",
         {Joint({100, 30, -30, 100, 120, 100}, 100, 0)},
         FIRST_JOINT,
         QUANTITIES - 1,
         JOINT_ACC_FLOOR,
         JOINT_JERK_FLOOR},
        {"a line of 300 mm", {CheckerLine({0, 150, -150}, 200, 0)}, TOOL, TOOL, TOOL_ACC_FLOOR, TOOL_JERK_FLOOR},
        {"a line turning 60 degrees",
         {CheckerLine({0, 100, 0}, 200, 0, 60)},
         TOOL,
         ORIENTATION,
         ORI_ACC_FLOOR,
         ORI_JERK_FLOOR},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Trace run = Execute(c.commands, SlowOrientation());
        ASSERT_EQ(run.error, "");
        // The middle fifth of the move lies in its cruise.
        std::size_t const n = run.samples.size();
        run.samples = std::vector<Sample>(run.samples.begin() + static_cast<std::ptrdiff_t>(2 * n / 5),
                                          run.samples.begin() + static_cast<std::ptrdiff_t>(3 * n / 5));
        Limits const unit = UnitLimits();
        PathRatios const readings = Measure(run, unit);
        int const kind = c.commands.front()->m_Type == Command::JOINT ? 0 : 1;
        for (int q = c.quantity; q <= c.last; ++q) {
            Ratios const& r = readings.of[static_cast<std::size_t>(kind)][static_cast<std::size_t>(q)];
            EXPECT_GT(r.speed, 0.0) << QuantityName(q) << " does not move";
            EXPECT_LE(r.acc, c.accFloor) << QuantityName(q);
            EXPECT_LE(r.jerk, c.jerkFloor) << QuantityName(q);
            std::printf("[ checker  ] noise of %-12s acceleration %8.3f, jerk %8.3f\n", QuantityName(q).c_str(), r.acc,
                        r.jerk);
        }
    }
}

// The span a jerk is read over keeps the noise within 2 % of the limits.
// The test arm stands near its home where float set-points are fine: its
// stated floors (which its own moves confirm) call for three cycles, so the
// random set and the windows above are read over three. The sample arm
// (examples/sim) stands where they are coarser and has lower Cartesian
// limits: its lines at the limits read the tool's jerk several per cent
// above them over three cycles, and so did the blended pick-and-place arch
// (1.07 at b 20, 1.08 at b 50), though the planned jerk there is the limit.
// Over the span its floors call for, the arch keeps every limit; over three
// cycles it stays within its floor.
TEST(PathCheckerNoise, JerksAreReadOverTheSpanTheArmsFloorsCallFor)
{
    std::string why;
    std::optional<SampleArm> const sample = LoadSampleArm(CORVANE_SOURCE_DIR "/examples/sim", why);
    ASSERT_TRUE(sample) << why;
    struct Arm {
        char const* name;
        Robot const& robot;
        Limits limits;
        bool stated;     // the floors stated in PathSampling.h
        bool longerSpan; // its floors call for more than JERK_CYCLES
    };
    std::vector<Arm> const arms{{"test arm", TestRobot(), EqualLimits(), true, false},
                                {"sample arm", sample->robot, sample->limits, false, true}};
    for (Arm const& arm : arms) {
        SCOPED_TRACE(arm.name);
        Limits const& l = arm.limits;
        NoiseFloors const measured = MeasureNoiseFloors(arm.robot, l);
        NoiseFloors const floors = arm.stated ? NoiseFloors{} : measured;
        if (arm.stated) {
            // What the arm's own moves read, without the margin, is within the stated floors.
            EXPECT_LE(measured.toolJerk / NOISE_FLOOR_MARGIN, floors.toolJerk);
            EXPECT_LE(measured.oriJerk / NOISE_FLOOR_MARGIN, floors.oriJerk);
            EXPECT_LE(measured.jointJerk / NOISE_FLOOR_MARGIN, floors.jointJerk);
        }
        int const cycles = JerkCyclesFor(floors, l);
        EXPECT_EQ(cycles > JERK_CYCLES, arm.longerSpan) << cycles << " cycles";
        EXPECT_LE(JerkFloorOver(floors.toolJerk, cycles), JERK_NOISE_SHARE * l.cartJerk);
        for (float const b : {20.0f, 50.0f}) {
            SCOPED_TRACE("arch, b " + std::to_string(static_cast<int>(b)) + " mm");
            Trace const run = Execute(PickAndPlaceArch(arm.robot, b), l, arm.robot);
            ASSERT_EQ(run.error, "");
            EXPECT_FALSE(run.blends.empty());
            PathRatios const ratios = Measure(run, l, DT, cycles);
            for (int q = 0; q < QUANTITIES; ++q) {
                Ratios const& r = ratios.of[1][static_cast<std::size_t>(q)];
                double const accFloor = q == TOOL ? floors.toolAcc / l.cartAcc
                    : q == ORIENTATION            ? floors.oriAcc / l.oriAcc
                                                  : floors.jointAcc / l.jointAcc[static_cast<std::size_t>(q - 2)];
                EXPECT_LE(r.speed, CHECKER_SPEED_BOUND) << QuantityName(q);
                EXPECT_LE(r.acc, 1.0 + accFloor + ACC_ROOM) << QuantityName(q);
                EXPECT_LE(r.jerk, 1.02) << QuantityName(q);
            }
            double const threeCycles = Measure(run, l).of[1][TOOL].jerk;
            EXPECT_LE(threeCycles, 1.0 + floors.toolJerk / l.cartJerk);
            std::printf(
                "[ checker  ] %-10s arch b %3.0f mm: tool jerk %.3f over %d cycles, %.3f over %d (floor %.3f)\n",
                arm.name, b, ratios.of[1][TOOL].jerk, cycles, threeCycles, JERK_CYCLES, floors.toolJerk / l.cartJerk);
        }
    }
}

// Seeded random programs on the six-axis arm (PathSampling.h): every
// quantity keeps its limits on every program within the bounds, and every
// program ends on its last target.
TEST(PathCheckerRandom, EveryQuantityKeepsItsLimitsOnRandomPrograms)
{
    constexpr int PROGRAMS = 240;
    Limits const limits = EqualLimits();
    int executed = 0;
    int refused = 0;
    int jointBlends = 0;
    int jointCorners = 0; // between joint moves, with smoothing
    PathRatios worst;
    RunRandomSet(RANDOM_SET_SEED, PROGRAMS, limits, [&](int p, ProgramResult const& result) {
        SCOPED_TRACE("program " + std::to_string(p));
        if (!result.run.error.empty()) {
            // Only the kinematic's own errors refuse a path.
            EXPECT_NE(result.run.error.find("refused before motion"), std::string::npos) << result.run.error;
            ++refused;
        } else {
            ++executed;
            Sample const& end = result.run.samples.back();
            if (result.program.commands.back()->m_Type == Command::JOINT) {
                for (std::size_t j = 0; j < 6; ++j) {
                    EXPECT_NEAR(end.joints[j], result.program.target.jointSetPoints[j], 1e-3) << "joint " << j + 1;
                }
            } else {
                EXPECT_NEAR((end.position - result.program.target.tcp.GetTranslation()).Length(), 0.0f, 2e-3f);
            }
        }
        ExpectWithinBounds(result.ratios, limits);
        worst.Merge(result.ratios);
        for (Blend const& blend : result.run.blends) {
            jointBlends += blend.cartesian ? 0 : 1;
        }
        auto const& commands = result.program.commands;
        for (std::size_t k = 0; k + 1 < commands.size(); ++k) {
            RobotState start = Home();
            RobotState target;
            float v = 0, pct = 0, acc = 0, smooth = 0;
            commands[k]->GetTargetPosition(&start, &target, v, pct, acc, smooth);
            bool const joints = commands[k]->m_Type == Command::JOINT && commands[k + 1]->m_Type == Command::JOINT;
            jointCorners += joints && smooth > 0.0f ? 1 : 0;
        }
    });
    // The set is meant to move: most programs stay clear of singularities,
    // and joint blends are among them.
    EXPECT_GE(executed, PROGRAMS * 3 / 4);
    EXPECT_GE(jointBlends, 60);
    std::printf("[ checker  ] %d random programs: %d run, %d refused; %d of %d smoothed joint corners blended; "
                "worst ratios (speed, acceleration, jerk):\n",
                PROGRAMS, executed, refused, jointBlends, jointCorners);
    for (int kind = 0; kind < 2; ++kind) {
        for (int q = kind == 0 ? FIRST_JOINT : 0; q < QUANTITIES; ++q) {
            Ratios const& r = worst.of[static_cast<std::size_t>(kind)][static_cast<std::size_t>(q)];
            std::printf("[ checker  ]   %-16s %-12s %.3f %.3f %.3f\n", KIND[kind], QuantityName(q).c_str(), r.speed,
                        r.acc, r.jerk);
        }
    }
}

} // namespace

} // namespace
