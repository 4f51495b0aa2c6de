/*
 * Measures the throughput of Base64 encoding and of two ways of decoding, on the same random
 * bytes. Input is prepared before each timed loop, and the decoders read text that the encoder
 * made from it.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "foundation/Base64.h"

namespace {

// 1048576 bytes are 349525 groups of three and one byte over, so the input ends in an incomplete
// group.
constexpr std::size_t BUFFER_SIZE = 1 << 20;

std::string RandomBuffer()
{
    // The fixed seed gives each benchmark the same bytes.
    std::mt19937 rng(42);
    // Drawn as int because the standard distribution does not support char types.
    std::uniform_int_distribution<int> byte(0, 255);
    std::string data(BUFFER_SIZE, '\0');
    for (auto& c : data) {
        c = static_cast<char>(byte(rng));
    }
    return data;
}

void BM_Base64Encode(benchmark::State& state)
{
    std::string const data = RandomBuffer();
    for (auto _ : state) {
        std::string text = Corvane::Base64::Encode(data.data(), static_cast<unsigned>(data.size()));
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Base64Encode);

void BM_Base64Decode(benchmark::State& state)
{
    std::string const data = RandomBuffer();
    std::string const text = Corvane::Base64::Encode(data.data(), static_cast<unsigned>(data.size()));
    for (auto _ : state) {
        auto bytes = Corvane::Base64::Decode(text);
        benchmark::DoNotOptimize(bytes.data());
    }
    // Measured in decoded bytes, so both directions compare per megabyte of data.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Base64Decode);

void BM_Base64DecodeIntoBuffer(benchmark::State& state)
{
    std::string const data = RandomBuffer();
    std::string const text = Corvane::Base64::Encode(data.data(), static_cast<unsigned>(data.size()));
    // Sized to the decoded length and allocated once, outside the timing.
    std::string out(data.size(), '\0');
    for (auto _ : state) {
        int n = Corvane::Base64::Decode(text, out.data());
        benchmark::DoNotOptimize(n);
        // Makes the compiler treat the bytes written to the buffer as used, since nothing reads
        // them.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Base64DecodeIntoBuffer);

} // namespace

BENCHMARK_MAIN();
