/*
 * Times the motion planning and sampling code in isolation: velocity profiles of a single path
 * segment and blends around a corner. Profile and At build the inputs. The planning benchmarks
 * construct a new object in every iteration, while the sampling ones prepare one object up front
 * and then step through it in 4 ms steps. In both cases PrepareAcceleration must run before a
 * duration or a position is asked for.
 */
#include <benchmark/benchmark.h>

#include "foundation/RobotState.h"
#include "motion/PathBasicCurve.h"
#include "motion/PathElementSpline.h"

using namespace Corvane;

namespace {

// Start/end velocity combinations: 0 rest-rest, 1 rest-moving, 2 moving-rest,
// 3 moving-moving.
Programs::PathBasicCurve Profile(int combination, float distance)
{
    Programs::PathBasicCurve curve;
    curve.m_Distance = distance;
    curve.m_MaxVel = 50.0f;
    curve.m_Acc = 100.0f;
    curve.m_AccInc = 300.0f;
    // Bit 1 selects a moving start and bit 0 a moving end: combination 1 gives start 0 and end 50,
    // rest-moving.
    curve.m_StartVel = (combination & 2) ? 50.0f : 0.0f;
    curve.m_EndVel = (combination & 1) ? 50.0f : 0.0f;
    return curve;
}

DataTypes::RobotState At(float x, float y)
{
    DataTypes::RobotState state;
    state.tcp.SetTranslation(x, y, 0.0f);
    return state;
}

// Planning one profile; the second argument selects the distance: 100 (full
// velocity), 40 (reduced constant-acceleration time), 20 (jerk only).
void BM_PlanProfile(benchmark::State& state)
{
    int const combination = static_cast<int>(state.range(0));
    float const distance = static_cast<float>(state.range(1));
    for (auto _ : state) {
        Programs::PathBasicCurve curve = Profile(combination, distance);
        curve.PrepareAcceleration();
        benchmark::DoNotOptimize(curve.GetDurationInMs());
    }
}
// Every combination with every distance, 12 rows.
BENCHMARK(BM_PlanProfile)->ArgsProduct({{0, 1, 2, 3}, {100, 40, 20}});

void BM_ProfileGetValue(benchmark::State& state)
{
    Programs::PathBasicCurve curve = Profile(0, 100.0f);
    curve.PrepareAcceleration();
    float const T = curve.GetDurationInMs();
    float t = 0.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(curve.GetValue(t));
        t += 4.0f;
        // Wraps to the start so that the sampled time stays within the profile.
        if (t > T) {
            t = 0.0f;
        }
    }
}
BENCHMARK(BM_ProfileGetValue);

// A corner blend of about 40 mm at 100 mm/s: about 80 table entries.
void BM_BuildBlendTable(benchmark::State& state)
{
    for (auto _ : state) {
        Programs::PathElementSpline blend(0, 1);
        blend.InitSpline(At(25, 0), At(50, 0), At(50, 25), 100.0f, 100.0f, 100.0f, 0.0f, 0.0f, 0.0f);
        blend.PrepareAcceleration();
        benchmark::DoNotOptimize(blend.GetDuration());
    }
}
BENCHMARK(BM_BuildBlendTable)->Unit(benchmark::kMicrosecond);

// Sampling a long, slow blend (several thousand table entries) near its end.
void BM_SampleBlendDeep(benchmark::State& state)
{
    Programs::PathElementSpline blend(0, 1);
    blend.InitSpline(At(0, 0), At(500, 0), At(500, 500), 100.0f, 20.0f, 20.0f, 0.0f, 0.0f, 0.0f);
    blend.PrepareAcceleration();
    state.counters["entries"] = static_cast<double>(blend.m_LookUpTable.size());
    float const T = blend.GetDuration();
    DataTypes::RobotState sample;
    // Sampling stays in the last tenth: with T = 10000 it runs from 9000 to 9996 and then starts
    // again at 9000.
    float t = T * 0.9f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(blend.GetPosition(t, sample));
        t += 4.0f;
        if (t >= T) {
            t = T * 0.9f;
        }
    }
}
BENCHMARK(BM_SampleBlendDeep);

} // namespace

BENCHMARK_MAIN();
