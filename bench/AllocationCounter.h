#pragma once

// Counts every allocation of a benchmark program, so that each benchmark can
// report the allocations of one call. The header replaces the global
// operator new and delete: include it in the one source file of a benchmark
// program.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace BenchAllocations {

inline std::atomic<long> g_Count{0};
inline thread_local long t_Count = 0;

// Allocations so far, of every thread.
inline long Count() { return g_Count.load(); }
// Allocations so far of the calling thread.
inline long ThreadCount() { return t_Count; }

// The "allocs/call" counter: allocations since `before` per iteration.
inline void Report(benchmark::State& state, long before)
{
    state.counters["allocs/call"] =
        benchmark::Counter(static_cast<double>(Count() - before) / static_cast<double>(state.iterations()));
}

// Runs call(flip) once per iteration, flip alternating from false, and
// reports the allocations per call.
template <typename Call> void Alternate(benchmark::State& state, Call&& call)
{
    bool flip = false;
    long const before = Count();
    for (auto _ : state) {
        call(flip);
        flip = !flip;
    }
    Report(state, before);
}

} // namespace BenchAllocations

// Kept out of line: the replacement operators pair malloc with free, which
// the compiler cannot see across an inlined new/delete pair.
[[gnu::noinline]] void* operator new(std::size_t size)
{
    BenchAllocations::g_Count.fetch_add(1, std::memory_order_relaxed);
    ++BenchAllocations::t_Count;
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
