/*
 * Times the basic matrix operations and the copying of a RobotState. Inputs are built before each
 * loop, and DoNotOptimize makes the results count as used, so the compiler cannot drop the
 * calculation being measured.
 */
#include <benchmark/benchmark.h>

#include "foundation/Matrix44.h"
#include "foundation/RobotState.h"

namespace {

using Corvane::DataTypes::Matrix44;
using Corvane::DataTypes::RobotState;

// Builds a pose from three angles in degrees and a translation, so the matrices under test hold a
// general rotation rather than an identity.
Matrix44 Pose(double a, double b, double c, float x, float y, float z)
{
    Matrix44 m;
    m.SetRotationABCDeg(a, b, c);
    m.SetTranslation(x, y, z);
    return m;
}

void BM_Matrix44Multiply(benchmark::State& state)
{
    Matrix44 const a = Pose(10, 20, 30, 100, 200, 300);
    Matrix44 const b = Pose(-40, 15, 170, -50, 20, 400);
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        Matrix44 c = a * b;
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_Matrix44Multiply);

void BM_Matrix44Inverse(benchmark::State& state)
{
    Matrix44 const a = Pose(10, 20, 30, 100, 200, 300);
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        Matrix44 inv = a.Inverse();
        benchmark::DoNotOptimize(inv);
    }
}
BENCHMARK(BM_Matrix44Inverse);

void BM_Matrix44GetABCDeg(benchmark::State& state)
{
    Matrix44 const a = Pose(10, 20, 30, 100, 200, 300);
    // GetABCDeg returns its angles through these pointers, so each of the three is marked as used
    // in the loop.
    float A, B, C;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        a.GetABCDeg(&A, &B, &C);
        benchmark::DoNotOptimize(A);
        benchmark::DoNotOptimize(B);
        benchmark::DoNotOptimize(C);
    }
}
BENCHMARK(BM_Matrix44GetABCDeg);

void BM_Matrix44SetRotationABCDeg(benchmark::State& state)
{
    Matrix44 m;
    double A = 10, B = 20, C = 30;
    for (auto _ : state) {
        benchmark::DoNotOptimize(A);
        m.SetRotationABCDeg(A, B, C);
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_Matrix44SetRotationABCDeg);

void BM_RobotStateCopy(benchmark::State& state)
{
    RobotState source;
    source.errorText = "NoError";
    // Long enough to need heap storage in a std::string, unlike the short error text above, so the
    // copy covers both cases.
    source.programFile = "a-program-file-name-longer-than-small-string-storage.xml";
    // Lives across the iterations: after the first one, the assignment overwrites a state that
    // already holds equal values instead of filling a fresh one.
    RobotState target;
    for (auto _ : state) {
        benchmark::DoNotOptimize(source);
        target = source;
        benchmark::DoNotOptimize(target);
    }
}
BENCHMARK(BM_RobotStateCopy);

} // namespace

BENCHMARK_MAIN();
