// The CANopen protocol's share of the control cycle.
//
// - BM_SetJointsSixDrivesPdo: one SetJoints for six interpolated-position
//   drives with PDOs (the TPDO freshness checks, the readiness pass, six
//   RPDO1 frames, the I/O and request counters), on a simulated bus with a
//   clock that stands still, so every drive stays alive. Reports the
//   allocations per call (the cycle must make none).
// - BM_SdoObjectLookup: one SDO download whose size comes from the object
//   list, for an object near the start and one near the end of the list
//   (the lookup is a linear scan).
// - BM_CycleBesideSequenceSixDrives: the cycle thread's cost of one control
//   cycle (SetJoints, GetJoints, SendSync, GetError, GetErrorCodes) for six
//   emulated drives that answer 2 ms after a request, while a command thread
//   runs sequences against them without pause: error reset and enable
//   (arg 0), disable and enable (1), set-to-zero of every axis and the reset
//   (2), referencing of every axis and the reset (3). Real time; the cycles
//   come every millisecond, and the p50, p99 and max of the cycle calls are
//   reported (in microseconds), with the sequences that ended.
// - BM_PacedExchangeSixDrives: the cycle thread's time for one exchange
//   (SendSync, SetJoints) of six interpolated-position drives with gaps on
//   the bus (GapMS 1, SyncGapMS 1), with PDOs (arg 1) or by SDO (arg 0).
//   The frames go to the pacing sender, whose pauses (real time) are waited
//   out between iterations, outside the measured time. Reports the frames
//   of one exchange (SYNC included) and the allocations per exchange (the
//   cycle's and the pacer's).
//
// The log files of the program go to a fresh temporary directory.

#include "AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/RobotState.h"
#include "hardware/CANInterfaceSimulation.h"
#include "hardware/canopen/HardwareProtocolCANopen.h"
#include "hardware/canopen/support/Cia402DriveEmulator.h"

namespace {

std::filesystem::path MakeScratchDirectory()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-canopenbench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr || ::chdir(pattern.c_str()) != 0) {
        std::perror("CanOpenBench: no scratch directory");
        std::exit(1);
    }
    return pattern;
}

// Static initialisation of this file runs before that of the library objects
// linked after it, so this happens before the logger rotates its files.
std::filesystem::path const s_Scratch = MakeScratchDirectory();

using namespace Corvane;
using namespace Corvane::Hardware;

struct Rig {
    Rig()
        : bus(std::make_shared<CANInterfaceSimulation>(2048, [this] { return now; })),
          protocol(bus, AxisModuleCanOpen::IPO, HardwareServices{})
    {
        bus->Connect();
        for (int node = 1; node <= 6; ++node) {
            auto axis = std::make_shared<AxisModuleCanOpen>(CanId(node));
            axis->m_GearScale = 1000.0;
            axis->m_Profile = AxisModuleCanOpen::IPO;
            axis->m_StatusWord = 0x1237; // operation enabled, interpolation active
            axis->m_ControlWord = 0x1F;
            axis->SetStatusText("operation_enabled");
            axis->m_Referenced = true;
            axis->m_PDOsInitialized = true;
            protocol.m_RobotAxes.push_back(axis);
        }
        protocol.UpdateIdMap();
        protocol.m_LastHeartbeatTime = now.time_since_epoch().count();
        for (int node = 1; node <= 6; ++node) {
            std::uint8_t const tpdo1[8] = {0x37, 0x12, 0, 0, 0, 0, 0, 7};
            bus->Deliver(CanMessage(CanId(0x180 + node), 8, tpdo1, now));
        }
    }

    CanMessage::TimePoint now{std::chrono::hours(1)};
    std::shared_ptr<CANInterfaceSimulation> bus;
    HardwareProtocolCANopen protocol;
};

void BM_SetJointsSixDrivesPdo(benchmark::State& state)
{
    Rig rig;
    DataTypes::RobotState robot;
    long const before = BenchAllocations::Count();
    float step = 0.0f;
    for (auto _ : state) {
        for (int j = 0; j < 6; ++j) {
            robot.jointSetPoints[j] = step;
        }
        step += 0.001f;
        rig.protocol.SetJoints(robot);
    }
    BenchAllocations::Report(state, before);
    bool const alive = rig.protocol.m_RobotAxes[0]->m_ErrorCode.load() == 0;
    state.counters["drives_alive"] = alive ? 1 : 0;
}
BENCHMARK(BM_SetJointsSixDrivesPdo);

void BM_SdoObjectLookup(benchmark::State& state)
{
    Rig rig;
    bool const last = state.range(0) != 0;
    // 0x1001:0 is the first row of the list, 0x3212:1 the last.
    int const index = last ? 0x3212 : 0x1001;
    int const sub = last ? 1 : 0;
    for (auto _ : state) {
        rig.protocol.m_SDO.SendSDO(CanId(1), index, sub, 1u);
    }
    state.SetLabel(last ? "last row" : "first row");
}
BENCHMARK(BM_SdoObjectLookup)->Arg(0)->Arg(1);

void BM_PacedExchangeSixDrives(benchmark::State& state)
{
    Rig rig;
    bool const usePdos = state.range(0) != 0;
    rig.protocol.m_UsePDOs = usePdos;
    rig.protocol.m_GapMS = 1.0f;
    rig.protocol.m_SyncGapMS = 1.0f;
    if (!usePdos) {
        // Without PDOs a drive lives by its SDO answers.
        for (int node = 1; node <= 6; ++node) {
            std::uint8_t const status[8] = {0x4B, 0x41, 0x60, 0, 0x37, 0x12, 0, 0};
            rig.bus->Deliver(CanMessage(CanId(0x580 + node), 8, status, rig.now));
        }
    }
    DataTypes::RobotState robot;
    // One exchange with a listener counts its frames (a listener makes the
    // simulated bus allocate, so none listens while measuring).
    std::atomic<int> frames{0};
    auto const peer = rig.bus->AttachPeer([&frames](CanMessage const&) { frames.fetch_add(1); });
    rig.protocol.SendSync();
    rig.protocol.SetJoints(robot);
    rig.protocol.WaitFramesSent(std::chrono::seconds(1));
    rig.bus->DetachPeer(peer);
    state.counters["frames"] = frames.load();
    float step = 0.0f;
    long const before = BenchAllocations::Count();
    for (auto _ : state) {
        for (int j = 0; j < 6; ++j) {
            robot.jointSetPoints[j] = step;
        }
        step += 0.001f;
        auto const start = std::chrono::steady_clock::now();
        rig.protocol.SendSync();
        rig.protocol.SetJoints(robot);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        rig.protocol.WaitFramesSent(std::chrono::seconds(1));
    }
    BenchAllocations::Report(state, before);
    state.counters["drives_alive"] = rig.protocol.m_RobotAxes[0]->m_ErrorCode.load() == 0 ? 1 : 0;
    state.SetLabel(usePdos ? "PDO" : "SDO");
}
BENCHMARK(BM_PacedExchangeSixDrives)->Arg(1)->Arg(0)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);

// Six slow drives on a bus with the real clock; a pump thread delivers what
// they send once it is due.
struct SlowDriveRig {
    SlowDriveRig() : bus(std::make_shared<CANInterfaceSimulation>())
    {
        HardwareServices services;
        services.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
        protocol = std::make_unique<HardwareProtocolCANopen>(bus, AxisModuleCanOpen::IPO, services);
        protocol->m_CycleTimeMS = 1;
        for (int node = 1; node <= 6; ++node) {
            drives.push_back(std::make_unique<Test::Cia402DriveEmulator>(
                *bus, static_cast<std::uint8_t>(node), [] { return std::chrono::steady_clock::now(); }));
            drives.back()->SetAnswerDelay(std::chrono::milliseconds(2));
            auto axis = std::make_shared<AxisModuleCanOpen>(CanId(node));
            axis->m_GearScale = 1000.0;
            protocol->m_RobotAxes.push_back(axis);
        }
        protocol->UpdateIdMap();
        pump = std::thread([this] {
            while (!stop.load()) {
                for (auto& drive : drives) {
                    drive->Poll();
                    drive->Flush();
                }
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
        protocol->Connect();
    }
    ~SlowDriveRig()
    {
        stop = true;
        pump.join();
        protocol.reset();
        drives.clear();
    }

    std::shared_ptr<CANInterfaceSimulation> bus;
    std::unique_ptr<HardwareProtocolCANopen> protocol;
    std::vector<std::unique_ptr<Test::Cia402DriveEmulator>> drives;
    std::atomic<bool> stop{false};
    std::thread pump;
};

void BM_CycleBesideSequenceSixDrives(benchmark::State& state)
{
    SlowDriveRig rig;
    rig.protocol->EnableMotors(true);
    std::atomic<bool> stop{false};
    std::atomic<int> sequences{0};
    int const sequence = static_cast<int>(state.range(0));
    for (auto const& axis : rig.protocol->m_RobotAxes) {
        axis->m_HomingMethod = 35;
    }
    std::thread commands([&] {
        while (!stop.load()) {
            switch (sequence) {
            case 0: // error reset, enable
                rig.protocol->ResetError();
                rig.protocol->EnableMotors(true);
                break;
            case 1: // disable (confirmed by the drives), enable
                rig.protocol->EnableMotors(false);
                rig.protocol->EnableMotors(true);
                break;
            case 2: // set to zero, then the reset that enables again
                for (auto const& axis : rig.protocol->m_RobotAxes) {
                    rig.protocol->SetToZeroPos(axis);
                }
                rig.protocol->ResetError();
                break;
            default: // referencing (homing) of every axis, then the reset
                for (auto const& axis : rig.protocol->m_RobotAxes) {
                    rig.protocol->ReferenceSingleJoint(axis);
                }
                rig.protocol->ResetError();
                break;
            }
            sequences.fetch_add(1);
        }
    });
    DataTypes::RobotState robot;
    std::string text;
    std::string code;
    HardwareProtocol::ErrorCodes codes{};
    std::vector<double> micros;
    micros.reserve(100000);
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        rig.protocol->SetJoints(robot);
        rig.protocol->GetJoints(&robot);
        rig.protocol->SendSync();
        rig.protocol->GetError(text, code);
        rig.protocol->GetErrorCodes(codes);
        auto const took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
        state.SetIterationTime(took.count());
        micros.push_back(took.count() * 1e6);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    commands.join();
    std::sort(micros.begin(), micros.end());
    auto percentile = [&](double p) {
        return micros.empty() ? 0.0 : micros[static_cast<std::size_t>(p * static_cast<double>(micros.size() - 1))];
    };
    state.counters["p50_us"] = percentile(0.50);
    state.counters["p99_us"] = percentile(0.99);
    state.counters["max_us"] = micros.empty() ? 0.0 : micros.back();
    state.counters["sequences"] = sequences.load();
    static char const* const NAMES[] = {"reset+enable", "disable+enable", "set-to-zero", "referencing"};
    state.SetLabel(NAMES[std::clamp(sequence, 0, 3)]);
}
BENCHMARK(BM_CycleBesideSequenceSixDrives)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->UseManualTime()
    ->Iterations(5000)
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
