// The CRI server's command interpreter and its idle cost.
//
// - BM_ParseMessage: one connection (started, on a socket pair whose other
//   end a thread reads and discards) carries out "CMD GSIG 5 true" through
//   ParseMessage on the benchmark thread: split, dispatch, the robot
//   master's signal, the log line and the queued CMDACK. The parser alone,
//   without the socket.
// - BM_GsigRoundTrip: a client on 127.0.0.1 sends the same request to the
//   connection manager and waits for its CMDACK before the next one
//   (Pipeline 1), or keeps 64 requests in flight (Pipeline 64).
// - BM_IdleClients: five connected clients that send nothing while the main
//   loop's publishing calls run every 25 ms; reports the process's CPU time
//   as a percentage of one core over the measured wall time.
//
// Standard output and error go to /dev/null while the benchmarks run (the
// log's console writer); the results go to the original standard output.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "cri/CriClient.h"
#include "cri/CriServer.h"
#include "cri/CriTestClient.h"
#include "foundation/Log.h"
#include "robotmaster/RobotMaster.h"

using namespace Corvane;

namespace {

constexpr char GSIG[] = "CRISTART 1 CMD GSIG 5 true CRIEND";

void BM_ParseMessage(benchmark::State& state)
{
    auto const robot = Bench::StillRobotMaster();
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    Cri::CriClient server(robot, {}, fds[0]);
    server.StartServer();
    std::thread drain([&] {
        char buffer[65536];
        while (::recv(fds[1], buffer, sizeof(buffer), 0) > 0) {}
    });
    std::string_view const message(GSIG);
    for (auto _ : state) {
        server.ParseMessage(message);
        // Keep the queue within its bound: let the writer catch up now and then.
        if (server.Queue().QueuedBytes() > (1U << 20)) {
            state.PauseTiming();
            while (server.Queue().QueuedBytes() > 0) {
                std::this_thread::yield();
            }
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    server.StopServer();
    ::close(fds[1]);
    drain.join();
}
BENCHMARK(BM_ParseMessage);

void BM_GsigRoundTrip(benchmark::State& state)
{
    int const pipeline = static_cast<int>(state.range(0));
    Cri::CriServer manager;
    manager.Init(Bench::StillRobotMaster(), {}, 0, false);
    manager.Start();
    while (!manager.IsListening()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto client = Test::CriTestClient::Connect(manager.Port());
    if (!client) {
        state.SkipWithError("connect");
        return;
    }
    std::string batch;
    for (int i = 0; i < pipeline; ++i) {
        batch += GSIG;
    }
    for (auto _ : state) {
        client->Send(batch);
        for (int i = 0; i < pipeline; ++i) {
            if (!client->NextStartingWith("CMDACK")) {
                state.SkipWithError("no reply");
                break;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * pipeline);
    client.reset();
    manager.Stop();
}
BENCHMARK(BM_GsigRoundTrip)->Arg(1)->Arg(64)->UseRealTime();

double ProcessCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void BM_IdleClients(benchmark::State& state)
{
    Cri::CriServer manager;
    manager.Init(Bench::StillRobotMaster(), {}, 0, false);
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
    DataTypes::RobotState robotState;
    double cpu = 0.0;
    double wall = 0.0;
    for (auto _ : state) {
        double const cpuStart = ProcessCpuSeconds();
        auto const wallStart = std::chrono::steady_clock::now();
        // One second of main-loop passes.
        for (int pass = 0; pass < 40; ++pass) {
            manager.CallSetCurrentPos(robotState);
            manager.CallPublishData();
            manager.CallSendServerMessage();
            manager.CallPublishLogMessage();
            if (auto active = manager.GetActiveServer()) {
                std::array<float, 9> jog{};
                active->GetJogValues(jog);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        cpu += ProcessCpuSeconds() - cpuStart;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    }
    state.counters["cpu_percent_of_core"] = wall > 0.0 ? 100.0 * cpu / wall : 0.0;
    clients.clear();
    manager.Stop();
}
BENCHMARK(BM_IdleClients)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) { return Corvane::Bench::RunQuietly(argc, argv, "CriBench"); }
