// Cartesian paths on the six-axis arm planned against the joints: a path
// through a singularity or out of reach is refused before the robot moves,
// one that passes close to the wrist singularity is slowed until the wrist
// keeps its limits, and a small fast arc keeps the tool's acceleration and
// jerk limits. The walk reads a joint's third derivative where it peaks at
// an element's end or between its samples.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PathSampling.h"
#include "PlannerLimits.h"
#include "TargetCommand.h"
#include "foundation/RobotState.h"
#include "foundation/Vector3.h"
#include "kinematics/RobotKinematic.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"
#include "motion/CartesianJointLimiter.h"
#include "motion/PathElement.h"
#include "motion/PathGenerator_02Linear.h"
#include "programs/CommandCircular.h"

using namespace Corvane;
using DataTypes::RobotState;
using DataTypes::Vector3;
using Kinematic::JointArray;
using Programs::Command;
using Programs::PathGenerator_02Linear;
using Test::PlannerLimits;
using Test::TargetCommand;

namespace {

constexpr long LIMITER_CYCLE_MS = 4;
constexpr double LIMITER_DT = LIMITER_CYCLE_MS / 1000.0;

RobotState StateAt(JointArray const& joints)
{
    auto arm = PlannerLimits::Arm();
    arm.SetJoints(joints, false);
    RobotState state;
    std::copy(joints.begin(), joints.end(), state.jointSetPoints);
    arm.GetPosition(state);
    state.UpdateABC();
    return state;
}

// The pose at `joints` moved by `offset`, orientation kept.
RobotState Shifted(JointArray const& joints, Vector3 const& offset)
{
    RobotState state = StateAt(joints);
    state.tcp.SetTranslation(state.tcp.GetTranslation() + offset);
    return state;
}

struct PlannedRun {
    bool planned = false;
    std::string error;
    std::vector<std::array<float, 9>> joints; // one per cycle, the start first
    std::vector<Vector3> positions;
};

// Plans one window from `start` and samples it every cycle.
PlannedRun LimiterExecute(RobotState start, std::vector<std::shared_ptr<Command>> const& commands)
{
    PathGenerator_02Linear gen(100.0f, 20.0f, 10);
    gen.m_Kinematic = PlannerLimits::Arm().clone();
    gen.Init(true, 50, true);
    PlannerLimits limits;
    limits.ApplyTo(gen);
    gen.SetFirstCmd(commands[0], &start, 0, 1);
    for (std::size_t i = 1; i < commands.size(); ++i) {
        gen.SetNextCmd(commands[i], static_cast<int>(i), static_cast<int>(i) + 1);
    }
    gen.ComputePathStartThread();
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (gen.m_Computing && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    PlannedRun run;
    run.planned = gen.m_PathAvailable;
    if (!run.planned) {
        run.error = gen.GetErrorText();
        return run;
    }
    auto model = PlannerLimits::Arm();
    RobotState state = start;
    std::int64_t base = 0;
    int result = -1;
    for (int cycle = 0; cycle < 100000 && result == -1; ++cycle) {
        std::array<float, 9> joints{};
        std::copy_n(state.jointSetPoints, 9, joints.begin());
        run.joints.push_back(joints);
        run.positions.push_back(state.tcp.GetTranslation());
        int command = 0;
        std::int64_t consumed = 0;
        result = gen.GetJointPosition(base, base + LIMITER_CYCLE_MS * 1000, LIMITER_CYCLE_MS, state, -1.0,
                                      state.jointSetPoints, command, consumed);
        base += consumed;
        JointArray now;
        std::copy_n(state.jointSetPoints, 9, now.begin());
        model.SetJoints(now, false);
        state.tcp = model.position;
    }
    return run;
}

// The arm's pose with the wrist bent by `a5` degrees in the plane of the
// arm, and a line of constant orientation across it sideways: A1 turns the
// forearm away from the tool's axis on both sides, so the wrist comes
// closest to its singularity (A5 = 0) at the middle, at |a5|.
std::vector<std::shared_ptr<Command>> LineAcrossWrist(float a5, float velocity, float half = 150.0f)
{
    JointArray const middle{0, 10, 30, 0, a5, 0};
    RobotState const to = Shifted(middle, Vector3{0, half, 0});
    return {std::make_shared<TargetCommand>(Command::CARTESIAN, to, velocity, 0.0f, 0.0f)};
}

RobotState LineAcrossWristStart(float a5, float half = 150.0f)
{
    RobotState start = Shifted({0, 10, 30, 0, a5, 0}, Vector3{0, -half, 0});
    // The joints of that pose, from the arm's configuration at the middle.
    auto arm = PlannerLimits::Arm();
    arm.SetJoints({0, 10, 30, 0, a5 >= 0 ? 30.0f : -30.0f, 0}, false);
    JointArray joints{};
    arm.SetPosition(start.tcp, joints);
    arm.GetJoints(joints);
    std::copy(joints.begin(), joints.end(), start.jointSetPoints);
    return start;
}

TEST(CartesianJointLimiter, PathsThroughSingularitiesOrOutOfReachAreRefusedBeforeMotion)
{
    // The test arm refuses the wrist within 5 degrees of its singularity.
    struct Row {
        char const* name;
        RobotState start;
        std::vector<std::shared_ptr<Command>> commands;
        char const* error;
    };
    RobotState const home = StateAt({0, 0, 0, 0, 90, 0});
    RobotState far = home;
    far.tcp.SetTranslation(Vector3{5000, home.tcp.GetTranslation().y, home.tcp.GetTranslation().z});
    std::vector<Row> const rows{
        {"through the wrist singularity", LineAcrossWristStart(0.0f), LineAcrossWrist(0.0f, 250.0f),
         "'Wrist singularity'"},
        // Within the refused zone for a few millimetres only.
        {"grazing the wrist singularity", LineAcrossWristStart(4.99f), LineAcrossWrist(4.99f, 250.0f),
         "'Wrist singularity'"},
        {"out of reach", home, {std::make_shared<TargetCommand>(Command::CARTESIAN, far, 250.0f, 0.0f, 0.0f)},
         "'Out of reach'"},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        PlannedRun const run = LimiterExecute(row.start, row.commands);
        EXPECT_FALSE(run.planned);
        EXPECT_TRUE(run.joints.empty());
        EXPECT_EQ(run.error, std::string("PGLinear exception: ") + row.error +
                                 " on the path to command 1, refused before motion");
    }
}

TEST(CartesianJointLimiter, LineNearTheWristSingularityKeepsTheWristWithinItsLimits)
{
    // 6 degrees from the singularity at 250 mm/s: A4 and A6 turn by about
    // 160 degrees within a few centimetres.
    PlannedRun const run = LimiterExecute(LineAcrossWristStart(6.0f), LineAcrossWrist(6.0f, 250.0f));
    ASSERT_TRUE(run.planned) << run.error;
    double worstSpeed = 0.0;
    double worstAcc = 0.0;
    double turnA4 = 0.0;
    for (std::size_t c = 1; c < run.joints.size(); ++c) {
        for (int j = 0; j < 6; ++j) {
            double const v = (run.joints[c][j] - run.joints[c - 1][j]) / LIMITER_DT;
            worstSpeed = std::max(worstSpeed, std::fabs(v) / PlannerLimits::JOINT_VEL);
            if (c >= 2) {
                double const a =
                    (run.joints[c][j] - 2.0 * run.joints[c - 1][j] + run.joints[c - 2][j]) / (LIMITER_DT * LIMITER_DT);
                worstAcc = std::max(worstAcc, std::fabs(a) / 360.0);
            }
        }
    }
    turnA4 = std::fabs(run.joints.back()[3] - run.joints.front()[3]);
    EXPECT_GT(turnA4, 90.0);
    EXPECT_LE(worstSpeed, 1.01);
    EXPECT_LE(worstAcc, 1.05);
}

TEST(CartesianJointLimiter, LineSlowedNearTheWristOnlyInItsMiddleCruisesAtItsEnds)
{
    // The wrist comes within 6 degrees of its singularity in the middle of
    // the 600 mm line: A4 and A6 turn fast there and ever slower towards
    // its ends. The line is reached by a joint move from home and stops
    // there exactly.
    namespace PS = Corvane::Test::PathSampling;
    constexpr float A5 = 6.0f;
    constexpr float HALF = 300.0f;
    constexpr double CRUISE = 250.0;
    RobotState const start = LineAcrossWristStart(A5, HALF);
    JointArray startJoints{};
    std::copy_n(start.jointSetPoints, 9, startJoints.begin());
    std::vector<std::shared_ptr<Command>> commands{PS::Joint(startJoints, 100.0f, 0.0f)};
    for (auto const& line : LineAcrossWrist(A5, static_cast<float>(CRUISE), HALF)) {
        commands.push_back(line);
    }
    PS::Limits const limits = PS::EqualLimits();
    PS::Trace const run = PS::Execute(commands, limits);
    ASSERT_TRUE(run.error.empty()) << run.error;

    // Tool speeds along the line, one per cycle.
    std::vector<double> speeds;
    for (std::size_t c = 1; c < run.samples.size(); ++c) {
        if (run.samples[c - 1].cartesian) {
            speeds.push_back((run.samples[c].position - run.samples[c - 1].position).Length() / PS::DT);
        }
    }
    ASSERT_GT(speeds.size(), 12u);

    std::size_t const third = speeds.size() / 3;
    double const first = *std::max_element(speeds.begin(), speeds.begin() + static_cast<long>(third));
    double const middle =
        *std::min_element(speeds.begin() + static_cast<long>(third), speeds.end() - static_cast<long>(third));
    double const last = *std::max_element(speeds.end() - static_cast<long>(third), speeds.end());
    EXPECT_GE(first, CRUISE * 0.999);
    EXPECT_GE(last, CRUISE * 0.999);
    EXPECT_LT(middle, CRUISE * 0.5);

    // Every quantity within its limits: speed, and acceleration and jerk
    // within the measurement's noise floor (jerk over three cycles).
    PS::PathRatios const ratios = PS::Measure(run, limits);
    for (int kind = 0; kind < 2; ++kind) {
        for (int q = kind == 0 ? PS::FIRST_JOINT : 0; q < PS::QUANTITIES; ++q) {
            SCOPED_TRACE(PS::QuantityName(q) + (kind == 1 ? " on the line" : " on the joint move"));
            PS::Ratios const& r = ratios.of[static_cast<std::size_t>(kind)][static_cast<std::size_t>(q)];
            EXPECT_LE(r.speed, 1.001);
            EXPECT_LE(r.acc, 1.01);
            EXPECT_LE(r.jerk, 1.02);
        }
    }
    // The wrist does turn fast in the middle: the joints are near a limit.
    double wrist = 0.0;
    for (int q = PS::FIRST_JOINT + 3; q < PS::QUANTITIES; ++q) {
        wrist = std::max(wrist, ratios.of[1][static_cast<std::size_t>(q)].speed);
    }
    EXPECT_GT(wrist, 0.8);
}

TEST(CartesianJointLimiter, SmallFastHalfCircleKeepsTheToolsAccelerationAndJerk)
{
    // A half circle of radius 5 mm at 500 mm/s, orientation kept.
    RobotState const home = StateAt({0, 0, 0, 0, 90, 0});
    Vector3 const origin = home.tcp.GetTranslation();
    auto const arc = Corvane::Test::PathSampling::ArcKeeping(home, origin + Vector3{5, 5, 0},
                                                             origin + Vector3{10, 0, 0}, 500.0f, 0.0f);
    PlannedRun const run = LimiterExecute(home, {arc});
    ASSERT_TRUE(run.planned) << run.error;
    EXPECT_LT((run.positions.back() - (origin + Vector3{10, 0, 0})).Length(), 2e-3f);

    // Positions are floats (about 3e-5 mm here): the differences are taken
    // over K cycles, which keeps the rounding of the third difference near
    // 1 % of the jerk limit; they average the acceleration and jerk and
    // never exceed their maxima.
    constexpr std::size_t K = 3;
    double const h = LIMITER_DT * K;
    auto const& p = run.positions;
    double maxAcc = 0.0;
    double maxJerk = 0.0;
    for (std::size_t c = 3 * K; c < p.size(); ++c) {
        Vector3 const second = p[c] - p[c - K] * 2.0f + p[c - 2 * K];
        maxAcc = std::max(maxAcc, static_cast<double>(second.Length()) / (h * h));
        Vector3 const third = p[c] - p[c - K] * 3.0f + p[c - 2 * K] * 3.0f - p[c - 3 * K];
        maxJerk = std::max(maxJerk, static_cast<double>(third.Length()) / (h * h * h));
    }
    EXPECT_LE(maxAcc, 2000.0 * 1.02);
    EXPECT_LE(maxJerk, 10000.0 * 1.05);
    EXPECT_GT(maxJerk, 1000.0); // the check sees the motion at all
}

// A kinematic with one joint that stands at the tool's x coordinate.
class OneJointAlongX final : public Kinematic::RobotKinematic {
public:
    OneJointAlongX() { jointCount = 1; }
    std::unique_ptr<RobotKinematic> clone() const override { return std::make_unique<OneJointAlongX>(*this); }
    void SetJoints(JointArray const& userJoints, bool) override { joints = userJoints; }
    void SetPositionOnPath(DataTypes::Matrix44 const& pose, JointArray&) override
    {
        joints[0] = pose.GetTranslation().x;
    }
};

// An element whose tool runs along x as f of the element's fraction.
class CurveAlongX final : public Programs::PathElement {
public:
    explicit CurveAlongX(std::function<double(double)> f) : PathElement(0, 1), m_F(std::move(f)) {}
    std::string GetType() const override { return "CurveAlongX"; }
    void PrepareAcceleration() override {}
    bool GetPosition(float, RobotState&) const override { return true; }
    float GetVel() const override { return 0.0f; }
    float GetDuration() const override { return 0.0f; }
    bool IsTimeInRange(float) const override { return false; }
    std::string ToString() const override { return GetType(); }
    bool PoseAtFraction(double x, RobotState& state) const override
    {
        state.tcp.SetTranslation(Vector3{static_cast<float>(m_F(x)), 0.0f, 0.0f});
        return true;
    }

private:
    std::function<double(double)> m_F;
};

TEST(CartesianJointLimiter, ThirdDerivativePeakingAtAnEndOrBetweenSamplesIsSeen)
{
    // Each f has a third derivative of at most 100 (per unit of the fraction
    // cubed), reached where a walk of 16 steps has no third difference: at
    // the element's ends, or half-way between two differences.
    constexpr double PI = 3.141592653589793;
    struct Row {
        char const* name;
        std::function<double(double)> f;
        double lowest; // share of 100 the walk must see at least
    };
    double const k = 1.5 * PI;
    std::vector<Row> const rows{
        {"rising to the end", [](double x) { return 100.0 * x * x * x * x / 24.0; }, 0.995},
        {"falling from the start", [](double x) { return 100.0 * std::pow(1.0 - x, 4.0) / 24.0; }, 0.995},
        // A cosine of the third derivative, its crest half-way between two
        // differences and its troughs beyond the element's ends. Each
        // difference averages the derivative over its span: next to the crest
        // they read 97.9.
        {"cresting between samples", [k](double x) { return -100.0 / (k * k * k) * std::sin(k * (x - 0.5)); },
         0.985},
    };
    float const vel[1] = {90.0f};
    float const acc[1] = {360.0f};
    float const jerk[1] = {2000.0f};
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        OneJointAlongX kinematic;
        kinematic.SetJoints({static_cast<float>(row.f(0.0))}, false);
        Motion::CartesianJointLimiter limiter(kinematic, vel, acc, jerk, 1);
        Motion::JointDemand const demand = limiter.Sample(CurveAlongX(row.f), 16);
        EXPECT_EQ(demand.samples, 17);
        EXPECT_GE(demand.twist[0], row.lowest * 100.0);
        // Not read far above it either: that would slow the robot for
        // nothing.
        EXPECT_LE(demand.twist[0], 105.0);

        // Without the third derivative the walk and the first two stay.
        kinematic.SetJoints({static_cast<float>(row.f(0.0))}, false);
        Motion::JointDemand const plain = limiter.Sample(CurveAlongX(row.f), 16, nullptr, false);
        EXPECT_EQ(plain.samples, demand.samples);
        EXPECT_EQ(plain.slope, demand.slope);
        EXPECT_EQ(plain.bend, demand.bend);
        EXPECT_EQ(plain.end, demand.end);
        EXPECT_EQ(plain.twist[0], 0.0);
    }
}

} // namespace
