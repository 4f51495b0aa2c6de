/*
 * Times the image encoders on synthetic 640 x 480 pictures. Scene computes one grey level per
 * pixel and channel; RgbFrame and GreyBmp lay these levels out as raw RGB and as a complete BMP
 * file in memory. The benchmarks build their input bytes before the timing loop, so the noise
 * generation is not measured. Those that report the counter "bytes" take it from the output buffer
 * after the loop.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "cri/ImageBlock.h"
#include "imaging/ImageBitmap8BppIndexed.h"
#include "imaging/ImageRGB24.h"
#include "imaging/ImageYUV.h"

// Encoding one camera picture of 640 x 480: the JPEG of a colour frame (the
// cloud picture and, in Base64, the CRI text of the USB camera) and the
// gzip-compressed grey text of a vision sensor's BMP. The pictures are a
// smooth scene with sensor noise, so neither encoder sees trivial input.

namespace {

constexpr unsigned WIDTH = 640;
constexpr unsigned HEIGHT = 480;

// noise: the sensor noise's amplitude in grey levels.
unsigned char Scene(unsigned x, unsigned y, int channel, std::mt19937& rng, int amplitude = 6)
{
    // Both bounds are included, so amplitude 0 adds nothing and GreyBmp(0) is free of noise.
    std::uniform_int_distribution<int> noise(-amplitude, amplitude);
    double const value = 128.0 + 90.0 * std::sin(x / (37.0 + channel * 11)) * std::cos(y / (29.0 + channel * 7));
    int const v = static_cast<int>(value) + noise(rng);
    // The wave spans 38 to 218, so amplitude 6 stays within 32 to 224. The clamp can take effect
    // only from amplitude 38 on, where the cast would otherwise wrap around.
    return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
}

std::vector<unsigned char> RgbFrame()
{
    // The fixed seed repeats the same noise in every run, which keeps times and sizes comparable.
    std::mt19937 rng(7);
    std::vector<unsigned char> pixels(WIDTH * HEIGHT * 3);
    for (unsigned y = 0; y < HEIGHT; ++y) {
        for (unsigned x = 0; x < WIDTH; ++x) {
            for (int c = 0; c < 3; ++c) {
                pixels[(y * WIDTH + x) * 3 + c] = Scene(x, y, c, rng);
            }
        }
    }
    return pixels;
}

std::vector<unsigned char> GreyBmp(int noise)
{
    std::mt19937 rng(11);
    // 54 bytes of headers and 256 palette entries of 4 bytes put the first pixel at byte 1078; the
    // file has 1078 + 307200 = 308278 bytes. Header fields not written below stay zero.
    std::uint32_t const offset = 54 + 1024;
    std::vector<unsigned char> file(offset + WIDTH * HEIGHT, 0);
    // Writes the low byte first, as BMP requires: 1078 (0x436) in 4 bytes becomes 36 04 00 00.
    auto put = [&](std::size_t at, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            file[at + i] = static_cast<unsigned char>(value >> (8 * i));
        }
    };
    file[0] = 'B';
    file[1] = 'M';
    put(2, static_cast<std::uint32_t>(file.size()), 4);
    put(10, offset, 4);
    put(14, 40, 4);
    put(18, WIDTH, 4);
    put(22, HEIGHT, 4);
    put(26, 1, 2);
    put(28, 8, 2);
    for (std::uint32_t i = 0; i < 256; ++i) {
        put(54 + i * 4, i | (i << 8) | (i << 16) | (i << 24), 4);
    }
    for (unsigned y = 0; y < HEIGHT; ++y) {
        for (unsigned x = 0; x < WIDTH; ++x) {
            // BMP rows are padded to a multiple of 4 bytes. 640 is one already, so the rows follow
            // each other directly; another WIDTH could need padding here and in the file size.
            file[offset + y * WIDTH + x] = Scene(x, y, 0, rng, noise);
        }
    }
    return file;
}

void BM_JpegFromRgb640x480(benchmark::State& state)
{
    std::vector<unsigned char> const frame = RgbFrame();
    Corvane::Imaging::ImageRGB24 const image(frame.data(), static_cast<unsigned>(frame.size()), WIDTH, HEIGHT);
    std::vector<unsigned char> jpeg;
    for (auto _ : state) {
        image.EncodeCloud(jpeg);
        benchmark::DoNotOptimize(jpeg.data());
    }
    state.counters["bytes"] = static_cast<double>(jpeg.size());
}
BENCHMARK(BM_JpegFromRgb640x480)->Unit(benchmark::kMillisecond);

void BM_CriTextFromRgb640x480(benchmark::State& state)
{
    std::vector<unsigned char> const frame = RgbFrame();
    Corvane::Imaging::ImageRGB24 const image(frame.data(), static_cast<unsigned>(frame.size()), WIDTH, HEIGHT);
    std::vector<char> text;
    for (auto _ : state) {
        Corvane::Cri::ImageBlock::Encode(image, text, true);
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_CriTextFromRgb640x480)->Unit(benchmark::kMillisecond);

void BM_CriGzipTextFromGreyBmp640x480(benchmark::State& state)
{
    std::vector<unsigned char> const file = GreyBmp(static_cast<int>(state.range(0)));
    Corvane::Imaging::ImageBitmap8BppIndexed const image(file.data(), static_cast<unsigned>(file.size()));
    std::vector<char> text;
    for (auto _ : state) {
        Corvane::Cri::ImageBlock::Encode(image, text, true);
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}
// Argument: noise amplitude (0 a clean picture, 2 a good sensor, 6 a noisy one).
BENCHMARK(BM_CriGzipTextFromGreyBmp640x480)->Arg(0)->Arg(2)->Arg(6)->Unit(benchmark::kMillisecond);

// At 2 bytes per pixel the image uses the first 614400 of the frame's 921600 bytes. Image and
// output vector are created anew in each iteration, so their construction is part of the time,
// whereas BM_JpegFromRgb640x480 keeps both across iterations.
void BM_YuyvFrame640x480ToJpeg(benchmark::State& state)
{
    std::vector<unsigned char> const frame = RgbFrame(); // any bytes serve as YUYV samples
    for (auto _ : state) {
        Corvane::Imaging::ImageYUV const image(frame.data(), WIDTH * HEIGHT * 2, WIDTH, HEIGHT);
        std::vector<unsigned char> jpeg;
        image.EncodeCloud(jpeg);
        benchmark::DoNotOptimize(jpeg.data());
    }
}
BENCHMARK(BM_YuyvFrame640x480ToJpeg)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
