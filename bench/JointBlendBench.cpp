// The planning of one joint-space blend, in the steps the planner takes for
// each corner of a window of joint moves: choosing the blend's shape
// (InitSpline), its speed limit and the speed reachable from its slower
// neighbour; and how the planning of a window of joint moves grows with
// their number.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "foundation/RobotState.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"
#include "motion/PathElementSpline6.h"
#include "BenchPlanner.h"
#include "motion/PathGenerator_02Linear.h"
#include "programs/Command.h"

using namespace Corvane;
using DataTypes::RobotState;
using Programs::PathElementSpline6;

namespace {

RobotState Joints(std::array<float, 9> const& values)
{
    RobotState state;
    std::copy(values.begin(), values.end(), state.jointSetPoints);
    return state;
}

// A corner of about 50 degrees in six joints, 10 degrees cut on each side.
struct Corner {
    RobotState start = Joints({10.6f, 2.2f, -2.2f, 5.3f, 92.2f, 7.9f, 0, 0, 0});
    RobotState corner = Joints({16, 3, -3, 8, 93, 12, 0, 0, 0});
    RobotState end = Joints({21.4f, 1.5f, -1.5f, 10.7f, 91.5f, 16.1f, 0, 0, 0});
};

void Configure(PathElementSpline6& blend)
{
    std::array<float, 9> vel;
    std::array<float, 9> acc;
    std::array<float, 9> jerk;
    vel.fill(90.0f);
    acc.fill(360.0f);
    jerk.fill(2000.0f);
    blend.SetMotionParameter(vel.data(), acc.data(), jerk.data(), 0, 0, 0, 0, 0, 0);
}

void BM_JointBlendShape(benchmark::State& state)
{
    Corner const c;
    PathElementSpline6 blend(1, 2);
    Configure(blend);
    for (auto _ : state) {
        blend.InitSpline(c.start, c.corner, c.end, 0.6f, 0.6f, 0.6f, 1.0f, 0.0f, 0.0f);
        benchmark::DoNotOptimize(blend.GetSpeedLimit());
    }
}
BENCHMARK(BM_JointBlendShape)->Unit(benchmark::kMicrosecond);

// ReachableSpeed from a quarter of range(0) percent of the speed limit, a
// new speed each time (the planner asks again only when a neighbour's speed
// changed).
void BM_JointBlendReach(benchmark::State& state)
{
    Corner const c;
    PathElementSpline6 blend(1, 2);
    Configure(blend);
    blend.InitSpline(c.start, c.corner, c.end, 0.6f, 0.6f, 0.6f, 1.0f, 0.0f, 0.0f);
    double const from = blend.GetSpeedLimit() * static_cast<double>(state.range(0)) / 100.0;
    double nudge = 0.0;
    for (auto _ : state) {
        nudge = nudge < 1e-6 ? nudge + 1e-9 : 0.0;
        benchmark::DoNotOptimize(blend.ReachableSpeed(from * (1.0 + nudge)));
    }
}
BENCHMARK(BM_JointBlendReach)->Arg(25)->Arg(90)->Unit(benchmark::kMicrosecond);

// A joint move to a fixed target at 60 % of the joint velocities, blended
// into the next one at full smoothing.
class JointMove final : public Programs::Command {
public:
    JointMove(RobotState const& target, bool blended) : Command(JOINT), m_Target(target), m_Blended(blended)
    {
        m_Name = "CommandJoint";
    }
    void ReadXML(tinyxml2::XMLElement*, bool) override {}
    std::string ToString() const override { return "JointMove"; }
    void GetTargetPosition(RobotState*, RobotState* target, float& velocity, float& velPercent, float& acceleration,
                           float& smooth) override
    {
        *target = m_Target;
        velocity = 0.0f;
        velPercent = 60.0f;
        acceleration = 100.0f;
        smooth = m_Blended ? 100.0f : 0.0f;
    }

private:
    RobotState m_Target;
    bool m_Blended;
};

using Planner = Bench::BenchPlanner;

// A window of range(0) joint moves that turn by about 50 degrees in joint
// space (the planner benchmark's): the time per blend stays about the same
// where the planning grows linearly with the window.
void BM_JointWindow(benchmark::State& state)
{
    int const n = static_cast<int>(state.range(0));
    std::vector<std::shared_ptr<Programs::Command>> commands;
    for (int i = 0; i < n; ++i) {
        float const k = static_cast<float>(i + 1);
        float const s = (i % 2 == 0) ? 1.0f : -1.0f;
        commands.push_back(std::make_shared<JointMove>(
            Joints({16.0f * k, 3.0f * s, -3.0f * s, 8.0f * k, 90.0f + 3.0f * s, 12.0f * k, 0, 0, 0}), i + 1 < n));
    }
    RobotState start;
    start.jointSetPoints[4] = 90.0f;
    Planner planner(n);
    for (auto _ : state) {
        planner.Define(start, commands);
        planner.Compute();
        benchmark::DoNotOptimize(planner.GetEndTimes().back());
    }
    state.counters["elements"] = static_cast<double>(planner.GetElements().size());
    state.counters["blends"] = n - 1;
}
BENCHMARK(BM_JointWindow)->Arg(10)->Arg(20)->Arg(50)->Arg(100)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
