#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "BenchSupport.h"
#include "motion/PathBasicCurve.h"

using namespace Corvane;

namespace {

// One rest-to-rest problem: distance (units), velocity (units/s),
// acceleration (units/s^2) and jerk (units/s^3) limits.
struct Problem {
    float distance;
    float vmax;
    float acc;
    float jerk;
};

// A fixed set of 1,000 problems over the ranges an axis or a path meets:
// a few tenths of a unit to two metres, drawn log-uniformly from one seed,
// so that every branch of the phase planning is taken (full velocity, the
// constant-acceleration time cut, jerk only).
std::vector<Problem> const& Problems()
{
    static std::vector<Problem> const problems = [] {
        std::mt19937 rng(20261215u);
        auto logUniform = [&](double lo, double hi) {
            return static_cast<float>(
                std::exp(std::uniform_real_distribution<double>(std::log(lo), std::log(hi))(rng)));
        };
        std::vector<Problem> set;
        set.reserve(1000);
        for (int i = 0; i < 1000; ++i) {
            Problem p{};
            p.distance = logUniform(0.1, 2000.0);
            p.vmax = logUniform(5.0, 2000.0);
            p.acc = logUniform(20.0, 10000.0);
            p.jerk = logUniform(100.0, 100000.0);
            set.push_back(p);
        }
        return set;
    }();
    return problems;
}

// Plans every problem of the set once per iteration; the time is reported
// per plan.
void BM_PlanRestToRest(benchmark::State& state)
{
    std::vector<Problem> const& problems = Problems();
    double total = 0.0;
    for (auto _ : state) {
        for (Problem const& p : problems) {
            Programs::PathBasicCurve curve;
            curve.m_Distance = p.distance;
            curve.m_MaxVel = p.vmax;
            curve.m_Acc = p.acc;
            curve.m_AccInc = p.jerk;
            curve.PrepareAcceleration();
            benchmark::DoNotOptimize(curve.GetDurationInMs());
            total += curve.GetDurationInMs();
        }
    }
    benchmark::DoNotOptimize(total);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(problems.size()));
    // Seconds per plan (printed with its prefix, n for ns).
    state.counters["per_plan"] = benchmark::Counter(static_cast<double>(state.iterations() * problems.size()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlanRestToRest)->Unit(benchmark::kMicrosecond);

} // namespace

// The phase planning logs its shortest constant-acceleration parts; the
// console log stays out of the results.
int main(int argc, char** argv) { return Corvane::Bench::RunQuietly(argc, argv, "ProfilePlanningBench"); }
