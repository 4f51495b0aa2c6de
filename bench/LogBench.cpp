// Cost of a log call for the thread that runs the control cycle, and what
// the logger's writer thread pays per line for each writer.
//
// How it is measured:
// - main moves into a fresh temporary directory and opens the log files
//   there with Log::Init, as the controller does in its working directory:
//   the file writer writes and flushes every line to a real file and rotates
//   every 5000 lines.
// - Standard output and standard error go to /dev/null while the benchmarks
//   run, so the console writer pays for the formatting, the stream insertion,
//   the flush and the write() system call, but not for a terminal. The
//   results are printed to the original standard output.
// - BM_CycleLogCall: the benchmark thread stands for the control cycle (at
//   real-time priority when the process may have it; the "rt" counter says
//   whether it had). Each iteration times one formatted log call with the
//   steady clock, then sleeps for 100 us before the next, as a cycle thread
//   sleeps between its periods (a thread that spun at real-time priority
//   would be stopped by the kernel's real-time throttling). Reported in ns
//   over all iterations: p50, p99 and max of the call, and the lines the
//   logger dropped during the run. The "Time" column includes the sleep and
//   is not the call's cost.
//     writer:idle    nothing else logs; the writer thread writes the lines
//                    of the cycle as they come.
//     writer:busy    three more threads log as fast as the logger takes
//                    lines, so the writer thread never rests and the queue
//                    is full most of the time.
//     writer:stalled standard output is a pipe that nobody reads: the
//                    writer thread blocks in the console write (as it would
//                    on a hung terminal or a disk that stopped), the queue
//                    fills and stays full.
//     writer:3       no log call at all: what the clock and the machine
//                    add to every figure above.
// - The other benchmarks call one writer directly on the benchmark thread:
//   what the writer thread spends per line.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/CommandLineLogWriter.h"
#include "cri/CriLogQueue.h"
#include "foundation/FileLogWriter.h"
#include "foundation/Log.h"
#include "foundation/LogRing.h"

namespace {

using namespace Corvane;
using Clock = std::chrono::steady_clock;

std::filesystem::path g_Scratch;
int g_DevNull = -1;

enum class WriterLoad { Idle, Busy, Stalled, NoCall };

bool RaiseToRealTime()
{
    sched_param param{};
    param.sched_priority = 80;
    return ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0;
}

void BackToNormal()
{
    sched_param param{};
    param.sched_priority = 0;
    ::pthread_setschedparam(::pthread_self(), SCHED_OTHER, &param);
}

// Points standard output at a pipe that is not read until Release, which
// then drains it and points standard output back at /dev/null.
class StalledConsole {
public:
    StalledConsole()
    {
        if (::pipe(m_Pipe) != 0) {
            std::perror("LogBench: pipe");
            std::exit(1);
        }
        std::cout.flush();
        ::dup2(m_Pipe[1], STDOUT_FILENO);
        // Fill the pipe and the queue: from here on the writer thread hangs
        // in its console write.
        for (int n = 0; n < 20000; ++n) {
            Log::instance().addInternal(Logging::INFO, "Bench: filling line %d", n);
        }
    }
    ~StalledConsole()
    {
        ::dup2(g_DevNull, STDOUT_FILENO);
        ::close(m_Pipe[1]);
        std::thread drain([fd = m_Pipe[0]] {
            char buffer[4096];
            while (::read(fd, buffer, sizeof buffer) > 0) {
            }
        });
        Log::Flush();
        // Every write end is gone once the writer thread has left the pipe.
        drain.join();
        ::close(m_Pipe[0]);
    }
    StalledConsole(StalledConsole const&) = delete;
    StalledConsole& operator=(StalledConsole const&) = delete;

private:
    int m_Pipe[2]{-1, -1};
};

void BM_CycleLogCall(benchmark::State& state)
{
    auto const load = static_cast<WriterLoad>(state.range(0));
    std::string const component = "RobotMaster";
    std::vector<std::int64_t> latencies;
    latencies.reserve(static_cast<std::size_t>(state.max_iterations));

    std::atomic<bool> stop{false};
    std::vector<std::thread> flooders;
    if (load == WriterLoad::Busy) {
        for (int t = 0; t < 3; ++t) {
            flooders.emplace_back([t, &stop] {
                int n = 0;
                while (!stop.load(std::memory_order_relaxed)) {
                    Log::instance().addInternal(Logging::INFO, "Flood %d: line %d of the busy writer", t, ++n);
                }
            });
        }
    }
    std::unique_ptr<StalledConsole> stalled;
    if (load == WriterLoad::Stalled) {
        stalled = std::make_unique<StalledConsole>();
    } else {
        Log::Flush();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

    bool const realTime = RaiseToRealTime();
    std::uint64_t const droppedBefore = Log::instance().droppedMessages();
    int cycle = 0;
    for (auto _ : state) {
        auto const start = Clock::now();
        if (load != WriterLoad::NoCall) {
            Log::instance().addInternal(Logging::INFO, "%s: cycle %d took %f ms", component, ++cycle, 0.25);
        }
        auto const end = Clock::now();
        latencies.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    std::uint64_t const dropped = Log::instance().droppedMessages() - droppedBefore;
    if (realTime) {
        BackToNormal();
    }

    stop = true;
    for (auto& thread : flooders) {
        thread.join();
    }
    stalled.reset();
    Log::Flush();

    std::sort(latencies.begin(), latencies.end());
    auto at = [&latencies](double fraction) {
        return static_cast<double>(latencies[static_cast<std::size_t>(fraction * (latencies.size() - 1))]);
    };
    state.counters["p50_ns"] = at(0.50);
    state.counters["p99_ns"] = at(0.99);
    state.counters["max_ns"] = static_cast<double>(latencies.back());
    state.counters["dropped"] = static_cast<double>(dropped);
    state.counters["rt"] = realTime ? 1 : 0;
}
BENCHMARK(BM_CycleLogCall)
    ->ArgName("writer")
    ->Arg(static_cast<int>(WriterLoad::Idle))
    ->Arg(static_cast<int>(WriterLoad::Busy))
    ->Arg(static_cast<int>(WriterLoad::Stalled))
    ->Arg(static_cast<int>(WriterLoad::NoCall))
    ->Iterations(20000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Keeping a line's format and arguments in a slot: the caller's work apart
// from the clock and the claim and publication of the slot.
void BM_SlotCapture(benchmark::State& state)
{
    Logging::LogRing::Slot slot;
    std::string const component = "RobotMaster";
    int cycle = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(slot.Capture("%s: cycle %d took %f ms", component.c_str(), ++cycle, 0.25));
    }
}
BENCHMARK(BM_SlotCapture);

// Formatting a line: what the writer thread spends on a captured line before
// the writers get it.
void BM_SlotFormat(benchmark::State& state)
{
    Logging::LogRing::Slot slot;
    std::string const component = "RobotMaster";
    int cycle = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(slot.Format("%s: cycle %d took %f ms", component.c_str(), ++cycle, 0.25));
    }
}
BENCHMARK(BM_SlotFormat);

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
    std::filesystem::path const dir = g_Scratch / "file-writer";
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
    Cri::CriLogQueue writer;
    std::string const message = "Bench: cycle 12345 took 0.250000 ms";
    for (std::size_t i = 0; i < Cri::CriLogQueue::MAX_ENTRIES; ++i) {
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

    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-logbench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr || ::chdir(pattern.c_str()) != 0) {
        std::perror("LogBench: no scratch directory");
        return 1;
    }
    g_Scratch = pattern;

    // Keep the original standard output for the results, then silence the
    // console writer.
    std::cout.flush();
    std::fflush(nullptr);
    int const results = ::dup(STDOUT_FILENO);
    g_DevNull = ::open("/dev/null", O_WRONLY);
    if (results < 0 || g_DevNull < 0) {
        std::perror("LogBench");
        return 1;
    }
    std::ofstream report("/proc/self/fd/" + std::to_string(results));
    ::dup2(g_DevNull, STDOUT_FILENO);
    ::dup2(g_DevNull, STDERR_FILENO);
    Log::Init(g_Scratch);

    benchmark::ConsoleReporter reporter(::isatty(results) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                          : benchmark::ConsoleReporter::OO_Tabular);
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&report);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    Log::Shutdown();

    report << "Log files written to " << g_Scratch.string() << " (removed)\n";
    report.flush();
    std::error_code ec;
    std::filesystem::current_path("/", ec);
    std::filesystem::remove_all(g_Scratch, ec);
    return 0;
}
