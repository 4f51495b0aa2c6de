// Conversion of a full robot state to the app API message and its
// serialisation: what the state stream does for every app once per control
// cycle.

#include <benchmark/benchmark.h>

#include <string>

#include "apps/Utils.h"

using namespace Corvane;

namespace {

DataTypes::RobotState FullState()
{
    DataTypes::RobotState state;
    state.tcp.SetRotationDeg(DataTypes::Matrix44::Z, 30.0);
    state.tcp.SetTranslation(400.0f, -120.5f, 250.25f);
    for (int j = 0; j < DataTypes::RobotState::JOINT_COUNT; ++j) {
        state.jointPositions[j] = 12.345f * static_cast<float>(j + 1);
        state.jointSetPoints[j] = 12.3f * static_cast<float>(j + 1);
        state.errorCodes[j] = j % 3 == 0 ? 0x0050 : 0;
    }
    for (int i = 0; i < DataTypes::RobotState::DIGITAL_IO_COUNT; ++i) {
        state.digitalInputs[i] = i % 2 == 0;
        state.digitalOutputs[i] = i % 3 == 0;
    }
    return state;
}

void BM_RobotStateToMessageAndBytes(benchmark::State& bench)
{
    DataTypes::RobotState const state = FullState();
    std::string bytes;
    for (auto _ : bench) {
        corvaneapp::RobotState message;
        Utils::convert_to_grpc_type(state, message);
        message.SerializeToString(&bytes);
        benchmark::DoNotOptimize(bytes.data());
    }
    bench.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_RobotStateToMessageAndBytes);

void BM_RobotStateToMessage(benchmark::State& bench)
{
    DataTypes::RobotState const state = FullState();
    for (auto _ : bench) {
        corvaneapp::RobotState message;
        Utils::convert_to_grpc_type(state, message);
        benchmark::DoNotOptimize(message.joints_size());
    }
}
BENCHMARK(BM_RobotStateToMessage);

} // namespace

BENCHMARK_MAIN();
