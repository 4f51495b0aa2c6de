// CPU the controller spends on an app's monitor thread while its executable
// is down and waiting for its restart, and while it runs without output:
// the process's own CPU time over 10 s of wall time, in percent of one core.

#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/App.h"
#include "support/TempDir.h"

using namespace Corvane;

namespace {

double ProcessCpuSeconds()
{
    timespec time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

void MonitorCpu(benchmark::State& state, std::string const& script)
{
    Test::TempDir directory;
    std::filesystem::path const executable = directory / "app";
    std::ofstream(executable) << script;
    std::filesystem::permissions(executable, std::filesystem::perms::owner_all);
    Apps::App::Functions functions;
    Apps::App app("Bench", {executable}, functions, directory.path());
    app.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // past the first start
    for (auto _ : state) {
        double const cpu = ProcessCpuSeconds();
        auto const start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        double const wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["cpu_percent"] = 100.0 * (ProcessCpuSeconds() - cpu) / wall;
    }
    app.Stop();
}

void BM_MonitorExecutableInBackoff(benchmark::State& state) { MonitorCpu(state, "#!/bin/sh\nexit 1\n"); }
BENCHMARK(BM_MonitorExecutableInBackoff)->Iterations(1)->Unit(benchmark::kSecond);

void BM_MonitorExecutableRunningSilent(benchmark::State& state) { MonitorCpu(state, "#!/bin/sh\nexec sleep 60\n"); }
BENCHMARK(BM_MonitorExecutableRunningSilent)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
