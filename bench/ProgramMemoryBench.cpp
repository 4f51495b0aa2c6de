#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "foundation/RobotState.h"
#include "programs/MemoryPosition.h"
#include "programs/ProgramMemory.h"
#include "programs/StoreContentType.h"

namespace {

using Corvane::DataTypes::RobotState;
using Corvane::Programs::MemoryPosition;
using Corvane::Programs::ProgramMemory;

// The control cycle's per-cycle write of "#position" (whole state, no
// conversion, createIfMissing so the change callback runs every cycle) with
// range(0) variables in the memory: 9 system variables plus user variables.
void BM_SetPositionEveryCycle(benchmark::State& bench)
{
    ProgramMemory memory;
    for (int k = static_cast<int>(memory.GetVariableNames().size()); k < bench.range(0); ++k) {
        memory.SetVariableSingle("user" + std::to_string(k), k, true);
    }
    long reported = 0;
    memory.m_VariableChangedCallback = [&reported](std::shared_ptr<MemoryPosition const> const&) { ++reported; };

    RobotState state;
    float x = 0.0f;
    for (auto _ : bench) {
        x += 0.5f;
        state.tcp.SetTranslation(x, 200.0f, 300.0f);
        state.jointSetPoints[0] = x;
        benchmark::DoNotOptimize(memory.SetVariablePos("#position", state, true, Corvane::Programs::STORE_ALL));
    }
    bench.counters["variables"] = static_cast<double>(memory.GetVariableNames().size());
    benchmark::DoNotOptimize(reported);
}
BENCHMARK(BM_SetPositionEveryCycle)->Arg(9)->Arg(80);

} // namespace

BENCHMARK_MAIN();
