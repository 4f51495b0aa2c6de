// The CAN receive path: what the reader thread does for every frame.
//
// - BM_ConsumeReceivedMessage: one frame through ConsumeReceivedMessage
//   (last-frame table, optional dump ring, receive hook) on the calling
//   thread. The hook decodes a big-endian position into the axis record of
//   its module, as a protocol's hook does. Argument: dump ring size (0 off).
// - BM_SocketCanAt8000FramesPerSecond: a full 1 Mbit/s bus (8000 frames/s)
//   sent into the real SocketCAN interface over a socket pair for 2 s; the
//   hook measures each frame's lag from the send to the hook. The counters
//   show the lag percentiles of the whole run and of its first and last
//   quarter: a reader that falls behind shows a growing median; single
//   preemptions of the reader on a loaded machine show in p99 and max only.
//
// The log files of the program go to a fresh temporary directory.

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <linux/can.h>

#include "hardware/AxisModule.h"
#include "hardware/CANInterfaceSimulation.h"
#include "hardware/CANInterfaceSocketCAN.h"

namespace {

std::filesystem::path MakeScratchDirectory()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-canbench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr || ::chdir(pattern.c_str()) != 0) {
        std::perror("CanReceiveBench: no scratch directory");
        std::exit(1);
    }
    return pattern;
}

// Static initialisation of this file runs before that of the library objects
// linked after it, so this happens before the logger rotates its files.
std::filesystem::path const s_Scratch = MakeScratchDirectory();

using namespace Corvane::Hardware;

constexpr int AXES = 6;

// A protocol's hook in small: answers of module N come from N + 1 and carry
// a big-endian 32-bit encoder count.
struct PositionHook {
    std::vector<std::shared_ptr<AxisModule>> axes;

    PositionHook()
    {
        for (int i = 0; i < AXES; ++i) {
            auto axis = std::make_shared<AxisModule>();
            axis->m_GearScale = 100.0;
            axes.push_back(axis);
        }
    }

    bool operator()(CanMessage const& m) const
    {
        int const module = (m.m_Id.Id() - 0x11) / 0x10;
        if (module < 0 || module >= AXES || m.m_Length < 5) {
            return false;
        }
        auto const& d = m.m_Data;
        auto const counts = static_cast<std::int32_t>(static_cast<std::uint32_t>(d[1]) << 24 |
                                                      static_cast<std::uint32_t>(d[2]) << 16 |
                                                      static_cast<std::uint32_t>(d[3]) << 8 | d[4]);
        AxisModule& axis = *axes[static_cast<std::size_t>(module)];
        axis.m_ActualPosition = (counts - axis.m_GearZero.load()) / axis.m_GearScale.load();
        return true;
    }
};

void BM_ConsumeReceivedMessage(benchmark::State& state)
{
    CANInterfaceSimulation bus;
    PositionHook hook;
    bus.m_ReceiveCallback = [&hook](CanMessage const& m) { return hook(m); };
    bus.SetCanDumpSize(static_cast<unsigned>(state.range(0)));
    bus.Connect();
    std::vector<CanMessage> frames;
    for (int i = 0; i < AXES; ++i) {
        std::uint8_t const bytes[8] = {0x01, 0x00, 0x01, static_cast<std::uint8_t>(i), 0x20, 0, 0, 0};
        frames.emplace_back(CanId(0x11 + 0x10 * i), 8, bytes, bus.Now());
    }
    std::size_t k = 0;
    for (auto _ : state) {
        bus.ConsumeReceivedMessage(frames[k]);
        k = k + 1 == frames.size() ? 0 : k + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConsumeReceivedMessage)->Arg(0)->Arg(50);

double Percentile(std::vector<double> sorted, double p)
{
    if (sorted.empty()) {
        return 0.0;
    }
    std::sort(sorted.begin(), sorted.end());
    auto const index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
    return sorted[index];
}


void BM_SocketCanAt8000FramesPerSecond(benchmark::State& state)
{
    constexpr int FRAMES_PER_MS = 8;
    constexpr int RUN_MS = 2000;
    constexpr int FRAMES = FRAMES_PER_MS * RUN_MS;
    for (auto _ : state) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) {
            state.SkipWithError("socketpair");
            return;
        }
        CANInterfaceSocketCAN can(2048, [fd = pair[0]] { return fd; });
        PositionHook hook;
        std::vector<double> lagUs(FRAMES, 0.0);
        std::atomic<int> received{0};
        can.m_ReceiveCallback = [&](CanMessage const& m) {
            hook(m);
            std::int64_t sent = 0;
            std::memcpy(&sent, m.m_Data.data() + 5, 3); // low 24 bits of the send time in us
            auto const now = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
            std::int64_t lag = (now - sent) & 0xFFFFFF;
            int const index = received.fetch_add(1);
            if (index < FRAMES) {
                lagUs[static_cast<std::size_t>(index)] = static_cast<double>(lag);
            }
            return true;
        };
        can.Connect();
        can_frame greeting{};
        ::recv(pair[1], &greeting, sizeof greeting, 0);

        auto const start = std::chrono::steady_clock::now();
        for (int ms = 0; ms < RUN_MS; ++ms) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
            for (int f = 0; f < FRAMES_PER_MS; ++f) {
                auto const now = std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count();
                can_frame frame{};
                frame.can_id = static_cast<canid_t>(0x11 + 0x10 * (f % AXES));
                frame.can_dlc = 8;
                frame.data[0] = 1;
                frame.data[4] = static_cast<std::uint8_t>(f);
                std::memcpy(frame.data + 5, &now, 3);
                ::send(pair[1], &frame, sizeof frame, 0);
            }
        }
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (received.load() < FRAMES && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        auto const elapsed = std::chrono::steady_clock::now() - start;
        can.Disconnect();
        ::close(pair[1]);
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());

        int const got = std::min(received.load(), FRAMES);
        lagUs.resize(static_cast<std::size_t>(got));
        std::size_t const quarter = lagUs.size() / 4;
        state.counters["frames"] = got;
        state.counters["lag_p50_us"] = Percentile(lagUs, 0.50);
        state.counters["lag_p99_us"] = Percentile(lagUs, 0.99);
        state.counters["lag_max_us"] = Percentile(lagUs, 1.0);
        std::vector<double> const first(lagUs.begin(), lagUs.begin() + static_cast<long>(quarter));
        std::vector<double> const last(lagUs.end() - static_cast<long>(quarter), lagUs.end());
        state.counters["lag_p50_first_quarter_us"] = Percentile(first, 0.50);
        state.counters["lag_p50_last_quarter_us"] = Percentile(last, 0.50);
        state.counters["lag_p99_first_quarter_us"] = Percentile(first, 0.99);
        state.counters["lag_p99_last_quarter_us"] = Percentile(last, 0.99);
    }
}
BENCHMARK(BM_SocketCanAt8000FramesPerSecond)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
