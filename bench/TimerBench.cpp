// Period error of the control-cycle timer: how late each callback starts
// after its deadline, as p50/p99/max in microseconds, for the Normal and
// BusyWaitTimeSlot precisions at 1 ms and 4 ms.
//
// Deadlines are reconstructed from the callbacks' own time stamps: Normal is
// due one period after the previous cycle began (its start, a few tens of
// nanoseconds after the timer's own reading), BusyWaitTimeSlot at the next
// slot boundary after the previous callback ended.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Timer.h"
#include "foundation/TimerLinux.h"

using namespace Corvane;
using Clock = Timer::Clock;

namespace {

struct Figures {
    std::string name;
    std::size_t samples = 0;
    double p50Us = 0;
    double p99Us = 0;
    double maxUs = 0;
};

std::vector<Figures>& Results()
{
    static std::vector<Figures> results;
    return results;
}

double Percentile(std::vector<std::int64_t> const& sorted, double fraction)
{
    auto const index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1));
    return static_cast<double>(sorted[index]) / 1000.0;
}

void BM_TimerPeriodError(benchmark::State& state)
{
    auto const precision = static_cast<Timer::TimerPrecision>(state.range(0));
    std::int64_t const periodNs = state.range(1) * 1'000'000;
    // About two seconds of cycles.
    std::size_t const cycles = static_cast<std::size_t>(2'000'000'000 / periodNs);

    std::vector<Clock::time_point> starts(cycles);
    std::vector<Clock::time_point> ends(cycles);
    std::vector<std::int64_t> errors;

    for (auto _ : state) {
        std::atomic<std::size_t> count{0};
        auto timer = Timer::Create([&] {
            std::size_t const i = count.load(std::memory_order_relaxed);
            if (i < cycles) {
                starts[i] = Clock::now();
                ends[i] = Clock::now();
            }
            count.store(i + 1, std::memory_order_release);
        });
        timer->m_Period = periodNs;
        timer->m_Precision = precision;
        timer->Start();
        while (count.load(std::memory_order_acquire) < cycles) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        timer->Stop();

        errors.clear();
        for (std::size_t i = 1; i < cycles; ++i) {
            Clock::time_point const deadline =
                precision == Timer::BusyWaitTimeSlot
                    ? TimerLinux::NextDeadline(precision, periodNs, ends[i - 1], ends[i - 1])
                    : starts[i - 1] + std::chrono::nanoseconds(periodNs);
            errors.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(starts[i] - deadline).count());
        }
    }

    std::sort(errors.begin(), errors.end());
    Figures figures;
    figures.name = std::string(Timer::TimerPrecisionToString(precision)) + " " + std::to_string(state.range(1)) + " ms";
    figures.samples = errors.size();
    figures.p50Us = Percentile(errors, 0.50);
    figures.p99Us = Percentile(errors, 0.99);
    figures.maxUs = static_cast<double>(errors.back()) / 1000.0;
    Results().push_back(figures);

    state.counters["p50_us"] = figures.p50Us;
    state.counters["p99_us"] = figures.p99Us;
    state.counters["max_us"] = figures.maxUs;
    state.counters["cycles"] = static_cast<double>(figures.samples);
}

BENCHMARK(BM_TimerPeriodError)
    ->ArgNames({"precision", "period_ms"})
    ->Args({Timer::Normal, 1})
    ->Args({Timer::Normal, 4})
    ->Args({Timer::BusyWaitTimeSlot, 1})
    ->Args({Timer::BusyWaitTimeSlot, 4})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nTimer period error (callback start minus deadline), microseconds\n");
    std::printf("%-24s %8s %10s %10s %10s\n", "precision / period", "cycles", "p50", "p99", "max");
    for (Figures const& f : Results()) {
        std::printf("%-24s %8zu %10.1f %10.1f %10.1f\n", f.name.c_str(), f.samples, f.p50Us, f.p99Us, f.maxUs);
    }
    return 0;
}
