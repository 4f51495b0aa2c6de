// Wake-up error of the control-cycle timer next to cyclictest's, and the
// timer thread's CPU time per period, for every precision mode at 1 ms and
// 4 ms.
//
// How it is measured:
// - Each run starts cyclictest (Debian rt-tests) as a child process with the
//   same period, the same number of cycles and the same scheduling (SCHED_FIFO
//   priority 1), and runs the timer at the same time, so both see the same
//   machine. Without the right to real-time scheduling the timer runs at
//   normal priority and cyclictest, which cannot start then, is left out.
//   cyclictest runs with --default-system: it leaves the power management
//   as it finds it, as the controller does. Its histogram (whole
//   microseconds) gives its p50 and p99, its summary the maximum.
// - The timer's wake-up error is the start of a callback minus the cycle's
//   deadline. The deadlines follow from each other by the timer's own rule
//   (TimerLinux::NextDeadline). The first callback overruns its period on
//   purpose, so the second deadline follows from the moment it returned:
//   that moment itself for the modes that count periods from their previous
//   deadline, the next slot boundary after it for the time-slot mode. From
//   then on the end of each callback stands for the moment the loop computed
//   the next deadline. That moment is slightly earlier than the real one, so
//   the errors are, if anything, a little too large.
// - CPU time is the timer thread's own (CLOCK_THREAD_CPUTIME_ID, read in the
//   callback, which runs on that thread) from the second callback to the
//   last, per period; cyclictest's is the child's (getrusage), per period.
// - The run never needs real-time privileges; the report says what it got.
//   (Run it without them: setpriv --bounding-set -sys_nice --inh-caps -sys_nice
//   with ulimit -r 0.)

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/CompletedProcess.h"
#include "foundation/Timer.h"
#include "foundation/TimerLinux.h"
#include "foundation/subprocess.h"

using namespace Corvane;
using Clock = Timer::Clock;

namespace {

constexpr std::int64_t SECONDS_PER_RUN = 4;
// cyclictest's histogram covers latencies up to this many microseconds.
constexpr int HISTOGRAM_LIMIT_US = 20'000;

struct Latency {
    std::size_t samples = 0;
    double p50Us = 0;
    double p99Us = 0;
    double maxUs = 0;
};

struct Row {
    std::string mode;
    std::int64_t periodMs = 0;
    Latency timer;
    std::uint64_t overruns = 0;
    double cpuPercent = 0;
    std::optional<Latency> cyclictest;
    double cyclictestCpuPercent = 0;
    std::string cyclictestProblem;
};

std::vector<Row>& Rows()
{
    static std::vector<Row> rows;
    return rows;
}

// The same rank for both: the value below which the given fraction of the
// other samples lies.
std::size_t Rank(std::size_t samples, double fraction)
{
    return static_cast<std::size_t>(fraction * static_cast<double>(samples - 1));
}

Latency FromSortedNs(std::vector<std::int64_t> const& sorted)
{
    Latency latency;
    latency.samples = sorted.size();
    if (sorted.empty()) {
        return latency;
    }
    latency.p50Us = static_cast<double>(sorted[Rank(sorted.size(), 0.50)]) / 1000.0;
    latency.p99Us = static_cast<double>(sorted[Rank(sorted.size(), 0.99)]) / 1000.0;
    latency.maxUs = static_cast<double>(sorted.back()) / 1000.0;
    return latency;
}

// Reads cyclictest's output of "-q -h LIMIT" for one thread: histogram lines
// "bucket count" in microseconds, then "# Max Latencies: N" and
// "# Histogram Overflows: N". A percentile among the overflows is given as
// the limit.
std::optional<Latency> ParseCyclictest(std::string const& output)
{
    std::vector<std::pair<long, long>> buckets;
    long overflows = 0;
    std::optional<long> maxUs;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        long a = 0;
        long b = 0;
        if (std::sscanf(line.c_str(), "# Max Latencies: %ld", &a) == 1) {
            maxUs = a;
        } else if (std::sscanf(line.c_str(), "# Histogram Overflows: %ld", &a) == 1) {
            overflows = a;
        } else if (line[0] != '#' && std::sscanf(line.c_str(), "%ld %ld", &a, &b) == 2) {
            buckets.emplace_back(a, b);
        }
    }
    long total = overflows;
    for (auto const& bucket : buckets) {
        total += bucket.second;
    }
    if (!maxUs || total == 0) {
        return std::nullopt;
    }
    auto percentile = [&](double fraction) {
        auto const rank = static_cast<long>(Rank(static_cast<std::size_t>(total), fraction));
        long seen = 0;
        for (auto const& [us, count] : buckets) {
            seen += count;
            if (seen > rank) {
                return static_cast<double>(us);
            }
        }
        return static_cast<double>(HISTOGRAM_LIMIT_US);
    };
    Latency latency;
    latency.samples = static_cast<std::size_t>(total);
    latency.p50Us = percentile(0.50);
    latency.p99Us = percentile(0.99);
    latency.maxUs = static_cast<double>(*maxUs);
    return latency;
}

// Whether a thread of this process may run at SCHED_FIFO priority 1.
bool RealTimeAllowed()
{
    bool allowed = false;
    std::thread([&] {
        sched_param param{};
        param.sched_priority = 1;
        allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    }).join();
    return allowed;
}

double ChildrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto const seconds = [](timeval const& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct CyclictestResult {
    std::optional<Latency> latency;
    double cpuSeconds = 0;
    std::string problem;
};

CyclictestResult RunCyclictest(std::int64_t periodUs, std::size_t loops, bool realTime)
{
    CyclictestResult result;
    std::string const program = subprocess::find_program("cyclictest");
    if (program.empty()) {
        result.problem = "cyclictest not found (Debian package rt-tests)";
        return result;
    }
    std::vector<std::string> command{program,
                                     "-q",
                                     "--default-system",
                                     "-i",
                                     std::to_string(periodUs),
                                     "-l",
                                     std::to_string(loops),
                                     "-h",
                                     std::to_string(HISTOGRAM_LIMIT_US)};
    if (!realTime) {
        // cyclictest refuses to start when it cannot switch itself to SCHED_FIFO.
        result.problem = "no cyclictest: it needs real-time scheduling";
        return result;
    }
    command.insert(command.end(), {"-p", "1"});
    subprocess::RunOptions options;
    options.cout = subprocess::PipeOption::pipe;
    options.cerr = subprocess::PipeOption::pipe;
    options.timeout = static_cast<double>(SECONDS_PER_RUN) * 10;
    double const cpuBefore = ChildrenCpuSeconds();
    try {
        subprocess::CompletedProcess const done = subprocess::run(command, options);
        result.cpuSeconds = ChildrenCpuSeconds() - cpuBefore;
        result.latency = ParseCyclictest(done.cout);
        if (!result.latency) {
            result.problem = "cyclictest exited with " + std::to_string(done.returncode) + ": " + done.cerr;
        }
    } catch (std::exception const& e) {
        result.problem = std::string("cyclictest failed: ") + e.what();
    }
    return result;
}

std::int64_t ThreadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void BM_TimerWakeUp(benchmark::State& state)
{
    static bool const realTime = RealTimeAllowed();
    auto const precision = static_cast<Timer::TimerPrecision>(state.range(0));
    std::int64_t const periodNs = state.range(1) * 1'000'000;
    std::size_t const cycles = static_cast<std::size_t>(SECONDS_PER_RUN * 1'000'000'000 / periodNs);

    std::vector<Clock::time_point> starts(cycles);
    std::vector<Clock::time_point> ends(cycles);
    std::int64_t cpuFirst = 0;
    std::int64_t cpuLast = 0;
    Row row;
    row.mode = Timer::TimerPrecisionToString(precision);
    row.periodMs = state.range(1);

    for (auto _ : state) {
        auto cyclictest = std::async(std::launch::async, RunCyclictest, periodNs / 1000, cycles, realTime);

        std::atomic<std::size_t> count{0};
        auto timer = Timer::Create([&] {
            std::size_t const i = count.load(std::memory_order_relaxed);
            if (i < cycles) {
                starts[i] = Clock::now();
                if (i == 0) {
                    // Overrun on purpose: the next deadline is when this callback returns.
                    std::this_thread::sleep_for(std::chrono::nanoseconds(2 * periodNs));
                } else if (i == 1) {
                    cpuFirst = ThreadCpuNs();
                } else if (i == cycles - 1) {
                    cpuLast = ThreadCpuNs();
                }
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
        // Without the one made on purpose.
        row.overruns = std::max<std::uint64_t>(timer->m_Overruns.load(), 1) - 1;

        CyclictestResult const other = cyclictest.get();
        row.cyclictest = other.latency;
        row.cyclictestProblem = other.problem;
        if (other.latency) {
            row.cyclictestCpuPercent = 100.0 * other.cpuSeconds * 1e9 / static_cast<double>(cycles * periodNs);
        }
    }

    std::vector<std::int64_t> errors;
    // The first deadline was about when the first callback started.
    Clock::time_point deadline = starts[0];
    for (std::size_t i = 1; i < cycles; ++i) {
        deadline = TimerLinux::NextDeadline(precision, periodNs, ends[i - 1], deadline).at;
        errors.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(starts[i] - deadline).count());
    }
    std::sort(errors.begin(), errors.end());
    row.timer = FromSortedNs(errors);
    row.cpuPercent = 100.0 * static_cast<double>(cpuLast - cpuFirst) /
                     static_cast<double>(static_cast<std::int64_t>(cycles - 2) * periodNs);
    Rows().push_back(row);

    state.counters["p50_us"] = row.timer.p50Us;
    state.counters["p99_us"] = row.timer.p99Us;
    state.counters["max_us"] = row.timer.maxUs;
    state.counters["cpu_pct"] = row.cpuPercent;
    if (row.cyclictest) {
        state.counters["ct_p99_us"] = row.cyclictest->p99Us;
        state.counters["ct_max_us"] = row.cyclictest->maxUs;
    }
}

BENCHMARK(BM_TimerWakeUp)
    ->ArgNames({"precision", "period_ms"})
    ->ArgsProduct({{Timer::Simulation, Timer::Normal, Timer::BusyWait, Timer::BusyWaitTimeSlot}, {1, 4}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

char const* Verdict(bool met) { return met ? "ok" : "MISSED"; }

void PrintReport()
{
    bool const realTime = RealTimeAllowed();
    std::printf("\nWake-up error (callback start minus deadline), microseconds; CPU in %% of one core\n");
    std::printf("Scheduling: %s; spin margin %lld us\n",
                realTime ? "SCHED_FIFO priority 1 for the timer and cyclictest"
                         : "no real-time scheduling allowed: the timer runs at normal priority, cyclictest cannot run",
                static_cast<long long>(TimerLinux::SPIN_MARGIN.count() / 1000));
    std::printf("%-22s %6s %8s %8s %9s %5s %6s | %8s %8s %9s %6s | %-7s %-7s %-7s\n", "mode / period", "cycles", "p50",
                "p99", "max", "late", "cpu", "ct p50", "ct p99", "ct max", "ct cpu", "max", "p99", "cpu");
    for (Row const& r : Rows()) {
        std::string const name = r.mode + " " + std::to_string(r.periodMs) + " ms";
        std::printf("%-22s %6zu %8.1f %8.1f %9.1f %5llu %5.1f%% |", name.c_str(), r.timer.samples, r.timer.p50Us,
                    r.timer.p99Us, r.timer.maxUs, static_cast<unsigned long long>(r.overruns), r.cpuPercent);
        char const* cpu = r.periodMs == 4 ? Verdict(r.cpuPercent < 10.0) : "-";
        if (r.cyclictest) {
            Latency const& c = *r.cyclictest;
            std::printf(" %8.0f %8.0f %9.0f %5.1f%% | %-7s %-7s %-7s\n", c.p50Us, c.p99Us, c.maxUs, r.cyclictestCpuPercent,
                        Verdict(r.timer.maxUs <= 1.2 * c.maxUs), Verdict(r.timer.p99Us <= c.p99Us), cpu);
        } else {
            std::printf(" %s | %-7s %-7s %-7s\n", r.cyclictestProblem.c_str(), "-", "-", cpu);
        }
    }
    std::printf("late: overruns (cycles whose deadline had passed before the timer came to wait). Targets: max at most "
                "1.2 x cyclictest's, p99 no worse than cyclictest's, CPU under 10 %% at 4 ms.\n");
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintReport();
    return 0;
}
