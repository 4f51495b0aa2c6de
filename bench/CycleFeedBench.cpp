// The control cycle (RobotMaster::tick) of the six-axis arm on fake
// hardware running a program that changes a variable in every cycle, with
// the CRI connection manager hooked to its events and variables: first with
// no client, then with five CRI clients on 127.0.0.1 (a thread reading and
// discarding what they receive) and an app reading the gRPC state stream.
// Both in one run, each cycle timed on its own, paced at 2 ms: the median,
// 99th percentile and longest cycle of each, the allocations per cycle and
// the ratio of the 99th percentiles (with clients / without).

#include "AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <grpcpp/grpcpp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "apps/AppManager.h"
#include "corvaneapp.grpc.pb.h"
#include "cri/CriServer.h"
#include "cri/CriTestClient.h"
#include "robotmaster/FakeHardwareProtocol.h"
#include "robotmaster/RobotMaster.h"
#include "support/RobotMasterProbe.h"
#include "support/TempDir.h"

using namespace Corvane;

namespace {

using Clock = std::chrono::steady_clock;

// Cycle times are in microseconds. They come from one call of Run, and allocationsPerTick is the
// mean over that call's ticks.
struct Figures {
    double p50 = 0;
    double p99 = 0;
    double max = 0;
    double allocationsPerTick = 0;
};

// A robot master on fake hardware whose events and variable changes go to
// a connection manager, running a program that adds to a variable in every
// cycle.
class Rig {
public:
    // The manager exists before the master because the event and variable callbacks given to the
    // master dereference m_Manager. The callbacks and the clock capture this, so a Rig has to stay
    // at its address.
    Rig()
    {
        Bench::ArmWorkingDirectory(m_Dir.path(), Bench::ARM6_ROBOT_FILE);
        Cri::CriServer::Settings settings;
        // An hour is far beyond the roughly 13 seconds of paced cycles, so neither limit can run
        // out on clients that are only read from here.
        settings.connection.firstMessageTimeout = std::chrono::hours(1);
        settings.connection.messageDeadline = std::chrono::hours(1);
        m_Manager = std::make_unique<Cri::CriServer>(settings);
        RobotMasterServices services = Bench::FakeArmServices();
        services.rootPath = m_Dir.path();
        services.clock = [this] { return m_Now; };
        services.ipoEvent = [this](Programs::IPO const&, IpoEvent event, int command, int program,
                                   std::string const& file, std::string const& text) {
            m_Manager->OnIpoResultsReceived(event, command, program, file, text);
        };
        m_Master = std::make_shared<RobotMaster>(true, services);
        m_Master->Init("Arm", "Arm6", "Arm6/Arm6.xml");
        m_Master->FinishInit();
        m_Master->SetVariableChangedCallback([this](std::shared_ptr<Programs::MemoryPosition const> variable) {
            m_Manager->OnVariableChanged(variable);
        });
        m_Manager->Init(m_Master, {}, 0, false);
        m_Manager->Start();
        while (!m_Manager->IsListening()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        Tick();
        Test::RobotMasterProbe(*m_Master).ProgramMemory().SetVariableSingle("n", 0.0, true);
        // With one loop pass per cycle, the count of 100000000 far exceeds the 6400 paced cycles
        // (twice 200 + 3000), so the program is still changing n when the last one is measured.
        std::ofstream(m_Dir / "Data/Programs/count.xml")
            << "<?xml version=\"1.0\"?>\n<Program>\n<Loop Nr=\"1\" Mode=\"Count\" Times=\"100000000\"/>"
               "<MathOperator Nr=\"2\" Function=\"add\" FirstOperand=\"n\" SecondOperand=\"1\"/><EndLoop/>\n"
               "</Program>\n";
        Test::RobotMasterProbe(*m_Master).MainIPO().LoadProgramSynchronous("count.xml", true);
        m_Master->Submit(Commands::StartProgram{});
    }

    ~Rig()
    {
        // The variable callback uses m_Manager, so it is detached before the manager is destroyed.
        // The explicit reset also ends the manager while m_Master still holds the robot master; by
        // member order alone m_Master would be released first.
        m_Master->SetVariableChangedCallback(nullptr);
        m_Manager.reset();
    }

    void Tick()
    {
        // The master's clock moves 4 ms per tick whatever the real pace: 3000 ticks paced at 2 ms
        // take about 6 s of wall time but 12 s on this clock.
        m_Now += std::chrono::milliseconds(4);
        m_Master->tick();
    }

    // Ticks paced at `period`, each timed.
    Figures Run(int ticks, std::chrono::microseconds period)
    {
        // Needs at least one tick, since the percentiles and the maximum index into the samples.
        // Reserving up front keeps the vector from growing between cycles.
        std::vector<double> micros;
        micros.reserve(static_cast<std::size_t>(ticks));
        long allocations = 0;
        Clock::time_point next = Clock::now();
        for (int i = 0; i < ticks; ++i) {
            // Deadlines are spaced from the start of the run, not from the end of the last tick.
            // After an overrun sleep_until returns at once and the following ticks run back to
            // back until the schedule is caught up.
            next += period;
            // The allocation counter is read outside the two clock readings, so reading it does
            // not add to the cycle time.
            long const before = BenchAllocations::Count();
            Clock::time_point const start = Clock::now();
            Tick();
            Clock::time_point const end = Clock::now();
            allocations += BenchAllocations::Count() - before;
            micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
            std::this_thread::sleep_until(next);
        }
        std::sort(micros.begin(), micros.end());
        // Picks a sample by rank from the sorted times: of 3000, q = 0.99 gives index 2970, which
        // leaves 29 samples above it. The min keeps q = 1 inside the vector.
        auto const at = [&](double q) {
            return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * static_cast<double>(micros.size())))];
        };
        return {at(0.50), at(0.99), micros.back(), static_cast<double>(allocations) / ticks};
    }

    // Declared first and so destroyed last: the directory outlasts the manager and the master that
    // work in it.
    Test::TempDir m_Dir;
    Clock::time_point m_Now{std::chrono::hours(1)};
    std::unique_ptr<Cri::CriServer> m_Manager;
    std::shared_ptr<RobotMaster> m_Master;
};

// Both measurements use the same rig and the same running program, so the second continues where
// the first stopped, with the clients and the app added.
void BM_TickWithClientsAgainstNone(benchmark::State& state)
{
    constexpr int TICKS = 3000;
    constexpr std::chrono::microseconds PERIOD{2000};
    for (auto _ : state) {
        Rig rig;
        rig.Run(200, PERIOD); // warm: paths, buffers
        Figures const none = rig.Run(TICKS, PERIOD);

        std::vector<std::unique_ptr<Test::CriTestClient>> clients;
        for (int i = 0; i < 5; ++i) {
            clients.push_back(Test::CriTestClient::Connect(rig.m_Manager->Port()));
        }
        // A client's connect can return before the manager has registered the connection, so wait
        // until all five count.
        while (rig.m_Manager->GetInstances().size() < 5) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::atomic<bool> stop{false};
        std::atomic<long> received{0};
        std::thread reader([&] {
            std::vector<pollfd> fds;
            for (auto const& client : clients) {
                fds.push_back({client->Fd(), POLLIN, 0});
            }
            std::vector<char> buffer(1 << 16);
            // The 50 ms poll timeout bounds how long the thread takes to notice stop when nothing
            // arrives.
            while (!stop.load()) {
                if (::poll(fds.data(), fds.size(), 50) <= 0) {
                    continue;
                }
                for (auto const& fd : fds) {
                    if (fd.revents & POLLIN) {
                        // Without blocking, and with at most 64 KiB per client and round, one
                        // connection cannot hold up the reading of the others.
                        ssize_t const n = ::recv(fd.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                        received += n > 0 ? n : 0;
                    }
                }
            }
        });
        // The app: the gRPC state stream, fed as the process feeds it.
        Apps::AppManager apps(rig.m_Dir / "Data/Apps");
        Apps::App::Functions noFunctions;
        auto const app =
            std::make_shared<Apps::App>("Bench", std::vector<std::filesystem::path>{}, noFunctions, rig.m_Dir.path());
        apps.InstallApp(app);
        app->Start();
        RobotMaster& master = *rig.m_Master;
        apps.StartGrpcServerOnAnyPort(
            "127.0.0.1", [&master](DataTypes::RobotState& s) { master.UpdateRobotState(s); },
            [&master] { return master.PublishedStateCount(); },
            [](std::string_view const&) { return Programs::MemoryPosition(); });
        // The port is known only once the server has started, so the channel is created after it.
        auto const stub = corvaneapp::CorvaneApp::NewStub(grpc::CreateChannel(
            "127.0.0.1:" + std::to_string(apps.GrpcPort()), grpc::InsecureChannelCredentials()));
        grpc::ClientContext context;
        corvaneapp::RobotStateRequest request;
        request.set_app_name("Bench");
        auto stream = stub->GetRobotStateStream(&context, request);
        std::atomic<long> streamed{0};
        std::thread appReader([&] {
            corvaneapp::RobotState message;
            while (stream->Read(&message)) {
                ++streamed;
            }
        });

        // A second warm-up, discarded like the first, keeps the cost of the newly attached
        // readers' first cycles out of the figures.
        rig.Run(200, PERIOD);
        Figures const attached = rig.Run(TICKS, PERIOD);

        // Cancelling makes the blocked Read return false, which ends appReader; Finish follows
        // once no read is pending. The socket reader is joined before clients is cleared because
        // it polls their descriptors.
        context.TryCancel();
        appReader.join();
        stream->Finish();
        stop.store(true);
        reader.join();
        clients.clear();

        // A fixed value to satisfy UseManualTime: the reported iteration time measures nothing,
        // and the results are in the counters.
        state.SetIterationTime(1.0);
        state.counters["none_p50_us"] = none.p50;
        state.counters["none_p99_us"] = none.p99;
        state.counters["none_max_us"] = none.max;
        state.counters["none_allocs/tick"] = none.allocationsPerTick;
        state.counters["clients_p50_us"] = attached.p50;
        state.counters["clients_p99_us"] = attached.p99;
        state.counters["clients_max_us"] = attached.max;
        state.counters["clients_allocs/tick"] = attached.allocationsPerTick;
        state.counters["ratio_p99"] = none.p99 > 0 ? attached.p99 / none.p99 : 0.0;
        // Messages and bytes received cover the second warm-up as well as the measured run; a zero
        // means that the feed delivered nothing.
        state.counters["streamed"] = static_cast<double>(streamed.load());
        state.counters["client_bytes"] = static_cast<double>(received.load());
    }
}
BENCHMARK(BM_TickWithClientsAgainstNone)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
