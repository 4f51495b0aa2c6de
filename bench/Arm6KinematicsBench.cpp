// Forward (SetJoints) and inverse (SetPosition) kinematics of the six-axis arm
// per call, in each of its eight configurations (front/back, elbow flag, wrist
// flip), with the preset geometry, a tool offset and the joint checks on, as
// the control cycle calls them. Each benchmark alternates between two joint
// sets or poses 0.1 degree apart, and reports the allocations per call (the
// success path must not allocate).

#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <string>

#include "AllocationCounter.h"
#include "kinematics/KinematicException.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"

namespace {

using Corvane::DataTypes::Matrix44;
using Corvane::Kinematic::JointArray;
using Corvane::Kinematic::KinematicException;
using Arm = Corvane::Kinematic::RobotKinematicArticulatedArm6Axis;

Arm MakeArm()
{
    Arm arm;
    Corvane::Kinematic::LimitArray limits{};
    limits[0] = {-120.0F, 120.0F};
    limits[1] = {-180.0F, 100.0F};
    for (std::size_t j = 2; j < 6; ++j) {
        limits[j] = {-180.0F, 180.0F};
    }
    arm.SetMinMaxValues(limits);
    arm.tool.tcp.SetTranslation(0.0F, 0.0F, 120.0F);
    arm.tool.tcpInverse = arm.tool.tcp.Inverse();
    arm.cycleTimeMs = 4.0;
    return arm;
}

int ConfigurationIndex(Arm const& arm) { return (arm.front ? 4 : 0) + (arm.elbowFlag ? 2 : 0) + (arm.wristFlip ? 1 : 0); }

std::string Label(int index)
{
    return std::string(index & 4 ? "front" : "back") + (index & 2 ? " elbowFlag" : " !elbowFlag") +
           (index & 1 ? " wristFlip" : " !wristFlip");
}

bool RoundTrips(Arm& arm, JointArray const& user)
{
    try {
        arm.SetJoints(user, true);
        Matrix44 const pose = arm.position;
        JointArray request = user;
        arm.SetPosition(pose, request);
        return true;
    } catch (KinematicException const&) {
        return false;
    }
}

// For each configuration a joint set (and its neighbour 0.1 degree further on
// every joint) whose pose the inverse solves, found with a fixed seed.
std::array<JointArray, 8> const& Samples()
{
    static std::array<JointArray, 8> const samples = [] {
        std::array<JointArray, 8> found{};
        std::array<bool, 8> have{};
        int missing = 8;
        Arm arm = MakeArm();
        std::mt19937 rng(4711);
        std::uniform_real_distribution<float> unit(-1.0F, 1.0F);
        while (missing > 0) {
            JointArray user{unit(rng) * 110.0F, unit(rng) * 90.0F - 40.0F, unit(rng) * 150.0F,
                            unit(rng) * 150.0F, unit(rng) * 150.0F, unit(rng) * 150.0F};
            JointArray next = user;
            for (std::size_t j = 0; j < 6; ++j) {
                next[j] += 0.1F;
            }
            if (!RoundTrips(arm, user)) {
                continue;
            }
            auto const c = static_cast<std::size_t>(ConfigurationIndex(arm));
            if (have[c] || !RoundTrips(arm, next) || ConfigurationIndex(arm) != static_cast<int>(c)) {
                continue;
            }
            have[c] = true;
            found[c] = user;
            --missing;
        }
        return found;
    }();
    return samples;
}

void BM_Arm6Forward(benchmark::State& state)
{
    int const configuration = static_cast<int>(state.range(0));
    JointArray const a = Samples()[static_cast<std::size_t>(configuration)];
    JointArray b = a;
    for (std::size_t j = 0; j < 6; ++j) {
        b[j] += 0.1F;
    }
    Arm arm = MakeArm();
    BenchAllocations::Alternate(state, [&](bool flip) {
        arm.SetJoints(flip ? a : b, true);
        benchmark::DoNotOptimize(arm.position);
    });
    state.SetLabel(Label(configuration));
}
BENCHMARK(BM_Arm6Forward)->DenseRange(0, 7);

void BM_Arm6Inverse(benchmark::State& state)
{
    int const configuration = static_cast<int>(state.range(0));
    JointArray user = Samples()[static_cast<std::size_t>(configuration)];
    Arm arm = MakeArm();
    arm.SetJoints(user, true);
    Matrix44 const a = arm.position;
    for (std::size_t j = 0; j < 6; ++j) {
        user[j] += 0.1F;
    }
    arm.SetJoints(user, true);
    Matrix44 const b = arm.position;
    BenchAllocations::Alternate(state, [&](bool flip) {
        arm.SetPosition(flip ? a : b, user);
        benchmark::DoNotOptimize(arm.joints);
    });
    state.SetLabel(Label(configuration));
}
BENCHMARK(BM_Arm6Inverse)->DenseRange(0, 7);

} // namespace

BENCHMARK_MAIN();
