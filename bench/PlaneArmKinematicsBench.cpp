// Forward (SetJoints) and inverse (SetPosition) kinematics of the plane arms
// and the TandorKid arm per call, with the joint checks on as the control
// cycle calls them, and the allocations per call (the success path must not
// allocate). Each benchmark alternates between two joint sets or poses 0.1
// degree apart. The five-axis arm is measured with standard handling and with
// type2 handling on the target whose turn search takes the most evaluations
// among seeded tilted targets.

#include <benchmark/benchmark.h>

#include <array>
#include <random>

#include "AllocationCounter.h"
#include "kinematics/PlaneArmPresets.h"
#include "kinematics/RobotKinematic3AxisPlane.h"
#include "kinematics/RobotKinematicArticulatedArm4Axis.h"
#include "kinematics/RobotKinematicArticulatedArm5Axis.h"
#include "kinematics/RobotKinematicTandorKid.h"

namespace {

using Corvane::DataTypes::Matrix44;
using Corvane::Kinematic::JointArray;
using Corvane::Kinematic::LimitArray;
using Arm3 = Corvane::Kinematic::RobotKinematic3AxisPlane;
using Arm4 = Corvane::Kinematic::RobotKinematicArticulatedArm4Axis;
using Arm5 = Corvane::Kinematic::RobotKinematicArticulatedArm5Axis;
using Kid = Corvane::Kinematic::RobotKinematicTandorKid;

template <typename Arm> void Prepare(Arm& arm, int joints)
{
    LimitArray limits{};
    for (int j = 0; j < joints; ++j) {
        limits[static_cast<std::size_t>(j)] = {-175.0F, 175.0F};
    }
    arm.SetMinMaxValues(limits);
    arm.tool.tcp.SetTranslation(0.0F, 0.0F, 120.0F);
    arm.tool.tcpInverse = arm.tool.tcp.Inverse();
    arm.cycleTimeMs = 4.0;
}

// The three- or four-axis arm with the links Init presets.
template <typename Arm> Arm MakePresetArm(int joints)
{
    Arm arm = Corvane::Test::WithPresetLinks(Arm());
    Prepare(arm, joints);
    return arm;
}

Arm3 MakeArm3() { return MakePresetArm<Arm3>(3); }
Arm4 MakeArm4() { return MakePresetArm<Arm4>(4); }

Arm5 MakeArm5(Arm5::WristRedundancyHandling handling)
{
    Arm5 arm;
    arm.wristRedundancyHandling = handling;
    Prepare(arm, 5);
    return arm;
}

JointArray Step(JointArray joints)
{
    for (std::size_t j = 0; j < 6; ++j) {
        joints[j] += 0.1F;
    }
    return joints;
}

template <typename Arm> void Forward(benchmark::State& state, Arm arm, JointArray const& a)
{
    JointArray const b = Step(a);
    BenchAllocations::Alternate(state, [&](bool flip) {
        arm.SetJoints(flip ? a : b, true);
        benchmark::DoNotOptimize(arm.position);
    });
}

template <typename Arm> void Inverse(benchmark::State& state, Arm arm, JointArray const& joints)
{
    JointArray user = joints;
    arm.SetJoints(user, true);
    Matrix44 const a = arm.position;
    user = Step(user);
    arm.SetJoints(user, true);
    Matrix44 const b = arm.position;
    BenchAllocations::Alternate(state, [&](bool flip) {
        arm.SetPosition(flip ? a : b, user);
        benchmark::DoNotOptimize(arm.joints);
    });
}

JointArray const ARM3_JOINTS{10.0F, 60.0F, -30.0F};
JointArray const ARM4_JOINTS{30.0F, 30.0F, 60.0F, -20.0F};
JointArray const ARM5_JOINTS{20.0F, 45.0F, 0.0F, -30.0F, 15.0F};

void BM_Arm3Forward(benchmark::State& state) { Forward(state, MakeArm3(), ARM3_JOINTS); }
void BM_Arm3Inverse(benchmark::State& state) { Inverse(state, MakeArm3(), ARM3_JOINTS); }
void BM_Arm4Forward(benchmark::State& state) { Forward(state, MakeArm4(), ARM4_JOINTS); }
void BM_Arm4Inverse(benchmark::State& state) { Inverse(state, MakeArm4(), ARM4_JOINTS); }
void BM_Arm5Forward(benchmark::State& state) { Forward(state, MakeArm5(Arm5::WRIST_STANDARD), ARM5_JOINTS); }
void BM_Arm5InverseStandard(benchmark::State& state)
{
    Inverse(state, MakeArm5(Arm5::WRIST_STANDARD), ARM5_JOINTS);
}
// Type2 with a target in the arm's plane: the search ends at its first angle.
void BM_Arm5InverseType2InPlane(benchmark::State& state)
{
    Inverse(state, MakeArm5(Arm5::WRIST_TYPE2), ARM5_JOINTS);
}

// Type2 on the tilted target whose search takes the most evaluations.
void BM_Arm5InverseType2WorstCase(benchmark::State& state)
{
    Arm5 arm = MakeArm5(Arm5::WRIST_TYPE2);
    arm.SetJoints(ARM5_JOINTS, true);
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> turn(-180.0, 180.0);
    std::uniform_real_distribution<double> tilt(100.0, 170.0);
    Matrix44 worst;
    int most = -1;
    for (int i = 0; i < 2000; ++i) {
        Matrix44 z;
        z.SetRotationDeg(Matrix44::Z, turn(rng));
        Matrix44 y;
        y.SetRotationDeg(Matrix44::Y, tilt(rng));
        Matrix44 pose = y * z;
        pose.SetTranslation(330.0F, 60.0F, 150.0F);
        Arm5::TurnSearch const search = Arm5::SearchTurn(arm.GetGeometry(), arm.tool.tcpInverse, true, pose);
        JointArray user{};
        Arm5 probe = arm;
        try {
            probe.SetPosition(pose, user);
        } catch (...) {
            continue;
        }
        if (search.evaluations > most) {
            most = search.evaluations;
            worst = pose;
        }
    }
    JointArray user{};
    BenchAllocations::Alternate(state, [&](bool) {
        arm.type2State = Arm5::TYPE2_FREE;
        arm.SetPosition(worst, user);
        benchmark::DoNotOptimize(arm.joints);
    });
    state.counters["evaluations"] = most;
}

void BM_TandorKidForward(benchmark::State& state)
{
    Kid arm;
    Prepare(arm, 5);
    Forward(state, arm, {10.0F, 40.0F, 20.0F, -30.0F, 15.0F});
}

BENCHMARK(BM_Arm3Forward);
BENCHMARK(BM_Arm3Inverse);
BENCHMARK(BM_Arm4Forward);
BENCHMARK(BM_Arm4Inverse);
BENCHMARK(BM_Arm5Forward);
BENCHMARK(BM_Arm5InverseStandard);
BENCHMARK(BM_Arm5InverseType2InPlane);
BENCHMARK(BM_Arm5InverseType2WorstCase);
BENCHMARK(BM_TandorKidForward);

} // namespace

BENCHMARK_MAIN();
