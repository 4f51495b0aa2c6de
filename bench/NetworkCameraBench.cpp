// The network cameras.
// - BM_VisionSensorTriggerToResult: a vision sensor camera connected over
//   loopback to a scripted sensor that answers every trigger at once; each
//   iteration triggers and waits until the answer's result is in (the
//   model number changes each time). Counters: p50, p99 and max of the
//   trigger-to-result time in microseconds (target: p99 under 5 ms).
// - BM_ParseDetailedO2D500Result: one detailed O2D500 result message handed
//   to the receiver and parsed (target: under 50 us).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "camera/CameraIFMO2D.h"
#include "camera/FakePeer.h"
#include "camera/IFMO2DReceiver.h"

using namespace Corvane;

namespace {

// Nearest-rank percentile. Takes a copy, so sorting leaves the caller's order alone, and returns 0
// for no values. With 2000 values, p = 0.99 gives 0.99 * 1999 + 0.5 = 1979.51, so index 1979.
double Percentile(std::vector<double> sorted, double p)
{
    if (sorted.empty()) {
        return 0;
    }
    std::sort(sorted.begin(), sorted.end());
    std::size_t const index = std::min(sorted.size() - 1, static_cast<std::size_t>(p * (sorted.size() - 1) + 0.5));
    return sorted[index];
}

// Answers each trigger with a pass of the next model number.
class ScriptedSensor {
public:
    ScriptedSensor() : m_Thread([this] { Serve(); }) {}
    ~ScriptedSensor()
    {
        m_Running.store(false);
        m_Thread.join();
    }
    int Port() const { return m_Peer.Port(); }

private:
    void Serve()
    {
        if (!m_Peer.Accept()) {
            return;
        }
        // Waits up to 500 ms for the version request and then sends the answer whether or not it
        // came.
        m_Peer.ReadUntil("1003D?\r\n", std::chrono::milliseconds(500));
        m_Peer.Send("1003IFM ELECTRONIC\tO2D222\tV1\r\n");
        int model = 0;
        while (m_Running.load()) {
            // The short timeout lets the loop look at m_Running again when no trigger arrives, so
            // the destructor's join is not held up.
            std::string const request = m_Peer.ReadUntil("1000t\r\n", std::chrono::milliseconds(100));
            if (request.find("1000t\r\n") != std::string::npos) {
                // Counts 1 to 900 and then starts at 1 again. The benchmark computes its expected
                // number with the same formula, so both must advance once per trigger.
                model = model % 900 + 1;
                m_Peer.Send("0000startPASS#1#1#" + std::to_string(model) + "#320#240#10#90\r\n");
            }
        }
    }

    Test::FakePeer m_Peer;
    std::atomic<bool> m_Running{true};
    // Declared last: the thread starts in the constructor and uses m_Peer and m_Running, which
    // must already be initialised.
    std::thread m_Thread;
};

// The sensor is declared before the camera and so outlives it. Triggers start once the camera has
// recognised the sensor's model, or after 5 s regardless.
void BM_VisionSensorTriggerToResult(benchmark::State& state)
{
    ScriptedSensor sensor;
    Camera::CameraIFMO2D camera("Bench");
    camera.SetAddress("127.0.0.1", sensor.Port());
    camera.SetGeometry(0, 1, 1, {0, 0, 0}, {0, 0, -1}, {1, 0, 0}, 100);
    camera.SetActive(true);
    camera.Start();
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (camera.GetModel() == Camera::CameraIFMO2D::CameraModel::Unrecognised &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<double> times;
    int expected = 0;
    for (auto _ : state) {
        expected = expected % 900 + 1;
        auto const start = std::chrono::steady_clock::now();
        camera.TriggerImageRecognition();
        DataTypes::Vector3 position;
        DataTypes::Vector3 orientation;
        // -1 lies outside 1 to 900, so it cannot pass for an expected result.
        int model = -1;
        // Polls without sleeping, since a sleep would add its own delay to the measured time. The
        // number must match as well, because the result of the previous trigger may still be
        // there.
        while ((!camera.GetTargetPos(position, orientation, model) || model != expected) &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) {
        }
        // Recorded before the check, so a trigger that timed out appears in max_us with about 1 s.
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (model != expected) {
            state.SkipWithError("no result within 1 s");
            break;
        }
    }
    camera.Stop();
    state.counters["p50_us"] = Percentile(times, 0.50);
    state.counters["p99_us"] = Percentile(times, 0.99);
    state.counters["max_us"] = times.empty() ? 0 : *std::max_element(times.begin(), times.end());
}
// With 2000 iterations about 20 values lie above the p99, and the model number wraps twice.
BENCHMARK(BM_VisionSensorTriggerToResult)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// Adds up what the receiver reports, so that the parsed values are really used, and reports the
// O2D500 as the current model to match the benchmark's message.
class NullSink : public Camera::IFMO2DSink {
public:
    void ResultPass(int x, int y, double angle, int model) override { sum += x + y + angle + model; }
    void ResultPass(DataTypes::Vector3 const& p, double angle, int model) override { sum += p.x + angle + model; }
    void ResultFail() override {}
    void ResultError() override {}
    void ProtocolVersion(Camera::IFMO2DModel) override {}
    void Model(Camera::IFMO2DModel) override {}
    Camera::IFMO2DModel CurrentModel() const override { return Camera::IFMO2DModel::O2D500; }
    bool ImageOutput() const override { return false; }
    void Image(std::shared_ptr<Imaging::Image const>) override {}
    std::string const& SinkName() const override { return name; }
    double sum = 0;
    std::string name = "bench";
};

void BM_ParseDetailedO2D500Result(benchmark::State& state)
{
    NullSink sink;
    Camera::IFMO2DReceiver receiver(sink);
    // One complete message including its line end; every iteration hands over the whole of it
    // before parsing.
    std::string const message = "0000start#1#12#1024#768#0.9500#-123.4567#1024#768#0.9512#stop\r\n";
    for (auto _ : state) {
        receiver.ConsumePartialMessage(message.data(), static_cast<int>(message.size()));
        receiver.ParsePartialMessage();
    }
    // Keeps the compiler from dropping the sums as unused.
    benchmark::DoNotOptimize(sink.sum);
}
BENCHMARK(BM_ParseDetailedO2D500Result)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
