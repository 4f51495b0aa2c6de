// The 4 ms control cycle's exchange through the pacing sender, run for a
// given time beside a stall probe, with the rate, the skips and the stalls
// side by side.
//
// A thread at SCHED_FIFO 1 (where the process may have it; the closing line
// says which threads got it) wakes on absolute deadlines every cycle and
// hands the pacer a batch of `frames` set-point frames `gap` apart, due
// before the next cycle (frames x gap at most half the cycle by default), as
// the module protocol and paced CANopen do; the frames go to a counting
// sink (the bus takes no time here). A cycle that finds the last batch not
// yet taken skips its exchange. The pacer drops frames that would leave
// after the next cycle and counts late takes with their delay. Beside it the
// stall probe (StallProbe: a FIFO thread that only reads the clock,
// continuously, pinned to one processor) records every gap over the
// threshold. The closing line gives each skip, late wake and drop with
// whether a stall measured by the probe overlaps it.
//
//   cycle_stall_probe [seconds=600] [frames=7] [gap_us=250] [cycle_ms=4] [threshold_us=200] [probe_cpu=0]

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hardware/FramePacer.h"
#include "hardware/StallProbe.h"

using namespace Corvane::Hardware;
using Clock = std::chrono::steady_clock;

namespace {

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one;
    std::string five;
    std::string fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

long Argument(int argc, char** argv, int index, long fallback)
{
    return argc > index ? std::strtol(argv[index], nullptr, 10) : fallback;
}

struct Interval {
    Clock::time_point from;
    Clock::time_point to;
};

} // namespace

int main(int argc, char** argv)
{
    long const seconds = Argument(argc, argv, 1, 600);
    auto const frames = static_cast<std::size_t>(std::clamp<long>(Argument(argc, argv, 2, 7), 1, 48));
    auto const gap = std::chrono::microseconds(Argument(argc, argv, 3, 250));
    auto const cycle = std::chrono::milliseconds(Argument(argc, argv, 4, 4));
    auto const threshold = std::chrono::microseconds(Argument(argc, argv, 5, 200));
    int const probeCpu = static_cast<int>(Argument(argc, argv, 6, 0));

    std::printf("load before: %s\n", LoadAverage().c_str());
    std::fflush(stdout);
    StallProbe probe(threshold, probeCpu);
    probe.Start();

    std::recursive_mutex busLock;
    std::atomic<std::uint64_t> written{0};
    FramePacer pacer(
        busLock, [&](FramePacer::Frame const&) { written.fetch_add(1, std::memory_order_relaxed); }, nullptr,
        nullptr);
    pacer.Start();

    std::uint64_t cycles = 0;
    std::uint64_t exchanges = 0;
    std::vector<Interval> skips;
    std::vector<Interval> lateWakes;
    std::vector<Interval> dropped;
    std::chrono::nanoseconds longestLateWake{0};
    bool cycleRealTime = false;

    std::thread cycleThread([&] {
        sched_param param{};
        param.sched_priority = FramePacer::REAL_TIME_PRIORITY;
        cycleRealTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
        std::vector<FramePacer::Frame> batch(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            batch[i].id = CanId(static_cast<std::uint32_t>(0x200 + i));
            batch[i].length = 8;
        }
        Clock::time_point const start = Clock::now();
        Clock::time_point const end = start + std::chrono::seconds(seconds);
        Clock::time_point due = start + cycle;
        std::uint64_t lastBatch = 0; // the batch number this thread handed over last
        Clock::time_point lastHandOver{};
        while (due < end) {
            timespec ts{};
            auto const since = due.time_since_epoch();
            ts.tv_sec = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
            ts.tv_nsec = static_cast<long>((since - std::chrono::seconds(ts.tv_sec)).count());
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
            Clock::time_point const now = Clock::now();
            ++cycles;
            if (now - due > std::chrono::milliseconds(1)) {
                lateWakes.push_back({due, now});
                longestLateWake = std::max<std::chrono::nanoseconds>(longestLateWake, now - due);
            }
            // The last batch, once sent: did all of its frames leave before
            // this cycle?
            if (lastBatch > 0 && pacer.SentBatches() == lastBatch && !pacer.Busy()) {
                if (pacer.WrittenOfLastBatch() < frames) {
                    dropped.push_back({lastHandOver, now});
                }
                lastBatch = 0;
            }
            if (pacer.Busy()) {
                skips.push_back({due - cycle, now});
            } else if (pacer.Submit(batch.data(), frames, gap, std::chrono::nanoseconds(0), pacer.ClockNow() +
                                        (due + cycle - now)) == FramePacer::SubmitResult::Taken) {
                ++exchanges;
                lastBatch = pacer.SentBatches() + 1;
                lastHandOver = now;
            }
            due += cycle;
            // A cycle woken more than a cycle late does not run the missed ones.
            while (due + cycle < Clock::now()) {
                due += cycle;
            }
        }
    });
    cycleThread.join();
    pacer.WaitIdle(std::chrono::milliseconds(1000));
    probe.Stop();

    auto const coinciding = [&](std::vector<Interval> const& list) {
        return std::count_if(list.begin(), list.end(),
                             [&](Interval const& i) { return probe.Overlaps(i.from, i.to); });
    };
    double const secs = static_cast<double>(seconds);
    std::printf("load after: %s\n", LoadAverage().c_str());
    std::printf("cycle %lld ms, %ld s, %zu frames x %lld us (%.2f ms of the cycle); real-time: cycle %s, sender %s, "
                "probe %s (cpu %d)\n",
                static_cast<long long>(cycle.count()), seconds, frames, static_cast<long long>(gap.count()),
                static_cast<double>(frames) * static_cast<double>(gap.count()) / 1000.0, cycleRealTime ? "yes" : "no",
                pacer.RealTime() ? "yes" : "no", probe.RealTime() ? "yes" : "no", probeCpu);
    std::printf("rate: %llu cycles (%.2f/s), %llu exchanges handed over (%.2f/s), %llu frames written\n",
                static_cast<unsigned long long>(cycles), static_cast<double>(cycles) / secs,
                static_cast<unsigned long long>(exchanges), static_cast<double>(exchanges) / secs,
                static_cast<unsigned long long>(written.load()));
    std::printf("skips: %zu (%ld during a probe stall); batches with frames dropped at their deadline: %zu (%ld "
                "during a stall), %llu frames; late takes %llu, longest take delay %.3f ms; cycle wakes >1 ms late: "
                "%zu (%ld during a stall), longest %.3f ms\n",
                skips.size(), static_cast<long>(coinciding(skips)), dropped.size(),
                static_cast<long>(coinciding(dropped)), static_cast<unsigned long long>(pacer.DroppedFrames()),
                static_cast<unsigned long long>(pacer.LateTakes()),
                static_cast<double>(pacer.TakeLongestTakeDelay().count()) / 1.0e6, lateWakes.size(),
                static_cast<long>(coinciding(lateWakes)), static_cast<double>(longestLateWake.count()) / 1.0e6);
    std::printf("stalls (probe, gaps over %lld us): %llu, longest %.3f ms\n", static_cast<long long>(threshold.count()),
                static_cast<unsigned long long>(probe.Count()), static_cast<double>(probe.Longest().count()) / 1.0e6);
    return 0;
}
