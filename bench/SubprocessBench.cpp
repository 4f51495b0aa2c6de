#include <benchmark/benchmark.h>

#include "foundation/Popen.h"
#include "foundation/subprocess.h"

using namespace Corvane;

// Spawn a trivial child and wait for it (blocking wait).
static void BM_SpawnAndWait(benchmark::State& state)
{
    for (auto _ : state) {
        subprocess::Popen child({"/bin/true"}, subprocess::RunOptions{});
        benchmark::DoNotOptimize(child.wait());
    }
}
BENCHMARK(BM_SpawnAndWait)->Unit(benchmark::kMicrosecond);

// The same through run() with the standard output captured.
static void BM_RunCaptured(benchmark::State& state)
{
    subprocess::RunOptions options;
    options.cout = subprocess::PipeOption::pipe;
    for (auto _ : state) {
        benchmark::DoNotOptimize(subprocess::run({"/bin/true"}, options));
    }
}
BENCHMARK(BM_RunCaptured)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
