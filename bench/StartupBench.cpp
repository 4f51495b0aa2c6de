// Start-up of the simulated controller and its memory at rest, measured on
// the real program started on a fresh copy of the sample working directory
// (examples/sim) with "--simulate".
//
// - BM_StartupToFirstControlCycle: from the fork of the program to the log
//   line with which the control-cycle timer starts ("Starting timer ..."),
//   minus the fixed pauses of the start-up sequence before it (50 ms before
//   the apps, 500 ms before the persistent variables; the sample project has
//   no logic program, whose 500 ms pause comes after the timer). The time
//   is taken by polling the program's output every millisecond, so it is at
//   most about 1 ms late. Target: under 0.3 s.
// - BM_IdleResidentMemory: the resident set (VmRSS) of the controller 2 s
//   after its control cycle started, idle (motors enabled, the sample
//   program loaded, nothing running). Target: under 64 MB.
//
// Run the Release build for figures that mean something (the sanitizer
// build is several times slower and larger).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "shell/ControllerProcess.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Corvane::Test::ControllerProcess;

constexpr std::chrono::milliseconds FIXED_PAUSES{50 + 500};

void CopySample(Corvane::Test::TempDir const& dir)
{
    std::filesystem::copy(CORVANE_SOURCE_DIR "/examples/sim", dir.path(), std::filesystem::copy_options::recursive);
}

// VmRSS of a process in kB; 0 when it cannot be read.
long ResidentKilobytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

void BM_StartupToFirstControlCycle(benchmark::State& state)
{
    double worst = 0.0;
    for (auto _ : state) {
        Corvane::Test::TempDir dir;
        CopySample(dir);
        auto const start = std::chrono::steady_clock::now();
        ControllerProcess controller(dir.path(), {"--simulate"});
        bool const started = controller.WaitFor("Starting timer with precision mode", 30s, 1, 1ms);
        auto const elapsed = std::chrono::steady_clock::now() - start - FIXED_PAUSES;
        if (!started) {
            state.SkipWithError("the control cycle did not start");
            break;
        }
        double const seconds = std::chrono::duration<double>(elapsed).count();
        state.SetIterationTime(seconds);
        worst = std::max(worst, seconds);
        controller.Signal(SIGTERM);
        controller.WaitForExit();
    }
    state.counters["worst_s"] = worst;
}
BENCHMARK(BM_StartupToFirstControlCycle)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_IdleResidentMemory(benchmark::State& state)
{
    double megabytes = 0.0;
    for (auto _ : state) {
        Corvane::Test::TempDir dir;
        CopySample(dir);
        ControllerProcess controller(dir.path(), {"--simulate"});
        if (!controller.WaitFor("Starting timer")) {
            state.SkipWithError("the controller did not start");
            break;
        }
        std::this_thread::sleep_for(2s);
        megabytes = static_cast<double>(ResidentKilobytes(controller.Pid())) / 1024.0;
        controller.Signal(SIGTERM);
        controller.WaitForExit();
    }
    state.counters["rss_MB"] = megabytes;
}
BENCHMARK(BM_IdleResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
