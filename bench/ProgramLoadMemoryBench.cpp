// The memory a loaded program holds per command, and the most the heap held
// while it loaded, for programs of 100,000 commands (the default limit of a
// program): the heap in use as the allocator counts it (mallinfo2), before
// the load and after it, the program deleted and the free memory given back
// in between. The time of a load is the benchmark's own figure.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "motion/IPO.h"
#include "motion/IpoServices.h"
#include "programs/ProgramMemory.h"

#include "support/TempDir.h"

namespace {

using Corvane::Programs::IPO;
using Corvane::Programs::ProgramMemory;

constexpr int COMMANDS = 100'000;

// Bytes the allocator has handed out and not got back (small and mapped
// blocks).
double HeapInUse()
{
    struct mallinfo2 const info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

// The highest heap figure seen while it runs, sampled every 200 us on a
// thread of its own.
class HeapPeak {
public:
    HeapPeak()
        : m_Thread([this] {
              while (!m_Stop.load()) {
                  double const now = HeapInUse();
                  double seen = m_Peak.load();
                  while (now > seen && !m_Peak.compare_exchange_weak(seen, now)) {}
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
              }
          })
    {
    }
    ~HeapPeak() { Stop(); }
    HeapPeak(HeapPeak const&) = delete;
    HeapPeak& operator=(HeapPeak const&) = delete;

    double Stop()
    {
        m_Stop = true;
        if (m_Thread.joinable()) {
            m_Thread.join();
        }
        return std::max(m_Peak.load(), HeapInUse());
    }

private:
    std::atomic<bool> m_Stop{false};
    std::atomic<double> m_Peak{0.0};
    std::thread m_Thread;
};

// One command of each kind measured, numbered `nr`.
std::string Element(int kind, int nr)
{
    std::string const number = std::to_string(nr);
    switch (kind) {
    case 0:
        return "<Wait Nr=\"" + number + "\" Type=\"Time\" Seconds=\"0\"/>\n";
    case 1:
        return "<Joint Nr=\"" + number +
            "\" Source=\"numerical\" velPercent=\"50\" acc=\"40\" smooth=\"20\" AbortCondition=\"false\" a1=\"10\" "
            "a2=\"20\" a3=\"30\" a4=\"0\" a5=\"45\" a6=\"0\" e1=\"0\" e2=\"0\" e3=\"0\"/>\n";
    default:
        return "<Linear Nr=\"" + number +
            "\" Source=\"numerical\" vel=\"100\" acc=\"40\" smooth=\"20\" AbortCondition=\"false\" x=\"300\" "
            "y=\"0\" z=\"400\" a=\"0\" b=\"90\" c=\"0\" e1=\"0\" e2=\"0\" e3=\"0\"/>\n";
    }
}

// Arg: 0 Wait, 1 Joint, 2 Linear commands.
void BM_LoadedProgramMemory(benchmark::State& state)
{
    int const kind = static_cast<int>(state.range(0));
    Corvane::Test::TempDir root;
    std::filesystem::create_directories(root / "Data" / "Programs");
    {
        std::ofstream file(root / "Data" / "Programs" / "program.xml");
        file << "<?xml version=\"1.0\"?>\n<Program>\n";
        for (int nr = 1; nr <= COMMANDS; ++nr) {
            file << Element(kind, nr);
        }
        file << "</Program>\n";
    }
    Corvane::Motion::IpoServices services;
    services.directories.root = root.path();
    services.messages.toClients = [](std::string_view) {};
    services.messages.toDisplayAndClients = [](std::string_view) {};
    ProgramMemory memory;
    IPO ipo(IPO::IPO_MAIN);
    ipo.SetServices(services);
    ipo.SetMemory(&memory);

    double held = 0.0;
    double peak = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        ipo.DeleteAll();
        malloc_trim(0);
        double const before = HeapInUse();
        HeapPeak sampler;
        state.ResumeTiming();
        auto const result = ipo.LoadProgramSynchronous("program.xml", true);
        state.PauseTiming();
        benchmark::DoNotOptimize(result);
        peak = sampler.Stop() - before;
        held = HeapInUse() - before;
        state.ResumeTiming();
    }
    if (!ipo.IsProgramLoaded() || ipo.getActiveProgramCommandCount() != COMMANDS) {
        state.SkipWithError("program not loaded as expected");
        return;
    }
    state.counters["held_B_per_cmd"] = held / COMMANDS;
    state.counters["peak_B_per_cmd"] = peak / COMMANDS;
}
BENCHMARK(BM_LoadedProgramMemory)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
