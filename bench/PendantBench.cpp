// One pass of the operator pendant on the main loop: read what the pendant
// sent over a pseudo-terminal, take one packet out of it and write the
// answering position frame. The fake pendant sends one packet before each
// pass and reads the frame after it; only the pass is timed.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "display/FakePendant.h"
#include "display/Vuzidoz4EZ.h"

namespace {

using namespace Corvane;
using Test::FakePendant;

void PendantPass(benchmark::State& state)
{
    FakePendant pendant;
    if (!pendant.Ready()) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    Display::DisplayServices services;
    bool probed = false;
    services.sleep = [&](std::chrono::microseconds duration) {
        if (duration == Vuzidoz4EZ::PROBE_PAUSE && !probed) {
            probed = pendant.Send({0xFF, 0x00});
        }
    };
    services.takeMessage = [](std::string*) { return false; };
    services.takeFilename = [](std::string*) { return false; };
    Vuzidoz4EZ driver(services);
    driver.Connect(pendant.Path());
    if (!driver.m_Connected) {
        state.SkipWithError("pendant not connected");
        return;
    }
    DataTypes::RobotState robot;
    for (int i = 0; i < 9; ++i) {
        robot.jointSetPoints[i] = 12.5F * static_cast<float>(i);
    }
    robot.programFile = "SamplePickPlace.xml";
    robot.errorText = "no error";
    robot.supplyVoltage = 24000;
    bool const withState = state.range(0) != 0;

    FakePendant::Bytes const packet = FakePendant::Packet(0, 0, {200, 60, 128, 128, 128, 128, 128, 128, 128});
    // The rest of the packet whose start the probe took.
    pendant.Send(FakePendant::Bytes(packet.begin() + 2, packet.end()));
    std::size_t frames = 0;
    for (auto _ : state) {
        pendant.Send(packet);
        auto const start = std::chrono::steady_clock::now();
        if (withState) {
            driver.SetValues(robot);
        }
        // Takes the previous packet: the start of this one completes it.
        driver.update();
        auto const end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (pendant.NextFrame()) {
            ++frames;
        }
    }
    if (frames != static_cast<std::size_t>(state.iterations())) {
        state.SkipWithError("a pass wrote no frame");
    }
    state.SetLabel(withState ? "with SetValues" : "update only");
}

BENCHMARK(PendantPass)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
