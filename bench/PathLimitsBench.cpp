// Runs the path checker's seeded random set of programs (PathSampling.h) and
// reports, per kind of path and quantity, the worst ratio of speed,
// acceleration and jerk to their limits and the number of programs over the
// targets: speed and acceleration at most their limits (plus the
// measurement's noise floor), jerk at most 1.2 times its limit (the noise
// floor included).
//
// The first row times the whole set; the others only report its results.

#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "BenchSupport.h"
#include "motion/PathSampling.h"

namespace {

using namespace Corvane::Test::PathSampling;

constexpr unsigned SEED = 20261213u; // the checker's
constexpr int PROGRAMS = 240;
constexpr double JERK_TARGET = 1.2;
constexpr double SPEED_NOISE = 0.001;
char const* const KIND[2] = {"joint_paths", "cartesian_paths"};

struct SetResult {
    PathRatios worst;
    // Per kind and quantity: programs over a target.
    std::array<std::array<int, QUANTITIES>, 2> over{};
    int programsOver = 0;
    int refused = 0;
    bool done = false;
};

double AccTarget(int quantity, Limits const& l)
{
    if (quantity == TOOL) {
        return 1.0 + TOOL_ACC_FLOOR / l.cartAcc;
    }
    if (quantity == ORIENTATION) {
        return 1.0 + ORI_ACC_FLOOR / l.oriAcc;
    }
    return 1.0 + JOINT_ACC_FLOOR / l.jointAcc[static_cast<std::size_t>(quantity - FIRST_JOINT)];
}

SetResult RunSet()
{
    SetResult result;
    Limits const limits = EqualLimits();
    RunRandomSet(SEED, PROGRAMS, limits, [&](int, ProgramResult const& program) {
        if (!program.run.error.empty()) {
            ++result.refused;
        }
        result.worst.Merge(program.ratios);
        bool over = false;
        for (int kind = 0; kind < 2; ++kind) {
            for (int q = kind == 0 ? FIRST_JOINT : 0; q < QUANTITIES; ++q) {
                Ratios const& r = program.ratios.of[static_cast<std::size_t>(kind)][static_cast<std::size_t>(q)];
                if (r.speed > 1.0 + SPEED_NOISE || r.acc > AccTarget(q, limits) || r.jerk > JERK_TARGET) {
                    ++result.over[static_cast<std::size_t>(kind)][static_cast<std::size_t>(q)];
                    over = true;
                }
            }
        }
        result.programsOver += over ? 1 : 0;
    });
    result.done = true;
    return result;
}

SetResult& Results()
{
    static SetResult results;
    return results;
}

void BM_RandomSet(benchmark::State& state)
{
    for (auto _ : state) {
        Results() = RunSet();
    }
    SetResult const& r = Results();
    state.counters["programs"] = PROGRAMS;
    state.counters["refused"] = r.refused;
    state.counters["programs_over"] = r.programsOver;
}

void ReportRow(benchmark::State& state, int kind, int quantity)
{
    if (!Results().done) {
        Results() = RunSet();
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(Results().worst);
    }
    SetResult const& r = Results();
    Ratios const& worst = r.worst.of[static_cast<std::size_t>(kind)][static_cast<std::size_t>(quantity)];
    state.counters["speed"] = worst.speed;
    state.counters["acc"] = worst.acc;
    state.counters["jerk"] = worst.jerk;
    state.counters["over"] = r.over[static_cast<std::size_t>(kind)][static_cast<std::size_t>(quantity)];
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("PathLimits/random_set", BM_RandomSet)->Iterations(1)->Unit(benchmark::kMillisecond);
    for (int kind = 0; kind < 2; ++kind) {
        for (int q = kind == 0 ? FIRST_JOINT : 0; q < QUANTITIES; ++q) {
            std::string name = QuantityName(q);
            for (char& c : name) {
                c = c == ' ' ? '_' : c;
            }
            benchmark::RegisterBenchmark((std::string("PathLimits/") + KIND[kind] + "/" + name).c_str(),
                                         [kind, q](benchmark::State& state) { ReportRow(state, kind, q); })
                ->Iterations(1);
        }
    }
    return Corvane::Bench::RunQuietly(argc, argv, "PathLimitsBench");
}
