// The CRI status publishing of one main-loop pass.
//
// - BM_StatusFanOut: five clients connected on 127.0.0.1 to a connection
//   manager, a thread reading and discarding what they receive; one
//   iteration is one pass of the main loop's publishing (the state handed
//   to every connection, then STATUS and the sub-cycle messages for each).
//   Reports the allocations per pass ("allocs/call").

#include "AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "cri/CriServer.h"
#include "cri/CriTestClient.h"
#include "foundation/Timer.h"
#include "robotmaster/RobotMaster.h"

using namespace Corvane;

namespace {

class StillTimer : public Timer {
public:
    explicit StillTimer(std::function<void()> callback) : Timer(std::move(callback)) {}
    void Start() override {}
    void Stop() override {}
};

void BM_StatusFanOut(benchmark::State& state)
{
    RobotMasterServices services;
    services.createTimer = [](std::function<void()> callback) {
        return std::make_shared<StillTimer>(std::move(callback));
    };
    Cri::CriServer manager;
    manager.Init(std::make_shared<RobotMaster>(true, services), {}, 0, false);
    manager.Start();
    while (!manager.IsListening()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<std::unique_ptr<Test::CriTestClient>> clients;
    for (int i = 0; i < 5; ++i) {
        clients.push_back(Test::CriTestClient::Connect(manager.Port()));
    }
    while (manager.GetInstances().size() < 5) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        std::vector<pollfd> fds;
        for (auto const& client : clients) {
            fds.push_back({client->Fd(), POLLIN, 0});
        }
        char buffer[65536];
        while (!stop.load()) {
            if (::poll(fds.data(), fds.size(), 50) <= 0) {
                continue;
            }
            for (auto const& fd : fds) {
                if (fd.revents & POLLIN) {
                    (void)::recv(fd.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
                }
            }
        }
    });
    DataTypes::RobotState robotState;
    robotState.errorText = "Joint 2: over temperature, waiting for the drive to cool down";
    // Warm: every sub-cycle once.
    for (int pass = 0; pass < 101; ++pass) {
        manager.CallSetCurrentPos(robotState);
        manager.CallPublishData();
    }
    long const before = BenchAllocations::Count();
    for (auto _ : state) {
        manager.CallSetCurrentPos(robotState);
        manager.CallPublishData();
    }
    BenchAllocations::Report(state, before);
    stop.store(true);
    drain.join();
    clients.clear();
    manager.Stop();
}
BENCHMARK(BM_StatusFanOut)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
