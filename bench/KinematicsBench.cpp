/*
 * Times the forward and inverse kinematics of a three-axis gantry, with and without its rotary
 * fourth axis. MakeGantry sets up the model, and each benchmark passes BenchAllocations::Alternate
 * a callback whose flag selects one of two nearby inputs.
 */
#include <benchmark/benchmark.h>

#include "AllocationCounter.h"
#include "kinematics/RobotKinematicCartesian3Axis.h"

namespace {

using Corvane::Kinematic::JointArray;
using Corvane::Kinematic::RobotKinematicCartesian3Axis;

// A three-axis gantry with tilted axes, a tool and, for state.range(0) == 1,
// the rotary fourth axis.
RobotKinematicCartesian3Axis MakeGantry(bool fourthAxis)
{
    RobotKinematicCartesian3Axis kin;
    kin.m_AxisDirection = {Corvane::DataTypes::Vector3{1.0F, 0.1F, 0.0F}, Corvane::DataTypes::Vector3{0.0F, 1.0F, 0.2F},
                           Corvane::DataTypes::Vector3{0.05F, 0.0F, -1.0F}};
    kin.m_DirectionMatrix = Corvane::DataTypes::Matrix44(kin.m_AxisDirection[0], kin.m_AxisDirection[1],
                                                         kin.m_AxisDirection[2], {});
    // Derived from the matrix above, as tcpInverse is from the tool below; changing an axis
    // direction or the tool means computing the inverse again.
    kin.m_DirectionMatrixInverse = kin.m_DirectionMatrix.Inverse();
    kin.m_FourthAxis = fourthAxis;
    // Must agree with m_FourthAxis: 4 joints with the rotary axis, 3 without.
    kin.jointCount = fourthAxis ? 4 : 3;
    kin.tool.tcp.SetTranslation(0.0F, 0.0F, 120.0F);
    kin.tool.tcpInverse = kin.tool.tcp.Inverse();
    kin.cycleTimeMs = 4.0;
    return kin;
}

void BM_GantryForward(benchmark::State& state)
{
    auto kin = MakeGantry(state.range(0) == 1);
    JointArray const a{100.0F, 200.0F, 50.0F, 10.0F, 0, 0, 0, 0, 0};
    JointArray const b{100.1F, 200.1F, 50.1F, 10.1F, 0, 0, 0, 0, 0};
    BenchAllocations::Alternate(state, [&](bool flip) {
        kin.SetJoints(flip ? a : b, true);
        benchmark::DoNotOptimize(kin.position);
    });
}
BENCHMARK(BM_GantryForward)->Arg(0)->Arg(1);

void BM_GantryInverse(benchmark::State& state)
{
    auto kin = MakeGantry(state.range(0) == 1);
    JointArray user{100.0F, 200.0F, 50.0F, 10.0F, 0, 0, 0, 0, 0};
    kin.SetJoints(user, true);
    // Both targets come from the forward calculation, so they belong to real joint values. They
    // differ by 0.1 on the first axis, and user keeps the raised value 100.1 for both calls.
    auto const a = kin.position;
    user[0] += 0.1F;
    kin.SetJoints(user, true);
    auto const b = kin.position;
    BenchAllocations::Alternate(state, [&](bool flip) {
        kin.SetPosition(flip ? a : b, user);
        benchmark::DoNotOptimize(kin.joints);
    });
}
BENCHMARK(BM_GantryInverse)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
