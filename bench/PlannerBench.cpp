// The linear planner: the computation of a window (the robot stands still
// meanwhile, so it must stay well below one control cycle) and one control
// cycle's sample of a planned path.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchPlanner.h"
#include "foundation/RobotState.h"
#include "foundation/Vector3.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"
#include "motion/PathBasicCurve.h"
#include "motion/PathGenerator_02Linear.h"
#include "motion/PlanningPool.h"
#include "programs/Command.h"
#include "programs/CommandCircular.h"

using namespace Corvane;
using DataTypes::RobotState;
using DataTypes::Vector3;
using Programs::Command;

namespace {

constexpr long CYCLE_MS = 4;

// A motion command with a fixed target.
class TargetCommand final : public Command {
public:
    TargetCommand(CommandType type, RobotState const& target, float velocity, float velPercent, float smooth)
        : Command(type), m_Target(target), m_Vel(velocity), m_VelPct(velPercent), m_Smth(smooth)
    {
        m_Name = type == JOINT ? "CommandJoint" : "CommandLinear";
    }
    void ReadXML(tinyxml2::XMLElement*, bool) override {}
    std::string ToString() const override { return "TargetCommand"; }
    void GetTargetPosition(RobotState*, RobotState* target, float& velocity, float& velPercent, float& acceleration,
                           float& smooth) override
    {
        *target = m_Target;
        velocity = m_Vel;
        velPercent = m_VelPct;
        acceleration = 100.0f;
        smooth = m_Smth;
    }

private:
    RobotState m_Target;
    float m_Vel;
    float m_VelPct;
    float m_Smth;
};

using Planner = Bench::BenchPlanner;

RobotState StartState()
{
    Kinematic::RobotKinematicArticulatedArm6Axis arm;
    arm.SetJoints({0, 0, 0, 0, 90, 0, 0, 0, 0}, false);
    RobotState state;
    state.jointSetPoints[4] = 90.0f;
    arm.GetPosition(state);
    state.UpdateABC();
    return state;
}

RobotState Moved(RobotState const& from, Vector3 const& offset)
{
    RobotState to = from;
    to.tcp.SetTranslation(from.tcp.GetTranslation() + offset);
    return to;
}

// n lines zig-zagging by 90 degrees (70 mm each), each blended into the next.
std::vector<std::shared_ptr<Command>> Lines(RobotState const& start, int n)
{
    std::vector<std::shared_ptr<Command>> commands;
    for (int i = 0; i < n; ++i) {
        // Round a diamond of 70 mm sides, so that the path stays in reach.
        static constexpr float corners[4][2] = {{50.0f, 50.0f}, {100.0f, 0.0f}, {50.0f, -50.0f}, {0.0f, 0.0f}};
        Vector3 const offset{corners[i % 4][0], corners[i % 4][1], 0.0f};
        commands.push_back(std::make_shared<TargetCommand>(Command::CARTESIAN, Moved(start, offset), 200.0f, 0.0f,
                                                           i + 1 < n ? 50.0f : 0.0f));
    }
    return commands;
}

// n joint moves that turn by about 50 degrees in joint space, each blended
// into the next.
std::vector<std::shared_ptr<Command>> Joints(int n)
{
    std::vector<std::shared_ptr<Command>> commands;
    for (int i = 0; i < n; ++i) {
        RobotState target;
        float const k = static_cast<float>(i + 1);
        float const s = (i % 2 == 0) ? 1.0f : -1.0f;
        float const joints[9] = {16.0f * k, 3.0f * s, -3.0f * s, 8.0f * k, 90.0f + 3.0f * s, 12.0f * k, 0, 0, 0};
        std::copy_n(joints, 9, target.jointSetPoints);
        commands.push_back(
            std::make_shared<TargetCommand>(Command::JOINT, target, 0.0f, 60.0f, i + 1 < n ? 100.0f : 0.0f));
    }
    return commands;
}

// The step along y of move i: 50 mm, turning back every four moves so that
// the path stays in reach.
float Direction(int i) { return (i / 4) % 2 == 0 ? 50.0f : -50.0f; }

// A line, then alternately half circles and lines.
std::vector<std::shared_ptr<Command>> Arcs(RobotState const& start, int n)
{
    std::vector<std::shared_ptr<Command>> commands;
    Vector3 p = start.tcp.GetTranslation();
    for (int i = 0; i < n; ++i) {
        float const smooth = i + 1 < n ? 50.0f : 0.0f;
        if (i % 2 == 0) {
            p = p + Vector3{0.0f, Direction(i), 0.0f};
            RobotState target = start;
            target.tcp.SetTranslation(p);
            commands.push_back(std::make_shared<TargetCommand>(Command::CARTESIAN, target, 200.0f, 0.0f, smooth));
        } else {
            auto arc = std::make_shared<Programs::CommandCircular>();
            float const side = (i / 2 % 2 == 0) ? 1.0f : -1.0f;
            arc->m_HelperPoint = p + Vector3{25.0f * side, Direction(i) / 2.0f, 0.0f};
            arc->m_EndPoint = p + Vector3{0.0f, Direction(i), 0.0f};
            p = arc->m_EndPoint;
            arc->m_TargetABC[0] = start.A;
            arc->m_TargetABC[1] = start.B;
            arc->m_TargetABC[2] = start.C;
            arc->m_Velocity = 200.0f;
            arc->m_Acceleration = 100.0f;
            arc->m_Smooth = smooth;
            commands.push_back(arc);
        }
    }
    return commands;
}

enum Kind { LINES = 0, JOINTS = 1, ARCS = 2 };

// ComputePath for a window of range(1) commands of kind range(0).
void BM_ComputePath(benchmark::State& state)
{
    auto const kind = static_cast<Kind>(state.range(0));
    int const n = static_cast<int>(state.range(1));
    RobotState const start = StartState();
    auto const commands = kind == LINES ? Lines(start, n) : (kind == JOINTS ? Joints(n) : Arcs(start, n));
    Planner planner(n);
    for (auto _ : state) {
        planner.Define(start, commands);
        planner.Compute();
        benchmark::DoNotOptimize(planner.GetEndTimes().back());
    }
    state.SetLabel(kind == LINES ? "lines" : (kind == JOINTS ? "joints" : "arcs"));
    // The elements the window kept: fewer than 2n - 1 where a corner is
    // passed faster with an exact stop, which ends the window there.
    state.counters["elements"] = static_cast<double>(planner.GetElements().size());
}
BENCHMARK(BM_ComputePath)
    ->ArgsProduct({{LINES}, {1, 3, 10, 50}})
    ->ArgsProduct({{JOINTS}, {1, 3, 10, 50}})
    ->ArgsProduct({{ARCS}, {3, 10, 50}})
    ->Unit(benchmark::kMicrosecond);

// The same with a planning pool of range(2) workers beside the computing
// thread: wall time, and the processor time of all threads together.
void BM_ComputePathOnLanes(benchmark::State& state)
{
    auto const kind = static_cast<Kind>(state.range(0));
    int const n = static_cast<int>(state.range(1));
    RobotState const start = StartState();
    auto const commands = kind == LINES ? Lines(start, n) : (kind == JOINTS ? Joints(n) : Arcs(start, n));
    Motion::PlanningPool pool(static_cast<int>(state.range(2)));
    Planner planner(n, &pool);
    for (auto _ : state) {
        planner.Define(start, commands);
        planner.Compute();
        benchmark::DoNotOptimize(planner.GetEndTimes().back());
    }
    state.SetLabel(kind == LINES ? "lines" : (kind == JOINTS ? "joints" : "arcs"));
}
BENCHMARK(BM_ComputePathOnLanes)
    ->ArgsProduct({{LINES, JOINTS, ARCS}, {10, 50}, {0, 1, 2, 3}})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

double Percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return 0.0;
    }
    auto const k = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

// One control cycle's sample (GetJointPosition with inverse kinematics) of a
// line at a time that lies late in a long blend's look-up table; range(0)
// selects the tool velocity limit (0: none, 1: 40 mm/s, which shortens the
// step and samples again).
void BM_SampleDeepInBlend(benchmark::State& state)
{
    bool const limited = state.range(0) != 0;
    RobotState const start = StartState();
    // A slow corner with the full smoothing distance: the blend lasts seconds
    // and its table holds hundreds of entries.
    std::vector<std::shared_ptr<Command>> const commands{
        std::make_shared<TargetCommand>(Command::CARTESIAN, Moved(start, {0, 300, 0}), 30.0f, 0.0f, 100.0f),
        std::make_shared<TargetCommand>(Command::CARTESIAN, Moved(start, {-200, 300, 0}), 30.0f, 0.0f, 0.0f)};
    Planner planner(2);
    planner.Define(start, commands);
    planner.Compute();
    auto const& ends = planner.GetEndTimes();
    double const blendStart = ends[0];
    double const blendEnd = ends[1];
    auto const tNow = static_cast<std::int64_t>((blendStart + 0.95 * (blendEnd - blendStart)) * 1000.0);
    std::int64_t const tPrev = tNow - CYCLE_MS * 1000;

    // The reference state: the sample one cycle earlier.
    RobotState current = start;
    int command = 0;
    std::int64_t consumed = 0;
    planner.GetJointPosition(0, tPrev, CYCLE_MS, current, -1.0, current.jointSetPoints, command, consumed);
    Kinematic::RobotKinematicArticulatedArm6Axis model;
    std::array<float, 9> joints{};
    std::copy_n(current.jointSetPoints, 9, joints.begin());
    model.SetJoints(joints, false);
    current.tcp = model.position;

    std::vector<double> durations;
    durations.reserve(1 << 20);
    float out[9];
    for (auto _ : state) {
        auto const begin = std::chrono::steady_clock::now();
        int const r = planner.GetJointPosition(tPrev, tNow, CYCLE_MS, current, limited ? 40.0 : -1.0, out, command,
                                               consumed);
        auto const end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(out[0]);
        if (durations.size() < durations.capacity()) {
            durations.push_back(std::chrono::duration<double, std::nano>(end - begin).count());
        }
    }
    state.counters["p50_ns"] = Percentile(durations, 0.50);
    state.counters["p99_ns"] = Percentile(durations, 0.99);
    state.counters["table_entries"] = static_cast<double>(planner.GetElements()[1]->m_LookUpTable.size());
}
BENCHMARK(BM_SampleDeepInBlend)->Arg(0)->Arg(1);

// The inverse kinematics of one path sample from the previous one, as the
// planner's joint-limit walk and every control cycle of a Cartesian path
// solve it: range(0) 0 the general SetPosition, 1 the path route.
void BM_InverseAlongPath(benchmark::State& state)
{
    bool const onPath = state.range(0) != 0;
    RobotState const start = StartState();
    // Poses 0.5 mm apart along a 100 mm line (200 samples), turned back and
    // forth so that the arm stays on it.
    std::vector<DataTypes::Matrix44> poses;
    for (int k = 0; k <= 200; ++k) {
        poses.push_back(Moved(start, {0.5f * static_cast<float>(k), 0.25f * static_cast<float>(k), 0}).tcp);
    }
    Kinematic::RobotKinematicArticulatedArm6Axis arm;
    arm.skipLimitChecks = true;
    arm.SetJoints({0, 0, 0, 0, 90, 0, 0, 0, 0}, false);
    Kinematic::JointArray joints{};
    std::size_t k = 0;
    int direction = 1;
    for (auto _ : state) {
        if (onPath) {
            arm.SetPositionOnPath(poses[k], joints);
        } else {
            arm.SetPosition(poses[k], joints);
        }
        benchmark::DoNotOptimize(arm.joints[0]);
        if ((k == poses.size() - 1 && direction > 0) || (k == 0 && direction < 0)) {
            direction = -direction;
        }
        k = static_cast<std::size_t>(static_cast<int>(k) + direction);
    }
}
BENCHMARK(BM_InverseAlongPath)->Arg(0)->Arg(1);

// Planning one rest-to-rest profile, over a seeded set of problems (distance,
// velocity, acceleration and jerk spread over several decades).
void BM_PlanRestToRest(benchmark::State& state)
{
    std::mt19937 random(20261213u);
    auto logUniform = [&random](double lo, double hi) {
        return static_cast<float>(
            std::exp(std::uniform_real_distribution<double>(std::log(lo), std::log(hi))(random)));
    };
    std::vector<Programs::PathBasicCurve> problems(1024);
    for (auto& curve : problems) {
        curve.m_Distance = logUniform(0.05, 2000.0);
        curve.m_MaxVel = logUniform(1.0, 2000.0);
        curve.m_Acc = logUniform(5.0, 5000.0);
        curve.m_AccInc = logUniform(10.0, 50000.0);
    }
    std::size_t k = 0;
    for (auto _ : state) {
        Programs::PathBasicCurve curve = problems[k];
        curve.PrepareAcceleration();
        benchmark::DoNotOptimize(curve.GetDurationInMs());
        k = (k + 1) & (problems.size() - 1);
    }
}
BENCHMARK(BM_PlanRestToRest);

} // namespace

BENCHMARK_MAIN();
