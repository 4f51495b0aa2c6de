// One exchange of the own module protocol (SetJoints) with six answering
// joint modules on the simulated bus, for several frame gaps. Each set-point
// frame is followed by a busy wait of GapMS, so the wall time of an exchange
// is about 6 x GapMS and the thread's CPU time is the same: the exchange
// spins the whole time. Both must fit into the control cycle (CycleTimeMS).
//
// Counters: gaps_ms = 6 x GapMS (the pause the frames are paced by);
// overhead_us = wall time minus the gaps, per exchange.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include <tinyxml2.h>

#include "foundation/RobotState.h"
#include "hardware/CANInterfaceSimulation.h"
#include "hardware/HardwareProtocolDEDEVAD2.h"
#include "hardware/support/FakeClock.h"
#include "hardware/support/ModuleBusEmulator.h"

using namespace Corvane;

namespace {

std::string SixJoints(double gapMs)
{
    std::string xml = "<Robot><BusConfiguration GapMS=\"" + std::to_string(gapMs) + "\"><Joints NrOfJoints=\"6\"/>";
    for (int n = 0; n < 6; ++n) {
        xml += "<Joint" + std::to_string(n) + " ID=\"" + std::to_string(16 * (n + 1)) +
            "\" GearScale=\"1000\" GearZero=\"0\" GearPlay=\"0.2\" GearPlayInc=\"0.01\" CurrentScale=\"1\" "
            "CurrentZero=\"0\"/>";
    }
    return xml + "</BusConfiguration><Referencing/></Robot>";
}

void SetJointsSixAxes(benchmark::State& state)
{
    double const gapMs = static_cast<double>(state.range(0)) / 10.0;
    Test::FakeClock clock;
    auto bus = std::make_shared<Hardware::CANInterfaceSimulation>(2048, clock.Function());
    Test::ModuleBusEmulator modules(*bus, clock);
    Hardware::HardwareServices services;
    services.sleep = [](std::chrono::milliseconds) {};
    Hardware::HardwareProtocolDEDEVAD2 protocol(bus, 2, services);
    tinyxml2::XMLDocument document;
    document.Parse(SixJoints(gapMs).c_str());
    protocol.ReadConfig(document);
    for (int n = 0; n < 6; ++n) {
        modules.AddAxis(16 * (n + 1));
    }
    protocol.Connect();
    protocol.EnableMotors(true);

    DataTypes::RobotState robot;
    robot.override = 100.0f;
    float angle = 0.0f;
    auto const start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        angle += 0.01f;
        for (int i = 0; i < 6; ++i) {
            robot.jointSetPoints[i] = angle * static_cast<float>(i + 1);
        }
        protocol.SetJoints(robot);
        protocol.GetJoints(&robot);
        benchmark::DoNotOptimize(robot.jointPositions);
    }
    double const wallUs = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["gaps_ms"] = 6.0 * gapMs;
    state.counters["overhead_us"] = wallUs - 6.0 * gapMs * 1000.0;
}

} // namespace

BENCHMARK(SetJointsSixAxes)
    ->ArgName("GapMSx10")
    ->Arg(0)
    ->Arg(1)
    ->Arg(5)
    ->Arg(10)
    ->Arg(30)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
