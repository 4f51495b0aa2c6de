// The planning of one joint-space blend, in the steps the planner takes for
// each corner of a window of joint moves: choosing the blend's shape
// (InitSpline), its speed limit and the speed reachable from its slower
// neighbour.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>

#include "foundation/RobotState.h"
#include "motion/PathElementSpline6.h"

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

} // namespace

BENCHMARK_MAIN();
