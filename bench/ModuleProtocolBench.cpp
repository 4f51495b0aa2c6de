// One exchange of the own module protocol (SetJoints) with six answering
// joint modules on the simulated bus, for several frame gaps: the time the
// control cycle spends in it. Without a gap the frames go out at once; with
// one the cycle hands them to the sender thread, which keeps GapMS after
// each frame. The cycle's time must not grow with the gap.
//
// Each iteration times SetJoints and GetJoints on the benchmark's thread
// (the cycle thread) and then, untimed, waits until the sender has sent the
// batch, so every exchange finds the sender idle as a cycle whose frames fit
// its cycle time does. Counters: gaps_ms = 6 x GapMS (the sender's time per
// batch); cycle_cpu_us = the cycle thread's CPU time per exchange.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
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

double ThreadCpuUs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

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
    double cpuUs = 0.0;
    for (auto _ : state) {
        angle += 0.01f;
        for (int i = 0; i < 6; ++i) {
            robot.jointSetPoints[i] = angle * static_cast<float>(i + 1);
        }
        auto const start = std::chrono::steady_clock::now();
        auto const cpuStart = ThreadCpuUs();
        protocol.SetJoints(robot);
        protocol.GetJoints(&robot);
        cpuUs += ThreadCpuUs() - cpuStart;
        benchmark::DoNotOptimize(robot.jointPositions);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        protocol.WaitFramesSent(std::chrono::seconds(1));
    }
    state.counters["gaps_ms"] = 6.0 * gapMs;
    state.counters["cycle_cpu_us"] =
        cpuUs / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

} // namespace

BENCHMARK(SetJointsSixAxes)
    ->ArgName("GapMSx10")
    ->Arg(0)
    ->Arg(1)
    ->Arg(5)
    ->Arg(10)
    ->Arg(30)
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
