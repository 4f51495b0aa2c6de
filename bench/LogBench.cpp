// Cost of one log call through the process-wide logger with all its writers
// (console, rotating files, CRI queue), and of each writer alone.
//
// How it is measured:
// - Before the logger is built (during static initialisation, which rotates
//   the log files in the working directory) the program moves into a fresh
//   temporary directory, so the log files land there and not wherever the
//   benchmark was started. The file writer writes and flushes every line to a
//   real file there and rotates every 5000 lines, as in the controller.
// - Standard output and standard error are redirected to /dev/null while the
//   benchmarks run, so the console writer pays for the formatting, the stream
//   insertion, the flush and the write() system call, but not for a terminal.
//   The results are printed to the original standard output.
// - The CRI queue has no reader, as with no client connected: after the first
//   1024 entries every call also drops the oldest entry.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "foundation/CommandLineLogWriter.h"
#include "foundation/CriLogWriter.h"
#include "foundation/FileLogWriter.h"
#include "foundation/Log.h"

namespace {

std::filesystem::path MakeScratchDirectory()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-logbench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr || ::chdir(pattern.c_str()) != 0) {
        std::perror("LogBench: no scratch directory");
        std::exit(1);
    }
    return pattern;
}

// Static initialisation of this file runs before that of the library objects
// linked after it, so this happens before the logger rotates its files.
std::filesystem::path const s_Scratch = MakeScratchDirectory();

using namespace Corvane;

void BM_LogCall_AllWriters(benchmark::State& state)
{
    std::string const component = "Bench";
    int cycle = 0;
    for (auto _ : state) {
        Log::instance().addInternal(Logging::INFO, "%s: cycle %d took %f ms", component, ++cycle, 0.25);
    }
}
BENCHMARK(BM_LogCall_AllWriters)->Threads(1)->Threads(4)->UseRealTime();

void BM_LogCall_PlainText(benchmark::State& state)
{
    for (auto _ : state) {
        Log::addInfo("Bench: a plain text without formatting");
    }
}
BENCHMARK(BM_LogCall_PlainText);

void BM_FormatOnly(benchmark::State& state)
{
    int cycle = 0;
    for (auto _ : state) {
        char* text = nullptr;
        int const length = ::asprintf(&text, "%s: cycle %d took %f ms", "Bench", ++cycle, 0.25);
        benchmark::DoNotOptimize(length);
        std::string message(text);
        std::free(text);
        benchmark::DoNotOptimize(message);
    }
}
BENCHMARK(BM_FormatOnly);

void BM_ConsoleWriter(benchmark::State& state)
{
    Logging::CommandLineLogWriter writer;
    std::string const message = "Bench: cycle 12345 took 0.250000 ms";
    for (auto _ : state) {
        writer.Write(message, Logging::INFO);
    }
}
BENCHMARK(BM_ConsoleWriter);

void BM_FileWriter(benchmark::State& state)
{
    std::filesystem::path const dir = s_Scratch / "file-writer";
    std::filesystem::create_directories(dir);
    Logging::FileLogWriter writer(dir);
    std::string const message = "Bench: cycle 12345 took 0.250000 ms";
    for (auto _ : state) {
        writer.Write(message, Logging::INFO);
    }
}
BENCHMARK(BM_FileWriter);

void BM_CriWriterFullQueue(benchmark::State& state)
{
    Logging::CriLogWriter writer;
    std::string const message = "Bench: cycle 12345 took 0.250000 ms";
    for (std::size_t i = 0; i < Logging::CriLogWriter::MAX_ENTRIES; ++i) {
        writer.Write(message, Logging::INFO);
    }
    for (auto _ : state) {
        writer.Write(message, Logging::INFO);
    }
}
BENCHMARK(BM_CriWriterFullQueue);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }

    // Keep the original standard output for the results, then silence the
    // console writer.
    std::cout.flush();
    std::fflush(nullptr);
    int const results = ::dup(STDOUT_FILENO);
    int const devNull = ::open("/dev/null", O_WRONLY);
    if (results < 0 || devNull < 0) {
        std::perror("LogBench");
        return 1;
    }
    std::ofstream report("/proc/self/fd/" + std::to_string(results));
    ::dup2(devNull, STDOUT_FILENO);
    ::dup2(devNull, STDERR_FILENO);

    benchmark::ConsoleReporter reporter(::isatty(results) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                          : benchmark::ConsoleReporter::OO_Tabular);
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&report);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    report << "Log files written to " << s_Scratch.string() << " (removed)\n";
    report.flush();
    std::error_code ec;
    std::filesystem::current_path("/", ec);
    std::filesystem::remove_all(s_Scratch, ec);
    return 0;
}
