// Conversion of a full robot state to the app API message and its
// serialisation: what the state stream does for every app once per control
// cycle.

#include <benchmark/benchmark.h>

#include <string>

#include <google/protobuf/arena.h>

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

// A state stream keeps one message per connection: cleared, it keeps its
// sub-messages and strings for the next state, so nothing is allocated.
void BM_RobotStateToReusedMessageAndBytes(benchmark::State& bench)
{
    DataTypes::RobotState const state = FullState();
    corvaneapp::RobotState message;
    std::string bytes;
    for (auto _ : bench) {
        message.Clear();
        Utils::convert_to_grpc_type(state, message);
        message.SerializeToString(&bytes);
        benchmark::DoNotOptimize(bytes.data());
    }
    bench.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_RobotStateToReusedMessageAndBytes);

// A fresh message on an arena per state: one block instead of a few
// hundred allocations.
void BM_RobotStateToArenaMessageAndBytes(benchmark::State& bench)
{
    DataTypes::RobotState const state = FullState();
    std::string bytes;
    google::protobuf::ArenaOptions options;
    options.initial_block_size = 32 * 1024;
    for (auto _ : bench) {
        google::protobuf::Arena arena(options);
        auto* message = google::protobuf::Arena::CreateMessage<corvaneapp::RobotState>(&arena);
        Utils::convert_to_grpc_type(state, *message);
        message->SerializeToString(&bytes);
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_RobotStateToArenaMessageAndBytes);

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
