// Cartesian blends sampled every 4 ms the way the interpolator samples them
// (window after window where the planner stops exactly), on the six-axis
// arm: the tool's speed, acceleration and jerk, the orientation's angular
// speed, acceleration and jerk and every joint's speed, acceleration and
// jerk stay within their limits; the path stops exactly on the programmed
// points where it stops and every blend stays within its smoothing distance
// of its corner.
//
// Noise floor of the finite differences: the set-points are floats (tool
// positions near 1000 mm, rotation matrix entries, joint angles from the
// inverse kinematics). Measured over the cruise of a straight turning line,
// where none of them has a jerk: over 4 ms cycles the tool shows up to 0.2 %
// of its acceleration limit and 19 % of its jerk limit, the orientation 24 %
// of its jerk limit and the joints 6 % of their acceleration limit and 36 %
// of their jerk limit. So the orientation's and the joints' second and third
// differences are taken over steps of two cycles (8 ms), which cuts their
// noise by four and eight: about 1.5 % of the acceleration and 5 % of the
// jerk limit. The bounds: speed at its limit (first differences are exact
// to 0.1 %), acceleration at 1.02 times and jerk at 1.2 times the limit.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "PlannerLimits.h"
#include "TargetCommand.h"
#include "foundation/RobotState.h"
#include "foundation/Vector3.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"
#include "motion/BlendRotation.h"
#include "motion/BlendVector.h"
#include "motion/PathElementSpline.h"
#include "motion/PathGenerator_02Linear.h"
#include "programs/CommandCircular.h"

using namespace Corvane;
using DataTypes::RobotState;
using DataTypes::Vector3;
using Kinematic::JointArray;
using Motion::BlendRotation;
using Motion::BlendVector;
using Programs::Command;
using Programs::PathGenerator_02Linear;
using Test::PlannerLimits;
using Test::TargetCommand;

namespace {

constexpr long BLEND_CYCLE_MS = 4;
constexpr double DT = BLEND_CYCLE_MS / 1000.0;
constexpr double DEG = 57.29577951308232;
constexpr float SMOOTH_CART = 100.0f; // mm at 100 % smoothing

// The limits: PlannerLimits' for the tool and the joints.
constexpr double CART_VEL = PlannerLimits::CART_VEL;
constexpr double CART_ACC = 2000.0;
constexpr double CART_JERK = 10000.0;
// A slower orientation than PlannerLimits', so that the wrist that follows
// it stays within its joint limits.
constexpr double ORI_VEL = 60.0;
constexpr double ORI_ACC = 200.0;
constexpr double ORI_JERK = 1000.0;
constexpr double JOINT_VEL = PlannerLimits::JOINT_VEL;
constexpr double JOINT_ACC = 360.0;
constexpr double JOINT_JERK = 2000.0;

// Bounds as shares of the limits, the noise floor included.
constexpr double SPEED_BOUND = 1.001;
constexpr double ACC_BOUND = 1.02;
constexpr double JERK_BOUND = 1.2;

RobotState const& Home()
{
    static RobotState const home = [] {
        Kinematic::RobotKinematicArticulatedArm6Axis arm = PlannerLimits::Arm();
        JointArray const joints{0, 0, 0, 0, 90, 0, 0, 0, 0};
        arm.SetJoints(joints, false);
        RobotState state;
        std::copy(joints.begin(), joints.end(), state.jointSetPoints);
        arm.GetPosition(state);
        state.UpdateABC();
        return state;
    }();
    return home;
}

Vector3 At(Vector3 const& offset) { return Home().tcp.GetTranslation() + offset; }

// A line to the home position moved by `offset`, the tool turned about base
// z by turnDeg from home.
std::shared_ptr<Command> Line(Vector3 const& offset, float velocity, float smooth, float turnDeg = 0.0f)
{
    RobotState to = Home();
    to.tcp.RotateAxisAngle(Vector3{0, 0, 1}, turnDeg);
    to.tcp.SetTranslation(At(offset));
    to.UpdateABC();
    return std::make_shared<TargetCommand>(Command::CARTESIAN, to, velocity, 0.0f, smooth);
}

std::shared_ptr<Command> Arc(Vector3 const& helper, Vector3 const& end, float velocity, float smooth)
{
    auto arc = std::make_shared<Programs::CommandCircular>();
    arc->m_HelperPoint = At(helper);
    arc->m_EndPoint = At(end);
    arc->m_TargetABC[0] = Home().A;
    arc->m_TargetABC[1] = Home().B;
    arc->m_TargetABC[2] = Home().C;
    arc->m_Velocity = velocity;
    arc->m_Acceleration = 100.0f;
    arc->m_Smooth = smooth;
    return arc;
}

// The planner with its computation on the test's thread.
class Planner : public PathGenerator_02Linear {
public:
    Planner() : PathGenerator_02Linear(SMOOTH_CART, 10.0f, 10)
    {
        m_Kinematic = PlannerLimits::Arm().clone();
        Init(true, 50, true);
        float jointVel[9];
        float jointAcc[9];
        float jointJerk[9];
        std::fill_n(jointVel, 9, static_cast<float>(JOINT_VEL));
        std::fill_n(jointAcc, 9, static_cast<float>(JOINT_ACC));
        std::fill_n(jointJerk, 9, static_cast<float>(JOINT_JERK));
        InitVelAcc(jointVel, jointAcc, jointJerk, CART_VEL, CART_ACC, CART_JERK, ORI_VEL, ORI_ACC, ORI_JERK);
    }
    ~Planner() override { WaitForComputationEnd(); }
    void Compute() { m_PathAvailable = ComputePath(); }
};

struct Cycle {
    BlendVector position;
    BlendRotation rotation;
    std::array<double, 6> joints;
};

struct BlendSpan {
    double from; // s on the time axis of the run
    double to;
    Vector3 corner;
    double smoothing; // mm
    double startSpeed;
    double endSpeed;
};

struct BlendTrace {
    std::vector<Cycle> cycles; // the start state first
    std::vector<BlendSpan> blends;
    std::vector<Vector3> stops;   // where each window ends
    std::vector<Vector3> targets; // where those windows' last commands lead
    int windows = 0;
};

// The target and smoothing distance of a command from the given start.
RobotState TargetOf(Command& command, RobotState const& start, double* smoothing)
{
    RobotState from = start;
    RobotState target;
    float v = 0.0f;
    float pct = 0.0f;
    float acc = 0.0f;
    float smooth = 0.0f;
    command.GetTargetPosition(&from, &target, v, pct, acc, smooth);
    *smoothing = SMOOTH_CART * smooth / 100.0;
    return target;
}

Cycle Sampled(Planner const& planner, double tMs, RobotState const& joints)
{
    auto const& elements = planner.GetElements();
    auto const& ends = planner.GetEndTimes();
    RobotState state;
    double start = 0.0;
    bool found = false;
    for (std::size_t k = 0; k < elements.size() && !found; ++k) {
        if (elements[k]->IsTimeInRange(static_cast<float>(tMs - start))) {
            elements[k]->GetPosition(static_cast<float>(tMs - start), state);
            found = true;
        }
        start = ends[k];
    }
    if (!found) {
        elements.back()->GetPosition(elements.back()->GetDuration(), state);
    }
    Cycle cycle;
    Vector3 const p = state.tcp.GetTranslation();
    cycle.position = {p.x, p.y, p.z};
    cycle.rotation = BlendRotation::Of(state.tcp);
    std::copy_n(joints.jointSetPoints, 6, cycle.joints.begin());
    return cycle;
}

BlendTrace Execute(std::vector<std::shared_ptr<Command>> const& commands)
{
    Planner planner;
    BlendTrace run;
    RobotState state = Home();
    Cycle first;
    first.position = {At({}).x, At({}).y, At({}).z};
    first.rotation = BlendRotation::Of(state.tcp);
    std::copy_n(state.jointSetPoints, 6, first.joints.begin());
    run.cycles.push_back(first);
    // Targets and smoothing distances of all commands, in order.
    std::vector<RobotState> targets;
    std::vector<double> smoothing(commands.size());
    RobotState from = Home();
    for (std::size_t i = 0; i < commands.size(); ++i) {
        targets.push_back(TargetOf(*commands[i], from, &smoothing[i]));
        from = targets.back();
    }
    int const n = static_cast<int>(commands.size());
    int index = 0;
    while (index < n) {
        ++run.windows;
        planner.SetFirstCmd(commands[static_cast<std::size_t>(index)], &state, index, index + 1);
        for (int i = index + 1; i < n; ++i) {
            planner.SetNextCmd(commands[static_cast<std::size_t>(i)], i, i + 1);
        }
        planner.Compute();
        EXPECT_TRUE(planner.m_PathAvailable) << planner.GetErrorText();
        if (!planner.m_PathAvailable) {
            return run;
        }
        double const offset = static_cast<double>(run.cycles.size() - 1) * DT;
        auto const& elements = planner.GetElements();
        auto const& ends = planner.GetEndTimes();
        for (std::size_t k = 1; k + 1 < elements.size(); k += 2) {
            // The blend before window command k / 2 + 1 rounds the target of
            // command k / 2.
            auto const corner = static_cast<std::size_t>(index) + k / 2;
            run.blends.push_back({offset + ends[k - 1] / 1000.0, offset + ends[k] / 1000.0,
                                  targets[corner].tcp.GetTranslation(), smoothing[corner], elements[k]->m_VelStart,
                                  elements[k]->m_VelEnd});
        }
        std::int64_t base = 0;
        int result = -1;
        for (int cycle = 0; cycle < 100000 && result == -1; ++cycle) {
            int command = 0;
            std::int64_t consumed = 0;
            result = planner.GetJointPosition(base, base + BLEND_CYCLE_MS * 1000, BLEND_CYCLE_MS, state, -1.0,
                                              state.jointSetPoints, command, consumed);
            base += consumed;
            run.cycles.push_back(Sampled(planner, static_cast<double>(base) / 1000.0, state));
        }
        EXPECT_GT(result, index);
        if (result <= index) {
            return run;
        }
        BlendVector const end = run.cycles.back().position;
        run.stops.push_back(Vector3{static_cast<float>(end.x), static_cast<float>(end.y), static_cast<float>(end.z)});
        run.targets.push_back(targets[static_cast<std::size_t>(result) - 1].tcp.GetTranslation());
        state.tcp = targets[static_cast<std::size_t>(result) - 1].tcp;
        index = result;
    }
    return run;
}

// The largest first, second and third differences per cycle of a series of
// vectors, as shares of the limits.
struct Worst {
    double speed = 0.0;
    double acc = 0.0;
    double jerk = 0.0;
};

// Acceleration and jerk from second and third differences over steps of
// `step` cycles.
template <typename Value, typename Norm>
Worst Differences(std::vector<Value> const& values, Norm norm, double vel, double acc, double jerk, std::size_t step)
{
    Worst worst;
    std::size_t const k = step;
    double const span = DT * static_cast<double>(k);
    for (std::size_t c = 1; c < values.size(); ++c) {
        Value const d1 = (values[c] - values[c - 1]) * (1.0 / DT);
        worst.speed = std::max(worst.speed, norm(d1) / vel);
        if (c >= 2 * k) {
            Value const d2 = (values[c] - values[c - k] * 2.0 + values[c - 2 * k]) * (1.0 / (span * span));
            worst.acc = std::max(worst.acc, norm(d2) / acc);
        }
        if (c >= 3 * k) {
            Value const d3 = (values[c] - values[c - k] * 3.0 + values[c - 2 * k] * 3.0 - values[c - 3 * k]) *
                (1.0 / (span * span * span));
            worst.jerk = std::max(worst.jerk, norm(d3) / jerk);
        }
    }
    return worst;
}

struct Scalar {
    double v;
    Scalar operator-(Scalar o) const { return {v - o.v}; }
    Scalar operator+(Scalar o) const { return {v + o.v}; }
    Scalar operator*(double f) const { return {v * f}; }
};

struct Row {
    char const* name;
    std::vector<std::shared_ptr<Command>> commands;
    double velocity;      // highest programmed speed, mm/s
    int windows;          // windows the planner splits the commands into
    double minBlendSpeed; // lowest speed the blends keep, mm/s
};

std::vector<Row> const& Rows()
{
    static std::vector<Row> const rows{
        // Each corner cut alike on both lines, by what the short lines
        // leave: the first corner is blended (a lopsided cut would take
        // longer than stopping), the turning line stops at its end.
        {"zig-zag 3 x 30 mm at 500 mm/s",
         {Line({26, 15, 0}, 500, 100), Line({52, 0, 0}, 500, 100, 15), Line({78, 15, 0}, 500, 0)},
         500,
         2,
         30},
        // The fast line slows down to the turning line's speed next to the
        // blend and within it: faster than an exact stop.
        {"500 to 50 mm/s through a 50 mm blend",
         {Line({0, 200, 0}, 500, 50), Line({50, 287, 0}, 50, 0, 20)},
         500,
         1,
         45},
        // The arc runs at under 50 mm/s; cut alike on the arc and the
        // lines, its blends change to the lines' speed faster than stops.
        {"half circle R 5 at 500 mm/s",
         {Line({0, 100, 0}, 500, 20), Arc({5, 105, 0}, {10, 100, 0}, 500, 20), Line({10, 0, 0}, 500, 0)},
         500,
         1,
         0},
        {"line, arc R 20, line at 500 mm/s",
         {Line({0, 100, 0}, 500, 30), Arc({20, 120, 0}, {40, 100, 0}, 500, 30), Line({40, 0, 0}, 500, 0)},
         500,
         1,
         50},
        // Below half speed at the corner, but kept at the speed its bend and
        // the joints allow instead of a stop.
        {"90 degree corner at 500 mm/s", {Line({0, 150, 0}, 500, 50), Line({150, 150, 0}, 500, 0)}, 500, 1, 150},
        // Far too tight for the speed: the blend runs at about 40 mm/s. The
        // joints slow the second line only towards its end, so it runs
        // from rest nearly as fast as from the blend's speed: stopping at
        // the corner is the faster plan.
        {"90 degree corner with a 5 mm blend at 200 mm/s",
         {Line({0, 150, 0}, 200, 5), Line({150, 150, 0}, 200, 0)},
         200,
         2,
         0},
    };
    return rows;
}

class CartesianBlend : public testing::TestWithParam<int> {};

namespace {

TEST_P(CartesianBlend, KeepsEveryLimitAndItsPoints)
{
    Row const& row = Rows()[static_cast<std::size_t>(GetParam())];
    BlendTrace const run = Execute(row.commands);
    ASSERT_GT(run.cycles.size(), 3u);
    EXPECT_EQ(run.windows, row.windows);

    // Where the path stops it stands on the programmed point, the last one
    // included.
    ASSERT_EQ(run.stops.size(), run.targets.size());
    for (std::size_t w = 0; w < run.stops.size(); ++w) {
        EXPECT_LE((run.stops[w] - run.targets[w]).Length(), 2e-3f) << "window " << w + 1;
    }

    // Every blend stays within its smoothing distance of its corner and
    // keeps its speed.
    for (BlendSpan const& blend : run.blends) {
        EXPECT_GE(std::min(blend.startSpeed, blend.endSpeed), row.minBlendSpeed);
        for (std::size_t c = 0; c < run.cycles.size(); ++c) {
            double const t = static_cast<double>(c) * DT;
            if (t < blend.from || t > blend.to) {
                continue;
            }
            BlendVector const corner{blend.corner.x, blend.corner.y, blend.corner.z};
            EXPECT_LE((run.cycles[c].position - corner).Norm(), blend.smoothing + 1e-3) << "at " << t << " s";
        }
    }

    // The tool.
    std::vector<BlendVector> positions;
    for (Cycle const& c : run.cycles) {
        positions.push_back(c.position);
    }
    Worst const tool = Differences(
        positions, [](BlendVector const& v) { return v.Norm(); }, row.velocity, CART_ACC, CART_JERK, 1);
    EXPECT_LE(tool.speed, SPEED_BOUND) << "tool speed";
    EXPECT_LE(tool.acc, ACC_BOUND) << "tool acceleration";
    EXPECT_LE(tool.jerk, JERK_BOUND) << "tool jerk";

    // The orientation: angular velocity per cycle, then its differences.
    std::vector<BlendVector> angles; // the rotation vector summed up, degrees
    BlendVector sum;
    angles.push_back(sum);
    for (std::size_t c = 1; c < run.cycles.size(); ++c) {
        sum += (run.cycles[c].rotation * run.cycles[c - 1].rotation.Transposed()).Log() * DEG;
        angles.push_back(sum);
    }
    Worst const orientation = Differences(
        angles, [](BlendVector const& v) { return v.Norm(); }, ORI_VEL, ORI_ACC, ORI_JERK, 2);
    EXPECT_LE(orientation.speed, SPEED_BOUND) << "angular speed";
    EXPECT_LE(orientation.acc, ACC_BOUND) << "angular acceleration";
    EXPECT_LE(orientation.jerk, JERK_BOUND) << "angular jerk";

    // Every joint of the arm.
    Worst joints;
    for (int j = 0; j < 6; ++j) {
        std::vector<Scalar> values;
        for (Cycle const& c : run.cycles) {
            values.push_back({c.joints[static_cast<std::size_t>(j)]});
        }
        Worst const one = Differences(
            values, [](Scalar s) { return std::fabs(s.v); }, JOINT_VEL, JOINT_ACC, JOINT_JERK, 2);
        EXPECT_LE(one.speed, SPEED_BOUND) << "joint " << j + 1 << " speed";
        EXPECT_LE(one.acc, ACC_BOUND) << "joint " << j + 1 << " acceleration";
        EXPECT_LE(one.jerk, JERK_BOUND) << "joint " << j + 1 << " jerk";
        joints.speed = std::max(joints.speed, one.speed);
        joints.acc = std::max(joints.acc, one.acc);
        joints.jerk = std::max(joints.jerk, one.jerk);
    }
    std::printf("[ blend    ] %-48s %5zu cycles; of the limits: tool %.3f %.3f %.3f, orientation %.3f %.3f %.3f, "
                "joints %.3f %.3f %.3f\n",
                row.name, run.cycles.size() - 1, tool.speed, tool.acc, tool.jerk, orientation.speed, orientation.acc,
                orientation.jerk, joints.speed, joints.acc, joints.jerk);
}

INSTANTIATE_TEST_SUITE_P(Rows, CartesianBlend, testing::Range(0, static_cast<int>(Rows().size())),
                         [](testing::TestParamInfo<int> const& info) {
                             std::string name;
                             for (char const c : std::string(Rows()[static_cast<std::size_t>(info.param)].name)) {
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

} // namespace

} // namespace
