// The 4 ms control cycle's exchange through the pacing sender, run for a
// given time beside stall probes, with the rate, the skips and the stalls
// side by side.
//
// A thread at SCHED_FIFO 1 (where the process may have it; the closing line
// says which threads got it) wakes on absolute deadlines every cycle and
// hands the pacer a batch of `frames` set-point frames `gap` apart, due
// before the next cycle (frames x gap at most half the cycle by default), as
// the module protocol and paced CANopen do; the frames go to a counting
// sink (the bus takes no time here). A cycle that finds the last batch not
// yet sent skips its exchange. The pacer drops frames that would leave after
// the next cycle and counts late takes with their delay.
//
// The cycle and the sender are pinned to one processor (`cpu`; below 0 they
// may use every processor of the process), and one stall probe (StallProbe:
// a FIFO thread at their level that only reads the clock, continuously, and
// yields after every reading so that they go first whenever they are ready)
// runs on each processor they may use. The sender records the processor it
// writes on (sched_getcpu), and each skip, late wake and drop is attributed
// to a stall seen by the probe of the processor the sender ran on at that
// moment. Skips that no such stall covers are listed with the nearest stall.
//
//   cycle_stall_probe [seconds=600] [frames=7] [gap_us=250] [cycle_ms=4] [threshold_us=200] [cpu=1]

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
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
    int senderCpu = -1; // where the sender wrote last, when the cycle saw it
};

// Processors this process may use.
std::vector<int> AllowedCpus()
{
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &set)) {
                cpus.push_back(cpu);
            }
        }
    }
    return cpus;
}

double Ms(std::chrono::nanoseconds d) { return static_cast<double>(d.count()) / 1.0e6; }

} // namespace

int main(int argc, char** argv)
{
    long const seconds = Argument(argc, argv, 1, 600);
    auto const frames = static_cast<std::size_t>(std::clamp<long>(Argument(argc, argv, 2, 7), 1, 48));
    auto const gap = std::chrono::microseconds(Argument(argc, argv, 3, 250));
    auto const cycle = std::chrono::milliseconds(Argument(argc, argv, 4, 4));
    auto const threshold = std::chrono::microseconds(Argument(argc, argv, 5, 200));
    int const pinnedCpu = static_cast<int>(Argument(argc, argv, 6, 1));

    std::printf("load before: %s\n", LoadAverage().c_str());
    std::fflush(stdout);
    // Pinned before any thread starts: the pacer's sender and the cycle
    // inherit the processor from this thread.
    if (pinnedCpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(pinnedCpu, &set);
        if (sched_setaffinity(0, sizeof(set), &set) != 0) {
            std::printf("cannot pin to cpu %d\n", pinnedCpu);
            return 1;
        }
    }
    // At the cycle's level before any thread starts, too: threads inherit
    // the policy, so none waits as a normal thread behind a probe.
    sched_param mainParam{};
    mainParam.sched_priority = FramePacer::REAL_TIME_PRIORITY;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &mainParam);
    std::vector<int> const cpus = AllowedCpus();
    std::vector<std::unique_ptr<StallProbe>> probes;
    std::array<StallProbe*, CPU_SETSIZE> probeOf{};
    for (int const cpu : cpus) {
        probes.push_back(std::make_unique<StallProbe>(threshold, cpu, true));
        probeOf[static_cast<std::size_t>(cpu)] = probes.back().get();
        probes.back()->Start();
    }

    std::recursive_mutex busLock;
    std::atomic<std::uint64_t> written{0};
    std::atomic<int> senderCpu{-1};
    std::array<std::atomic<std::uint64_t>, CPU_SETSIZE> writtenOn{};
    FramePacer pacer(
        busLock,
        [&](FramePacer::Frame const&) {
            int const cpu = sched_getcpu();
            senderCpu.store(cpu, std::memory_order_relaxed);
            if (cpu >= 0 && cpu < CPU_SETSIZE) {
                writtenOn[static_cast<std::size_t>(cpu)].fetch_add(1, std::memory_order_relaxed);
            }
            written.fetch_add(1, std::memory_order_relaxed);
        },
        nullptr, nullptr);
    pacer.Start();

    std::uint64_t cycles = 0;
    std::uint64_t exchanges = 0;
    std::vector<Interval> skips;
    std::vector<Interval> lateWakes;
    std::vector<Interval> dropped;
    std::chrono::nanoseconds longestLateWake{0};
    bool cycleRealTime = false;
    Clock::time_point start{};

    std::thread cycleThread([&] {
        sched_param param{};
        param.sched_priority = FramePacer::REAL_TIME_PRIORITY;
        cycleRealTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
        std::vector<FramePacer::Frame> batch(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            batch[i].id = CanId(static_cast<std::uint32_t>(0x200 + i));
            batch[i].length = 8;
        }
        skips.reserve(200000);
        lateWakes.reserve(200000);
        dropped.reserve(200000);
        start = Clock::now();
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
            int const cpuNow = senderCpu.load(std::memory_order_relaxed);
            ++cycles;
            if (now - due > std::chrono::milliseconds(1)) {
                lateWakes.push_back({due, now, cpuNow});
                longestLateWake = std::max<std::chrono::nanoseconds>(longestLateWake, now - due);
            }
            // The last batch, once sent: did all of its frames leave before
            // this cycle?
            if (lastBatch > 0 && pacer.SentBatches() == lastBatch && !pacer.Busy()) {
                if (pacer.WrittenOfLastBatch() < frames) {
                    dropped.push_back({lastHandOver, now, cpuNow});
                }
                lastBatch = 0;
            }
            if (pacer.Busy()) {
                skips.push_back({due - cycle, now, cpuNow});
            } else if (pacer.Submit(batch.data(), frames, gap, std::chrono::nanoseconds(0), pacer.ClockNow() +
                                        (due + cycle - now)) == FramePacer::SubmitResult::Taken) {
                ++exchanges;
                lastBatch = pacer.SentBatches() + 1;
                // From the cycle's due time: a stall that ended just
                // before a late hand-over made its batch late, too.
                lastHandOver = due;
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
    for (auto& probe : probes) {
        probe->Stop();
    }

    // Each interval against the probe of the processor the sender ran on,
    // and against any probe.
    auto const onSenderCpu = [&](Interval const& i) {
        StallProbe const* probe =
            i.senderCpu >= 0 && i.senderCpu < CPU_SETSIZE ? probeOf[static_cast<std::size_t>(i.senderCpu)] : nullptr;
        return probe != nullptr && probe->Overlaps(i.from, i.to);
    };
    auto const onAnyCpu = [&](Interval const& i) {
        return std::any_of(probes.begin(), probes.end(), [&](auto const& p) { return p->Overlaps(i.from, i.to); });
    };
    // Stricter: the stalls of the sender's processor within the interval
    // add up to the cycle's slack (what the sender may lose before its
    // batch runs into the next cycle).
    auto const slack = cycle - frames * gap;
    auto const explained = [&](Interval const& i) {
        StallProbe const* probe =
            i.senderCpu >= 0 && i.senderCpu < CPU_SETSIZE ? probeOf[static_cast<std::size_t>(i.senderCpu)] : nullptr;
        if (probe == nullptr) {
            return false;
        }
        std::chrono::nanoseconds stalled{0};
        for (auto const& stall : probe->Stalls()) {
            auto const from = std::max(stall.start, i.from);
            auto const to = std::min(stall.start + stall.length, i.to);
            if (to > from) {
                stalled += to - from;
            }
        }
        return stalled >= slack;
    };
    auto const count = [](std::vector<Interval> const& list, auto const& pred) {
        return static_cast<long>(std::count_if(list.begin(), list.end(), pred));
    };
    double const secs = static_cast<double>(seconds);
    std::printf("load after: %s\n", LoadAverage().c_str());
    std::printf("cycle %lld ms, %ld s, %zu frames x %lld us (%.2f ms of the cycle); real-time: cycle %s, sender %s\n",
                static_cast<long long>(cycle.count()), seconds, frames, static_cast<long long>(gap.count()),
                static_cast<double>(frames) * static_cast<double>(gap.count()) / 1000.0, cycleRealTime ? "yes" : "no",
                pacer.RealTime() ? "yes" : "no");
    std::printf("rate: %llu cycles (%.2f/s), %llu exchanges handed over (%.2f/s), %llu frames written\n",
                static_cast<unsigned long long>(cycles), static_cast<double>(cycles) / secs,
                static_cast<unsigned long long>(exchanges), static_cast<double>(exchanges) / secs,
                static_cast<unsigned long long>(written.load()));
    std::printf("sender wrote on:");
    for (int const cpu : cpus) {
        std::printf(" cpu %d: %llu frames;", cpu,
                    static_cast<unsigned long long>(writtenOn[static_cast<std::size_t>(cpu)].load()));
    }
    std::uint64_t elsewhere = written.load();
    for (int const cpu : cpus) {
        elsewhere -= writtenOn[static_cast<std::size_t>(cpu)].load();
    }
    std::printf(" elsewhere: %llu\n", static_cast<unsigned long long>(elsewhere));
    for (auto const& probe : probes) {
        std::printf("stalls (probe on cpu %d, real-time %s, gaps over %lld us): %llu, longest %.3f ms\n", probe->Cpu(),
                    probe->RealTime() ? "yes" : "no", static_cast<long long>(threshold.count()),
                    static_cast<unsigned long long>(probe->Count()), Ms(probe->Longest()));
    }
    std::printf("skips: %zu, %ld during a stall of the sender's cpu (%ld with at least the cycle's slack of %.3f ms "
                "stalled), %ld during a stall of any probed cpu\n",
                skips.size(), count(skips, onSenderCpu), count(skips, explained), Ms(slack), count(skips, onAnyCpu));
    std::printf("batches with frames dropped at their deadline: %zu (%ld during a stall of the sender's cpu), %llu "
                "frames; late takes %llu, longest take delay %.3f ms\n",
                dropped.size(), count(dropped, onSenderCpu), static_cast<unsigned long long>(pacer.DroppedFrames()),
                static_cast<unsigned long long>(pacer.LateTakes()), Ms(pacer.TakeLongestTakeDelay()));
    std::printf("cycle wakes >1 ms late: %zu (%ld during a stall of the sender's cpu), longest %.3f ms\n",
                lateWakes.size(), count(lateWakes, onSenderCpu), Ms(longestLateWake));
    // The skips no stall of the sender's processor covers, with the nearest
    // stall that probe saw (the first few).
    int listed = 0;
    for (Interval const& skip : skips) {
        if (onSenderCpu(skip) || listed >= 10) {
            continue;
        }
        ++listed;
        StallProbe const* probe = skip.senderCpu >= 0 && skip.senderCpu < CPU_SETSIZE
                                      ? probeOf[static_cast<std::size_t>(skip.senderCpu)]
                                      : nullptr;
        std::chrono::nanoseconds nearest = std::chrono::hours(1);
        if (probe != nullptr) {
            for (auto const& stall : probe->Stalls()) {
                auto const distance = stall.start > skip.to ? stall.start - skip.to
                                                            : skip.from - (stall.start + stall.length);
                nearest = std::min<std::chrono::nanoseconds>(nearest, std::chrono::abs(distance));
            }
        }
        std::printf("uncovered skip at %.3f s (%.3f ms long, sender on cpu %d): nearest stall %.3f ms away\n",
                    static_cast<double>((skip.from - start).count()) / 1.0e9, Ms(skip.to - skip.from), skip.senderCpu,
                    Ms(nearest));
    }
    return 0;
}
