#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "foundation/RobotState.h"
#include "programs/CommandMatrixQuery.h"
#include "programs/MatrixDefinition.h"
#include "programs/MemoryPosition.h"
#include "programs/ProgramMemory.h"
#include "programs/StoreContentType.h"
#include "programs/VariableHandle.h"

namespace {

using Corvane::DataTypes::RobotState;
using Corvane::Programs::MemoryPosition;
using Corvane::Programs::ProgramMemory;
using Corvane::Programs::VariableHandle;

// Fills the memory up to `count` variables: 9 system variables plus
// numbers "user<k>".
void Fill(ProgramMemory& memory, long count)
{
    for (long k = static_cast<long>(memory.GetVariableNames().size()); k < count; ++k) {
        memory.SetVariableSingle("user" + std::to_string(k), static_cast<double>(k), true);
    }
}

// Pages resident now, in kB.
long ResidentKilobytes()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Making a memory (as the robot master does at start-up) and dropping it.
// resident_kB: what each of four memories with 80 variables holds resident,
// measured once, first of all, before freed memory could be reused.
void BM_ConstructMemory(benchmark::State& bench)
{
    static double const resident = [] {
        constexpr int MEMORIES = 4;
        long const before = ResidentKilobytes();
        std::vector<std::unique_ptr<ProgramMemory>> memories;
        for (int m = 0; m < MEMORIES; ++m) {
            memories.push_back(std::make_unique<ProgramMemory>());
            Fill(*memories.back(), 80);
        }
        return static_cast<double>(ResidentKilobytes() - before) / MEMORIES;
    }();
    for (auto _ : bench) {
        ProgramMemory memory;
        benchmark::DoNotOptimize(&memory);
    }
    bench.counters["resident_kB"] = resident;
}
BENCHMARK(BM_ConstructMemory);

// The control cycle's per-cycle write of "#position" (whole state, no
// conversion, createIfMissing so the change callback runs every cycle) with
// range(0) variables in the memory: 9 system variables plus user variables.
void BM_SetPositionEveryCycle(benchmark::State& bench)
{
    ProgramMemory memory;
    Fill(memory, bench.range(0));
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

// A program's read of a number by name, and a Modbus read through a handle,
// among 80 variables.
void BM_ReadNumber(benchmark::State& bench)
{
    ProgramMemory memory;
    Fill(memory, 80);
    double sum = 0.0;
    for (auto _ : bench) {
        sum += memory.GetVariable("user40").value;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_ReadNumber);

void BM_ReadThroughHandle(benchmark::State& bench)
{
    ProgramMemory memory;
    Fill(memory, 80);
    VariableHandle handle("user40");
    double sum = 0.0;
    for (auto _ : bench) {
        memory.ReadVariable(handle, [&sum](MemoryPosition const& v) { sum += v.value; });
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_ReadThroughHandle);

// A program's read of a position among 80 variables: range(0) 0 a pose
// with its joints only, 1 a whole robot state (a speed and inputs besides).
void BM_ReadPosition(benchmark::State& bench)
{
    ProgramMemory memory;
    Fill(memory, 80);
    RobotState state;
    state.tcp.SetTranslation(100.0f, 200.0f, 300.0f);
    state.jointSetPoints[0] = 10.0f;
    if (bench.range(0) != 0) {
        state.cartSpeed = 50.0f;
        state.digitalInputs[3] = true;
    }
    memory.SetVariablePos("target", state, true, Corvane::Programs::STORE_ALL);
    double sum = 0.0;
    for (auto _ : bench) {
        sum += memory.GetVariable("target").state.tcp(0, 3);
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_ReadPosition)->Arg(0)->Arg(1);

// A program's write of a number that changes every time.
void BM_WriteNumber(benchmark::State& bench)
{
    ProgramMemory memory;
    Fill(memory, 80);
    double value = 0.0;
    for (auto _ : bench) {
        value += 1.0;
        benchmark::DoNotOptimize(memory.SetVariableSingle("user40", value, false));
    }
}
BENCHMARK(BM_WriteNumber);

// Creating 1000 numbers (names made beforehand), then clearing them (not
// timed): the time per creation.
void BM_CreateNumbers(benchmark::State& bench)
{
    constexpr int COUNT = 1000;
    ProgramMemory memory;
    std::vector<std::string> names;
    for (int k = 0; k < COUNT; ++k) {
        std::string name(1, 'c');
        name += std::to_string(k);
        names.push_back(name);
    }
    for (auto _ : bench) {
        for (std::string const& name : names) {
            memory.SetVariableSingle(name, 1.0, true);
        }
        bench.PauseTiming();
        memory.Clear();
        bench.ResumeTiming();
    }
    bench.SetItemsProcessed(bench.iterations() * COUNT);
}
BENCHMARK(BM_CreateNumbers);

// The cycle's write of a number while range(0) client threads walk all of
// 1000 variables (names, then each value) as a CRI client's VARIABLES
// message does: the time of the cycle's write, and the slowest one.
void BM_WriteWhileClientsWalk(benchmark::State& bench)
{
    ProgramMemory memory;
    Fill(memory, 1000);
    std::atomic<bool> walking{true};
    std::vector<std::thread> clients;
    for (long c = 0; c < bench.range(0); ++c) {
        clients.emplace_back([&] {
            double sum = 0.0;
            while (walking.load(std::memory_order_relaxed)) {
                for (std::string const& name : memory.GetVariableNames()) {
                    sum += memory.GetVariable(name).value;
                }
            }
            benchmark::DoNotOptimize(sum);
        });
    }
    double value = 0.0;
    double slowest = 0.0;
    for (auto _ : bench) {
        value += 1.0;
        auto const start = std::chrono::steady_clock::now();
        memory.SetVariableSingle("user500", value, false);
        double const took = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        slowest = std::max(slowest, took);
    }
    walking = false;
    for (std::thread& client : clients) {
        client.join();
    }
    bench.counters["max_us"] = slowest;
}
BENCHMARK(BM_WriteWhileClientsWalk)->Arg(0)->Arg(2)->UseRealTime();

// One step of a grid query as the control cycle runs it: the grid (the
// last of `grids` defined ones) and the index read, the cell's pose and its
// column and row written to the variables.
void BM_MatrixQueryStep(benchmark::State& bench)
{
    ProgramMemory memory;
    RobotState a;
    RobotState b;
    RobotState c;
    b.tcp.SetTranslation(100, 0, 0);
    c.tcp.SetTranslation(0, 100, 0);
    Corvane::Programs::MatrixDefinition const grid = Corvane::Programs::MakeMatrixDefinition(a, b, c, 4, 3);
    for (long k = 0; k < bench.range(0); ++k) {
        memory.SetMatrixDefinition("tray_of_the_station_" + std::to_string(k), grid, false);
    }
    memory.SetVariableSingle("index_into_the_tray", 7, true);
    Corvane::Programs::CommandMatrixQuery query;
    query.m_Memory = &memory;
    query.m_MatrixName = "tray_of_the_station_" + std::to_string(bench.range(0) - 1);
    query.m_VarIndex = "index_into_the_tray";
    query.m_VarTargetPos = "cell_of_the_tray";
    query.m_VarCntX = "column_of_the_tray";
    query.m_VarCntY = "row_of_the_tray";
    RobotState state;
    for (auto _ : bench) {
        benchmark::DoNotOptimize(query.Interpolate(4, 100.0F, &state));
    }
}
BENCHMARK(BM_MatrixQueryStep)->Arg(1)->Arg(16)->Arg(64);

} // namespace

BENCHMARK_MAIN();
