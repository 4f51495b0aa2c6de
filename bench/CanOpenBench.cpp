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
//
// The log files of the program go to a fresh temporary directory.

#include "AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/RobotState.h"
#include "hardware/CANInterfaceSimulation.h"
#include "hardware/canopen/HardwareProtocolCANopen.h"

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

} // namespace

BENCHMARK_MAIN();
