// Forward (SetJoints) and inverse (SetPosition) kinematics per call of the
// SCARA, delta and separate-joint types, with a tool and the joint checks on
// as the control cycle calls them. Each benchmark alternates between two joint
// sets or poses a small step apart and reports the allocations per call (the
// success path must not allocate). The rotary delta's forward is also timed
// between two joint sets far apart: its closed-form solution does not depend
// on where the robot stood.

#include <benchmark/benchmark.h>

#include <memory>

#include "AllocationCounter.h"
#include "kinematics/RobotKinematicDelta.h"
#include "kinematics/RobotKinematicDelta2Linear.h"
#include "kinematics/RobotKinematicDeltaLinear.h"
#include "kinematics/RobotKinematicSCARALRRR.h"
#include "kinematics/RobotKinematicSCARARRLR.h"
#include "kinematics/RobotKinematicSCARARRR.h"
#include "kinematics/RobotKinematicSeparateJointsLinear.h"

namespace {

using namespace Corvane::Kinematic;
using Corvane::DataTypes::Matrix44;

template <typename K> std::unique_ptr<K> Prepared()
{
    auto kin = std::make_unique<K>();
    kin->tool.tcp.SetTranslation(0.0F, 0.0F, 50.0F);
    kin->tool.tcpInverse = kin->tool.tcp.Inverse();
    kin->cycleTimeMs = 4.0;
    LimitArray limits{};
    limits.fill({-1000.0F, 1000.0F});
    kin->SetMinMaxValues(limits);
    return kin;
}

std::unique_ptr<RobotKinematic> Make(int type)
{
    switch (type) {
    case 0: {
        auto kin = Prepared<RobotKinematicSCARALRRR>();
        kin->fourthAxis = true;
        return kin;
    }
    case 1: {
        auto kin = Prepared<RobotKinematicSCARARRLR>();
        kin->fourthAxis = true;
        return kin;
    }
    case 2:
        return Prepared<RobotKinematicSCARARRR>();
    case 3: {
        auto kin = Prepared<RobotKinematicDelta>();
        kin->Init("Delta", "Delta", "", 0);
        kin->SetMinMaxValues({});
        return kin;
    }
    case 4: {
        auto kin = Prepared<RobotKinematicDeltaLinear>();
        kin->PrepareKinematic();
        return kin;
    }
    case 5: {
        auto kin = Prepared<RobotKinematicDelta2Linear>();
        kin->PrepareKinematic();
        return kin;
    }
    default:
        return Prepared<RobotKinematicSeparateJointsLinear>();
    }
}

char const* const NAMES[] = {"SCARA-LRRR", "SCARA-RRLR", "SCARA-RRR", "Delta", "DeltaLinear", "Delta2Linear",
                             "SeparateJoints"};

// A joint set each type reaches, in user values.
JointArray Joints(int type)
{
    switch (type) {
    case 0:
    case 1:
        return {100.0F, 30.0F, -130.0F, 25.0F};
    case 2:
        return {30.0F, -40.0F, 10.0F};
    case 3:
        return {40.0F, 50.0F, 60.0F};
    case 4:
        return {100.0F, 20.0F, 60.0F};
    case 5:
        return {100.0F, 20.0F};
    default:
        return {10.0F, -20.0F, 30.0F, 40.0F, 50.0F};
    }
}

JointArray Step(JointArray joints, float step)
{
    for (std::size_t j = 0; j < 5; ++j) {
        joints[j] += step;
    }
    return joints;
}

void BM_Forward(benchmark::State& state)
{
    int const type = static_cast<int>(state.range(0));
    auto kin = Make(type);
    JointArray const a = Joints(type);
    JointArray const b = Step(a, 0.1F);
    BenchAllocations::Alternate(state, [&](bool flip) {
        kin->SetJoints(flip ? a : b, true);
        benchmark::DoNotOptimize(kin->position);
    });
    state.SetLabel(NAMES[type]);
}
BENCHMARK(BM_Forward)->DenseRange(0, 6);

void BM_Inverse(benchmark::State& state)
{
    int const type = static_cast<int>(state.range(0));
    auto kin = Make(type);
    JointArray user = Joints(type);
    kin->SetJoints(user, true);
    Matrix44 const a = kin->position;
    kin->SetJoints(Step(user, 0.1F), true);
    Matrix44 const b = kin->position;
    BenchAllocations::Alternate(state, [&](bool flip) {
        kin->SetPosition(flip ? a : b, user);
        benchmark::DoNotOptimize(kin->joints);
    });
    state.SetLabel(NAMES[type]);
}
BENCHMARK(BM_Inverse)->DenseRange(0, 6);

// The rotary delta's forward between joint sets 0.1 degree apart (near) and
// 40 degrees apart (far: its TCP moves by about 100 mm).
void BM_DeltaForwardFromStart(benchmark::State& state)
{
    bool const far = state.range(0) == 1;
    auto kin = Make(3);
    JointArray const a = Joints(3);
    JointArray const b = Step(a, far ? 40.0F : 0.1F);
    BenchAllocations::Alternate(state, [&](bool flip) {
        kin->SetJoints(flip ? a : b, false);
        benchmark::DoNotOptimize(kin->position);
    });
    state.SetLabel(far ? "far start" : "near start");
}
BENCHMARK(BM_DeltaForwardFromStart)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
