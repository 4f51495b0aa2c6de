#include <benchmark/benchmark.h>

#include <string>

#include "camera/CameraManager.h"
#include "cloud/MqttClient.h"
#include "cloud/TelemetryData.h"

// The cost of one telemetry sample on the cloud client's updater thread:
// formatting the twelve texts from a sample, and a whole pass (sample,
// format, compare, publish calls, two picture checks) of a client without
// a connection, where publishing stops at the connection check.

namespace {

using namespace Corvane;

Cloud::TelemetrySample Sample(int command)
{
    Cloud::TelemetrySample sample;
    sample.errorText = "Status: _MNE_LAG";
    sample.shortCode = "MNE";
    for (std::size_t i = 0; i < sample.moduleErrors.size(); ++i) {
        sample.moduleErrors[i] = i < 7 ? "MNE" : "";
        sample.boardTemperatures[i] = 25.5f + static_cast<float>(i);
    }
    sample.programFile = "Folder/SamplePickPlace.xml";
    sample.programs = {"Folder/SamplePickPlace.xml", "Sub.xml"};
    sample.currentCommand = command;
    sample.commandCount = 40;
    sample.counters = {123456, 42, 9876, 543, 210};
    return sample;
}

void BM_TelemetryFormat(benchmark::State& state)
{
    Cloud::TelemetrySample const sample = Sample(3);
    Cloud::TelemetryData last;
    for (auto _ : state) {
        Cloud::TelemetryData fresh;
        fresh.CollectData(sample);
        bool const changed = !(fresh == last);
        benchmark::DoNotOptimize(changed);
        last.swap(fresh);
    }
}
BENCHMARK(BM_TelemetryFormat);

void BM_TelemetryPass(benchmark::State& state)
{
    Camera::CameraManager cameras;
    Cloud::MqttClientServices services;
    services.deviceId = [] { return std::string("0123456789abcdef0123456789abcdef"); };
    services.cameras = &cameras;
    int command = 0;
    services.sample = [&command](Cloud::TelemetrySample& out) { out = Sample(command++ % 40); };
    Cloud::MqttClient client(nullptr, services);
    client.SetCameraEnvironment("Cam1");
    for (auto _ : state) {
        client.SendData();
    }
}
BENCHMARK(BM_TelemetryPass);

} // namespace

BENCHMARK_MAIN();
