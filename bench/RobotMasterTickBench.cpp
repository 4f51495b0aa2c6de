// One control cycle (RobotMaster::tick) of the six-axis arm on fake
// hardware: idle, running a blended linear program, joint jog and Cartesian
// jog, and the program with the servers it feeds (an app reading the state
// stream and writing a variable every cycle; the same with five CRI clients
// and a main loop publishing to them), with the median, 99th percentile and
// maximum of a cycle, the allocations per cycle (of the cycle's thread,
// and of every thread while it ran) and the bytes the published state
// wrote per cycle, the cycle thread's own CPU time and the share of cycles
// another thread preempted (these cycles run at the control cycle's
// real-time scheduling, as in the controller); the served cycle with five
// CRI clients against none connected, and the cycle with the position log
// running against without it, each pair alternating in one set-up;
// and the latency from publishing a state to the wake-up of a
// thread in WaitForNewRobotState; the cycle while hardware commands (enable,
// reset, referencing, homing) run on CANopen drives that answer after 2 ms
// (emulated drives behind a bus thread, so that the cycle pays for its
// writes, not for the drives).

#include "AllocationCounter.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include "BenchSupport.h"
#include "apps/AppManager.h"
#include "cri/CriServer.h"
#include "cri/CriTestClient.h"
#include "corvaneapp.grpc.pb.h"
#include "foundation/CycleThread.h"
#include "hardware/CANInterfaceSimulation.h"
#include "hardware/canopen/HardwareProtocolCANopen.h"
#include "hardware/canopen/support/Cia402DriveEmulator.h"
#include "hardware/support/FakeClock.h"
#include "robotmaster/FakeHardwareProtocol.h"
#include "robotmaster/RobotMaster.h"
#include "shell/CriStartup.h"
#include "support/RobotMasterProbe.h"
#include "support/TempDir.h"

namespace {

using namespace Corvane;
using Bench::CycleScheduling;
using Clock = std::chrono::steady_clock;

char const* const ROBOT_FILE = Bench::ARM6_ROBOT_FILE;

// A started robot master on fake hardware in a temporary working directory.
class Rig {
public:
    // `services`: what a benchmark changes of the fake arm's services.
    explicit Rig(std::function<void(RobotMasterServices&)> const& adapt = {})
    {
        Bench::ArmWorkingDirectory(m_Dir.path(), ROBOT_FILE);
        RobotMasterServices services = Bench::FakeArmServices();
        services.rootPath = m_Dir.path();
        services.clock = [this] { return m_Now; };
        if (adapt) {
            adapt(services);
        }
        m_Master = std::make_unique<RobotMaster>(true, services);
        m_Master->Init("Arm", "Arm6", "Arm6/Arm6.xml");
        m_Master->FinishInit();
        double const home[9] = {10, 20, 90, 0, 40, 0, 0, 0, 0};
        m_Master->SetHomePos(home);
        Tick();
    }

    void Tick()
    {
        m_Now += std::chrono::milliseconds(4);
        m_Master->tick();
    }

    // A program of blended lines around the home pose, repeated.
    void StartBlendedProgram()
    {
        DataTypes::RobotState state;
        m_Master->UpdateRobotState(state);
        DataTypes::Vector3 const p = state.tcp.GetTranslation();
        std::string body;
        float const offsets[][3] = {{-60, 0, 0}, {-60, 50, -40}, {0, 50, -40}, {0, 0, 0}};
        int nr = 1;
        for (auto const& o : offsets) {
            char line[512];
            std::snprintf(line, sizeof(line),
                          "<Linear Nr=\"%d\" UserFrame=\"#base\" Source=\"numerical\" x=\"%.3f\" y=\"%.3f\" "
                          "z=\"%.3f\" a=\"%.3f\" b=\"%.3f\" c=\"%.3f\" e1=\"0\" e2=\"0\" e3=\"0\" vel=\"150\" "
                          "acc=\"100\" smooth=\"15\" AbortCondition=\"false\"/>\n",
                          nr++, static_cast<double>(p.x + o[0]), static_cast<double>(p.y + o[1]),
                          static_cast<double>(p.z + o[2]), static_cast<double>(state.A), static_cast<double>(state.B),
                          static_cast<double>(state.C));
            body += line;
        }
        std::ofstream(m_Dir / "Data/Programs/blend.xml") << "<?xml version=\"1.0\"?>\n<Program>\n"
                                                         << body << "</Program>\n";
        m_Master->Submit(Commands::SetReplayMode{Programs::IPO::REPEAT});
        Test::RobotMasterProbe(*m_Master).Programs().LoadProgramAndStart("blend.xml");
    }

    Test::TempDir m_Dir;
    Clock::time_point m_Now{std::chrono::hours(1)};
    std::unique_ptr<RobotMaster> m_Master;
};

void ReportPercentiles(benchmark::State& state, std::vector<double>& micros)
{
    std::sort(micros.begin(), micros.end());
    auto const at = [&](double q) {
        return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * static_cast<double>(micros.size())))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = micros.back();
}

// The CPU time the calling thread has used so far, in microseconds.
double ThreadCpuMicros()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// The calling thread's involuntary context switches so far (another thread
// took its processor).
long ThreadInvoluntarySwitches()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
}

// What the cycle's thread itself spent of each cycle: its CPU time, and
// whether another thread took its processor meanwhile (an involuntary
// context switch). Read around the timed cycle, not inside it. A p99_us well
// above p99_cpu_us is time the cycle waited for its processor.
class ThreadUse {
public:
    ThreadUse() { m_CpuMicros.reserve(100000); }

    // The CPU clock is read last on the way in and first on the way out.
    void Begin()
    {
        m_Begin.involuntarySwitches = ThreadInvoluntarySwitches();
        m_Begin.cpuMicros = ThreadCpuMicros();
    }
    void End()
    {
        double const cpuMicros = ThreadCpuMicros();
        m_CpuMicros.push_back(cpuMicros - m_Begin.cpuMicros);
        m_Preempted += ThreadInvoluntarySwitches() != m_Begin.involuntarySwitches ? 1 : 0;
    }
    // "p99_cpu_us", "preempted_pct" and "fifo" (whether the cycles ran at
    // the control cycle's scheduling).
    void Report(benchmark::State& state, bool fifo)
    {
        std::sort(m_CpuMicros.begin(), m_CpuMicros.end());
        std::size_t const n = m_CpuMicros.size();
        state.counters["p99_cpu_us"] = n > 0 ? m_CpuMicros[std::min(n - 1, n * 99 / 100)] : 0.0;
        state.counters["preempted_pct"] =
            n > 0 ? 100.0 * static_cast<double>(m_Preempted) / static_cast<double>(n) : 0.0;
        state.counters["fifo"] = fifo ? 1.0 : 0.0;
    }

private:
    struct Sample {
        double cpuMicros = 0.0;
        long involuntarySwitches = 0;
    };
    Sample m_Begin;
    std::vector<double> m_CpuMicros;
    long m_Preempted = 0;
};

enum class Mode { Idle, Program, JointJog, CartJog };

// Each iteration is one cycle, timed on its own; between cycles the planner
// thread gets the rest of a (shortened) cycle period, as on the board.
void RunTicks(benchmark::State& state, Mode mode)
{
    Rig rig;
    RobotMaster& master = *rig.m_Master;
    std::array<float, 9> jog{};
    if (mode == Mode::Program) {
        rig.StartBlendedProgram();
    } else if (mode == Mode::JointJog) {
        jog = {20, -20, 20, 0, 0, 0, 0, 0, 0};
    } else if (mode == Mode::CartJog) {
        master.Submit(Commands::SetMotionMode{RobotMaster::ROBOT_CART_BASE});
        jog = {10, 10, 0, 0, 0, 0, 0, 0, 0};
    }
    CycleScheduling const scheduling;
    for (int i = 0; i < 200; ++i) { // warm up: paths planned, buffers grown
        if (mode == Mode::JointJog || mode == Mode::CartJog) {
            float const sign = i % 100 < 50 ? 1.0F : -1.0F;
            std::array<float, 9> values{};
            for (std::size_t j = 0; j < 9; ++j) {
                values[j] = sign * jog[j];
            }
            master.Submit(Commands::SetJogValues{values});
        }
        rig.Tick();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    std::vector<double> micros;
    micros.reserve(100000);
    long allocations = 0;
    long tickAllocations = 0;
    long cycles = 0;
    int i = 0;
    ThreadUse use;
    std::uint64_t const publishedBefore = Test::RobotMasterProbe(master).PublishedState().PublishedBytes();
    for (auto _ : state) {
        if (mode == Mode::JointJog || mode == Mode::CartJog) {
            // Back and forth, inside the workspace.
            float const sign = ++i % 100 < 50 ? 1.0F : -1.0F;
            std::array<float, 9> values{};
            for (std::size_t j = 0; j < 9; ++j) {
                values[j] = sign * jog[j];
            }
            master.Submit(Commands::SetJogValues{values});
        }
        long const before = BenchAllocations::Count();
        long const own = BenchAllocations::ThreadCount();
        use.Begin();
        Clock::time_point const start = Clock::now();
        rig.Tick();
        Clock::time_point const end = Clock::now();
        use.End();
        tickAllocations += BenchAllocations::ThreadCount() - own;
        allocations += BenchAllocations::Count() - before;
        ++cycles;
        double const us = std::chrono::duration<double, std::micro>(end - start).count();
        micros.push_back(us);
        state.SetIterationTime(us * 1e-6);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ReportPercentiles(state, micros);
    use.Report(state, scheduling.Granted());
    state.counters["allocs/tick"] = static_cast<double>(allocations) / static_cast<double>(cycles);
    state.counters["tick_allocs/tick"] = static_cast<double>(tickAllocations) / static_cast<double>(cycles);
    // What publishing the state wrote per cycle (the texts only when they changed).
    state.counters["published_bytes/tick"] =
        static_cast<double>(Test::RobotMasterProbe(master).PublishedState().PublishedBytes() - publishedBefore) /
        static_cast<double>(cycles);
    if (mode == Mode::Program) {
        state.counters["running"] = master.Status().main.runState == Programs::IPO::RUNNING ? 1.0 : 0.0;
    }
}

void BM_TickIdle(benchmark::State& state) { RunTicks(state, Mode::Idle); }

// A tick and the pause after it, in the benchmarks with servers.
constexpr auto SERVED_PERIOD = std::chrono::microseconds(600);

// The app side of the served cycle: one app reads the state stream (every
// state the cycle publishes) over the app API's gRPC server and writes a
// program variable about every cycle, which the cycle applies from the
// apps' variable inbox.
class AppTraffic {
public:
    AppTraffic() : m_Apps(std::make_unique<Apps::AppManager>(m_Dir / "Data/Apps"))
    {
        Apps::App::Functions none;
        auto const app = std::make_shared<Apps::App>("Bench", std::vector<std::filesystem::path>{}, none, m_Dir.path());
        m_Apps->InstallApp(app);
        app->Start();
    }
    ~AppTraffic() { Stop(); }
    AppTraffic(AppTraffic const&) = delete;
    AppTraffic& operator=(AppTraffic const&) = delete;

    // The robot master applies the app's variables (before it is built).
    void Adapt(RobotMasterServices& services)
    {
        services.updateProgramMemory = [this](Programs::ProgramMemory& memory) { m_Apps->UpdateProgramMemory(memory); };
    }

    // The gRPC server over the robot master's state, the stream's reader and
    // the variable's writer.
    void Start(RobotMaster& master)
    {
        m_Apps->SetStatePeriod(SERVED_PERIOD);
        m_Apps->SetStateHistory(
            [&master](std::uint64_t n, DataTypes::RobotState& s) { return master.ReadPublishedState(n, s); });
        m_Apps->StartGrpcServerOnAnyPort(
            "127.0.0.1", [&master](DataTypes::RobotState& s) { master.UpdateRobotState(s); },
            [&master] { return master.PublishedStateCount(); },
            [](std::string_view const&) { return Programs::MemoryPosition(); });
        m_Stub = corvaneapp::CorvaneApp::NewStub(
            grpc::CreateChannel("127.0.0.1:" + std::to_string(m_Apps->GrpcPort()), grpc::InsecureChannelCredentials()));
        corvaneapp::RobotStateRequest request;
        request.set_app_name("Bench");
        m_Stream = m_Stub->GetRobotStateStream(&m_StreamContext, request);
        m_Reader = std::thread([this] {
            corvaneapp::RobotState message;
            while (m_Stream->Read(&message)) {
                ++m_Received;
            }
        });
        m_Writer = std::thread([this] {
            for (int n = 0; m_Writing.load(); ++n) {
                grpc::ClientContext context;
                corvaneapp::SetProgramVariablesRequest set;
                set.set_app_name("Bench");
                auto* variable = set.add_variables();
                variable->set_name("appcount");
                variable->set_number(n);
                corvaneapp::SetProgramVariablesResponse reply;
                m_Stub->SetProgramVariables(&context, set, &reply);
                std::this_thread::sleep_for(SERVED_PERIOD);
            }
        });
    }

    // States the app received so far.
    long Received() const { return m_Received.load(); }

    // The writer and the stream end (the last states arrive first).
    void Stop()
    {
        if (!m_Writer.joinable()) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        m_Writing = false;
        m_Writer.join();
        m_StreamContext.TryCancel();
        m_Reader.join();
        m_Stream->Finish();
        m_Apps->StopServing();
    }

private:
    Test::TempDir m_Dir;
    std::unique_ptr<Apps::AppManager> m_Apps;
    std::unique_ptr<corvaneapp::CorvaneApp::Stub> m_Stub;
    grpc::ClientContext m_StreamContext;
    std::unique_ptr<grpc::ClientReader<corvaneapp::RobotState>> m_Stream;
    std::atomic<long> m_Received{0};
    std::atomic<bool> m_Writing{true};
    std::thread m_Reader;
    std::thread m_Writer;
};

// The controller's main loop as it feeds the CRI clients: every cycle
// period it reads the published state and publishes STATUS to every
// connection.
class CriMainLoop {
public:
    CriMainLoop(RobotMaster& master, Cri::CriServer& cri)
        : m_Thread([this, &master, &cri] {
              DataTypes::RobotState robotState;
              while (m_Serving.load()) {
                  master.UpdateRobotState(robotState);
                  cri.CallSetCurrentPos(robotState);
                  cri.CallPublishData();
                  std::this_thread::sleep_for(SERVED_PERIOD);
              }
          })
    {
    }
    ~CriMainLoop()
    {
        m_Serving = false;
        m_Thread.join();
    }
    CriMainLoop(CriMainLoop const&) = delete;
    CriMainLoop& operator=(CriMainLoop const&) = delete;

private:
    std::atomic<bool> m_Serving{true};
    std::thread m_Thread;
};

// Starts the CRI server for the rig's robot master (which the rig owns; the
// server only uses it), with its notifications routed; returns once it
// listens.
void StartCri(Cri::CriServer& cri, RobotMaster& master)
{
    Shell::RouteCriNotifications(master, cri);
    cri.Init(std::shared_ptr<RobotMaster>(std::shared_ptr<void>(), &master), {}, 0, false);
    cri.Start();
    while (!cri.IsListening()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The blended program's cycle while the app API serves it (AppTraffic);
// with `criClients`, that many CRI clients are connected as well, fed by
// the cycle's events and variable changes and by a main loop thread
// publishing the state every cycle period; the clients read and discard.
// Counters as above, and the states the app received of those published.
void RunTicksWithServers(benchmark::State& state, int criClients)
{
    AppTraffic appTraffic;
    // Ended (its connections' threads with it) before the rig's robot
    // master goes.
    auto criServer = std::make_unique<Cri::CriServer>();
    Cri::CriServer& cri = *criServer;
    Rig rig([&appTraffic, &cri, criClients](RobotMasterServices& services) {
        appTraffic.Adapt(services);
        if (criClients > 0) {
            Shell::RouteCriEvents(services, cri);
        }
    });
    RobotMaster& master = *rig.m_Master;
    // The CRI side: clients that read and discard, and a main loop.
    std::vector<std::unique_ptr<Test::CriTestClient>> clients;
    std::atomic<bool> serving{true};
    std::thread drain;
    std::optional<CriMainLoop> mainLoop;
    if (criClients > 0) {
        StartCri(cri, master);
        for (int c = 0; c < criClients; ++c) {
            clients.push_back(Test::CriTestClient::Connect(cri.Port()));
        }
        while (cri.GetInstances().size() < static_cast<std::size_t>(criClients)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        drain = std::thread([&] {
            std::vector<pollfd> fds;
            for (auto const& client : clients) {
                fds.push_back({client->Fd(), POLLIN, 0});
            }
            char buffer[65536];
            while (serving.load()) {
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
        mainLoop.emplace(master, cri);
    }
    appTraffic.Start(master);
    rig.StartBlendedProgram();

    // Every thread runs by now; the servers are stopped at normal scheduling.
    auto scheduling = std::make_optional<CycleScheduling>();
    bool const fifo = scheduling->Granted();
    for (int i = 0; i < 200; ++i) { // warm up
        rig.Tick();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    std::vector<double> micros;
    micros.reserve(100000);
    long allocations = 0;
    long tickAllocations = 0;
    long cycles = 0;
    ThreadUse use;
    std::uint64_t const firstCounted = master.PublishedStateCount();
    long const receivedBefore = appTraffic.Received();
    for (auto _ : state) {
        long const before = BenchAllocations::Count();
        long const own = BenchAllocations::ThreadCount();
        use.Begin();
        Clock::time_point const start = Clock::now();
        rig.Tick();
        Clock::time_point const end = Clock::now();
        use.End();
        tickAllocations += BenchAllocations::ThreadCount() - own;
        allocations += BenchAllocations::Count() - before;
        ++cycles;
        double const us = std::chrono::duration<double, std::micro>(end - start).count();
        micros.push_back(us);
        state.SetIterationTime(us * 1e-6);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    scheduling.reset();
    std::uint64_t const published = master.PublishedStateCount() - firstCounted;
    appTraffic.Stop();
    serving = false;
    if (mainLoop) {
        mainLoop.reset();
        drain.join();
        clients.clear();
        cri.Stop();
    }
    criServer.reset();
    ReportPercentiles(state, micros);
    use.Report(state, fifo);
    state.counters["allocs/tick"] = static_cast<double>(allocations) / static_cast<double>(cycles);
    state.counters["tick_allocs/tick"] = static_cast<double>(tickAllocations) / static_cast<double>(cycles);
    state.counters["states_received_pct"] = published > 0
        ? 100.0 * static_cast<double>(appTraffic.Received() - receivedBefore) / static_cast<double>(published)
        : 0.0;
    state.counters["running"] = master.Status().main.runState == Programs::IPO::RUNNING ? 1.0 : 0.0;
}
void BM_TickProgramWithAppStateStream(benchmark::State& state) { RunTicksWithServers(state, 0); }
void BM_TickProgramWithAppsAnd5CriClients(benchmark::State& state) { RunTicksWithServers(state, 5); }

// CRI clients that connect and leave on request: a thread of their own
// connects `count` clients to the port when they are wanted and closes
// them when not, and meanwhile reads and discards what the server sends
// them, as the five-client benchmark's drain does.
class SwitchedCriClients {
public:
    SwitchedCriClients(int port, int count)
        : m_Port(port), m_Count(count), m_Wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_Thread([this] { Serve(); })
    {
    }
    ~SwitchedCriClients()
    {
        m_Running = false;
        Kick();
        m_Thread.join();
        ::close(m_Wake);
    }
    SwitchedCriClients(SwitchedCriClients const&) = delete;
    SwitchedCriClients& operator=(SwitchedCriClients const&) = delete;

    // The clients connect (true) or leave (false); returns at once.
    void Want(bool connected)
    {
        m_Wanted = connected;
        Kick();
    }

private:
    void Kick()
    {
        std::uint64_t const one = 1;
        (void)!::write(m_Wake, &one, sizeof(one));
    }

    void Serve()
    {
        std::vector<std::unique_ptr<Test::CriTestClient>> clients;
        std::vector<pollfd> fds;
        char buffer[65536];
        while (m_Running.load()) {
            if (m_Wanted.load() != !clients.empty()) {
                clients.clear();
                for (int c = 0; m_Wanted.load() && c < m_Count; ++c) {
                    if (auto client = Test::CriTestClient::Connect(m_Port)) {
                        clients.push_back(std::move(client));
                    }
                }
                fds.assign(1, pollfd{m_Wake, POLLIN, 0});
                for (auto const& client : clients) {
                    fds.push_back({client->Fd(), POLLIN, 0});
                }
            }
            if (fds.empty()) {
                fds.assign(1, pollfd{m_Wake, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 50) <= 0) {
                continue;
            }
            if (fds[0].revents & POLLIN) {
                std::uint64_t kicks = 0;
                (void)!::read(m_Wake, &kicks, sizeof(kicks));
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents & POLLIN) {
                    (void)::recv(fds[i].fd, buffer, sizeof(buffer), MSG_DONTWAIT);
                }
            }
        }
    }

    int const m_Port;
    int const m_Count;
    int const m_Wake;
    std::atomic<bool> m_Wanted{false};
    std::atomic<bool> m_Running{true};
    std::thread m_Thread;
};

// The served program's cycle (as BM_TickProgramWithAppsAnd5CriClients: the
// app's state stream and variable, the CRI server fed by the cycle and by
// the main loop's STATUS every cycle period) in one set-up, alternating
// blocks of cycles with five CRI clients connected and served ("_cri") and
// blocks with none connected at all ("_none"), so that both are measured
// under the same load and on the same processors. After each switch the
// cycles are left out until the server lists exactly the connections of
// the new situation (after a leave, until each connection's teardown has
// ended and it is removed, some 200 ms) and then SETTLE_TICKS more (the
// connections' greeting and the first passes of their writers, the
// feed's drain falling to or leaving its idle sleep); then BLOCK_TICKS
// cycles are counted. Reported for each situation: the median, 99th
// percentile and maximum of a cycle (wall clock, "_us") and of the cycle
// thread's own CPU time ("_cpu_us"), the share of cycles another thread
// preempted, and the 99th percentiles' ratio with clients to without.
// Argument 1: the cycle's thread pinned to the processor it starts on, to
// tell placement from interference (the controller does not pin it).
void BM_TickCriClientsAgainstNone(benchmark::State& state)
{
    constexpr int CLIENTS = 5;
    constexpr int SETTLE_TICKS = 50;
    constexpr int BLOCK_TICKS = 300;
    bool const pinned = state.range(0) != 0;
    AppTraffic appTraffic;
    auto criServer = std::make_unique<Cri::CriServer>();
    Cri::CriServer& cri = *criServer;
    Rig rig([&appTraffic, &cri](RobotMasterServices& services) {
        appTraffic.Adapt(services);
        Shell::RouteCriEvents(services, cri);
    });
    RobotMaster& master = *rig.m_Master;
    StartCri(cri, master);
    std::optional<SwitchedCriClients> clients(std::in_place, cri.Port(), CLIENTS);
    std::optional<CriMainLoop> mainLoop(std::in_place, master, cri);
    appTraffic.Start(master);
    rig.StartBlendedProgram();

    auto scheduling = std::make_optional<CycleScheduling>();
    bool const fifo = scheduling->Granted();
    if (pinned) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
    }
    for (int i = 0; i < 200; ++i) { // warm up
        rig.Tick();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    struct Situation {
        std::vector<double> wall;
        std::vector<double> cpu;
        long preempted = 0;
    };
    Situation with;
    Situation without;
    for (Situation* situation : {&with, &without}) {
        situation->wall.reserve(100000);
        situation->cpu.reserve(100000);
    }
    bool connected = true;
    clients->Want(connected);
    int settled = -1; // cycles counted since the switch settled; -1: not yet
    long leftOut = 0;
    long switches = 1;
    for (auto _ : state) {
        long const switchesBefore = ThreadInvoluntarySwitches();
        double const cpuStart = ThreadCpuMicros();
        Clock::time_point const start = Clock::now();
        rig.Tick();
        Clock::time_point const end = Clock::now();
        double const cpu = ThreadCpuMicros() - cpuStart;
        bool const preempted = ThreadInvoluntarySwitches() != switchesBefore;
        double const us = std::chrono::duration<double, std::micro>(end - start).count();
        state.SetIterationTime(us * 1e-6);
        if (settled >= SETTLE_TICKS) {
            Situation& situation = connected ? with : without;
            situation.wall.push_back(us);
            situation.cpu.push_back(cpu);
            situation.preempted += preempted ? 1 : 0;
        } else {
            ++leftOut;
        }
        if (settled >= 0) {
            ++settled;
        } else if (cri.GetInstances().size() == (connected ? static_cast<std::size_t>(CLIENTS) : 0U)) {
            settled = 0;
        }
        if (settled == SETTLE_TICKS + BLOCK_TICKS) {
            connected = !connected;
            clients->Want(connected);
            settled = -1;
            ++switches;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    scheduling.reset();
    appTraffic.Stop();
    mainLoop.reset();
    clients.reset();
    cri.Stop();
    criServer.reset();

    auto const report = [&](Situation& situation, std::string const& suffix) {
        ReportPercentiles(state, situation.cpu);
        state.counters["p50_cpu" + suffix + "_us"] = state.counters["p50_us"];
        state.counters["p99_cpu" + suffix + "_us"] = state.counters["p99_us"];
        state.counters["max_cpu" + suffix + "_us"] = state.counters["max_us"];
        ReportPercentiles(state, situation.wall);
        state.counters["p50" + suffix + "_us"] = state.counters["p50_us"];
        state.counters["p99" + suffix + "_us"] = state.counters["p99_us"];
        state.counters["max" + suffix + "_us"] = state.counters["max_us"];
        std::size_t const n = situation.wall.size();
        state.counters["preempted" + suffix + "_pct"] =
            n > 0 ? 100.0 * static_cast<double>(situation.preempted) / static_cast<double>(n) : 0.0;
    };
    report(without, "_none");
    report(with, "_cri");
    for (char const* name : {"p50_us", "p99_us", "max_us"}) {
        state.counters.erase(name);
    }
    state.counters["p99_ratio"] = state.counters["p99_cri_us"] / state.counters["p99_none_us"];
    state.counters["p99_cpu_ratio"] = state.counters["p99_cpu_cri_us"] / state.counters["p99_cpu_none_us"];
    state.counters["left_out/switch"] = static_cast<double>(leftOut) / static_cast<double>(switches);
    state.counters["counted_cri"] = static_cast<double>(with.wall.size());
    state.counters["counted_none"] = static_cast<double>(without.wall.size());
    state.counters["fifo"] = fifo ? 1.0 : 0.0;
    state.counters["running"] = master.Status().main.runState == Programs::IPO::RUNNING ? 1.0 : 0.0;
}
void BM_TickBlendedLinearProgram(benchmark::State& state) { RunTicks(state, Mode::Program); }
void BM_TickJointJog(benchmark::State& state) { RunTicks(state, Mode::JointJog); }
void BM_TickCartesianJog(benchmark::State& state) { RunTicks(state, Mode::CartJog); }

BENCHMARK(BM_TickIdle)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickBlendedLinearProgram)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickJointJog)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickCartesianJog)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickProgramWithAppStateStream)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickProgramWithAppsAnd5CriClients)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickCriClientsAgainstNone)
    ->UseManualTime()
    ->Iterations(30000)
    ->Unit(benchmark::kMicrosecond)
    ->Arg(0)
    ->Arg(1);

using Bench::QueuedBus;

// A started robot master on six emulated CANopen drives (nodes 1 to 6),
// connected and enabled. Once started, a bus thread lets 2 ms of bus time
// pass every 2 ms: frames the controller wrote go out, the drives answer
// after 2 ms; the protocol's pauses on the command worker are real sleeps.
class DriveRig {
public:
    DriveRig()
    {
        m_Bus = std::make_shared<QueuedBus>(m_Clock.Function());
        std::string robot = ROBOT_FILE;
        std::string bus = "<BusConfiguration Protocol=\"CANopen_IPO\" CycleTimeMS=\"4\" GapMS=\"0\" SyncGapMS=\"0\" "
                          "UsePDOs=\"true\">\n    <Joints NrOfJoints=\"6\"/>\n";
        for (int j = 0; j < 6; ++j) {
            bus += "    <Joint" + std::to_string(j) + " ID=\"" + std::to_string(j + 1) +
                "\" GearScale=\"1000\" GearZero=\"0\"/>\n";
            m_Drives.push_back(
                std::make_unique<Test::Cia402DriveEmulator>(*m_Bus, static_cast<std::uint8_t>(j + 1), m_Clock.Function()));
        }
        bus += "  </BusConfiguration>\n  <Referencing Mandatory=\"true\"/>";
        std::string const old = "<BusConfiguration Protocol=\"DEDEVAD2\" CycleTimeMS=\"4\"/>";
        robot.replace(robot.find(old), old.size(), bus);
        Bench::ArmWorkingDirectory(m_Dir.path(), robot);
        RobotMasterServices services;
        services.rootPath = m_Dir.path();
        services.sleep = [](std::chrono::milliseconds) {};
        services.createBus = [] { return std::shared_ptr<Hardware::CANInterface>(); };
        services.createProtocol = [this](ProtocolKind kind, std::shared_ptr<Hardware::CANInterface>) {
            std::unique_ptr<Hardware::HardwareProtocol> protocol;
            if (kind == ProtocolKind::CANopenIPO) {
                Hardware::HardwareServices hardware;
                hardware.sleep = [this](std::chrono::milliseconds pause) {
                    if (m_Running) {
                        std::this_thread::sleep_for(pause);
                    } else {
                        BusTime(pause); // connecting: at once
                    }
                };
                auto canopen = std::make_unique<Hardware::HardwareProtocolCANopen>(
                    m_Bus, Hardware::AxisModuleCanOpen::IPO, hardware, m_Dir.path());
                m_Protocol = canopen.get();
                protocol = std::move(canopen);
            }
            return protocol;
        };
        services.createTimer = [](std::function<void()> callback) {
            return std::make_shared<Bench::StillTimer>(std::move(callback));
        };
        services.cpuTemperature = [] { return 40.0; };
        m_Master = std::make_unique<RobotMaster>(false, services);
        ProjectSettings settings;
        settings.jointToRef = {0, 1, 2, 3, 4, 5, -1, -1, -1};
        m_Master->SetProjectSettings(settings);
        m_Master->Init("Arm", "Arm6", "Arm6/Arm6.xml");
        m_Master->FinishInit();
        m_Protocol->Connect();
        for (auto const& axis : m_Protocol->m_RobotAxes) {
            axis->m_HomingMethod = 35;
        }
        m_Running = true;
        m_BusThread = std::thread([this] {
            auto next = Clock::now();
            while (!m_Stop) {
                next += std::chrono::milliseconds(2);
                std::this_thread::sleep_until(next);
                BusTime(std::chrono::milliseconds(2));
            }
        });
        m_Master->Submit(Commands::EnableMotors{.on = true});
        RunUntilIdle();
    }

    ~DriveRig()
    {
        m_Master.reset();
        m_Stop = true;
        m_BusThread.join();
    }
    DriveRig(DriveRig const&) = delete;
    DriveRig& operator=(DriveRig const&) = delete;

    // Bus time passes in 1 ms steps: the frames written go out, the drives
    // send what is due and their answers reach the controller.
    void BusTime(std::chrono::milliseconds duration)
    {
        for (auto left = duration; left.count() > 0; left -= std::chrono::milliseconds(1)) {
            m_Bus->Transmit();
            m_Clock.Advance(std::chrono::milliseconds(1));
            for (auto& drive : m_Drives) {
                drive->Poll();
                drive->Flush();
            }
        }
    }

    // One cycle, then the rest of its 4 ms; the cycle's duration in µs.
    double Cycle()
    {
        Clock::time_point const start = Clock::now();
        m_Master->tick();
        Clock::time_point const end = Clock::now();
        // Off the measured cycle, as the main loop's pass: this thread is a
        // client again, and the command worker is woken for a command the
        // cycle marked (the cycle wakes no thread).
        Foundation::CycleThread::Leave();
        m_Master->ServeCycleHandOvers();
        std::this_thread::sleep_until(start + std::chrono::milliseconds(4));
        return std::chrono::duration<double, std::micro>(end - start).count();
    }

    void RunUntilIdle()
    {
        while (Test::RobotMasterProbe::CommandRunning(*m_Master)) {
            Cycle();
        }
    }

    Test::TempDir m_Dir;
    Test::FakeClock m_Clock;
    std::shared_ptr<QueuedBus> m_Bus;
    std::vector<std::unique_ptr<Test::Cia402DriveEmulator>> m_Drives;
    Hardware::HardwareProtocolCANopen* m_Protocol = nullptr;
    std::unique_ptr<RobotMaster> m_Master;
    std::atomic<bool> m_Running{false};
    std::atomic<bool> m_Stop{false};
    std::thread m_BusThread;
};

enum class Command { None, Enable, Reset, Referencing, Homing };

// Each iteration is one cycle while the command runs; when it ends the
// next one is given (the cycles in between are not counted): enable after a
// disable, reset and enable after a drive fault, the reference-all
// sequence of the six joints, the homing of joint 1. None: the same drives
// with no command, for comparison.
void RunTicksDuringCommand(benchmark::State& state, Command command)
{
    DriveRig rig;
    RobotMaster& master = *rig.m_Master;
    std::vector<double> micros;
    micros.reserve(10000);
    long commands = 0;
    for (auto _ : state) {
        while (command != Command::None && !Test::RobotMasterProbe::CommandRunning(master)) {
            switch (command) {
            case Command::None:
                break;
            case Command::Enable:
                master.Submit(Commands::EnableMotors{.on = false});
                rig.RunUntilIdle();
                master.Submit(Commands::EnableMotors{.on = true});
                break;
            case Command::Reset:
                rig.m_Drives[2]->InjectFault(0x7500, 0x01);
                for (int i = 0; i < 10; ++i) {
                    rig.Cycle();
                }
                master.Submit(Commands::Reset{});
                master.Submit(Commands::EnableMotors{.on = true});
                break;
            case Command::Referencing:
                master.Submit(Commands::ReferenceAll{.withProgram = false});
                break;
            case Command::Homing:
                master.Submit(Commands::ReferenceJoint{.type = 0, .index = 0});
                break;
            }
            ++commands;
        }
        double const us = rig.Cycle();
        micros.push_back(us);
        state.SetIterationTime(us * 1e-6);
    }
    ReportPercentiles(state, micros);
    state.counters["commands"] = static_cast<double>(commands);
}

void BM_TickOnDrivesNoCommand(benchmark::State& state) { RunTicksDuringCommand(state, Command::None); }
void BM_TickDuringEnable(benchmark::State& state) { RunTicksDuringCommand(state, Command::Enable); }
void BM_TickDuringReset(benchmark::State& state) { RunTicksDuringCommand(state, Command::Reset); }
void BM_TickDuringReferencing(benchmark::State& state) { RunTicksDuringCommand(state, Command::Referencing); }
void BM_TickDuringHoming(benchmark::State& state) { RunTicksDuringCommand(state, Command::Homing); }

BENCHMARK(BM_TickOnDrivesNoCommand)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickDuringEnable)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickDuringReset)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickDuringReferencing)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickDuringHoming)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);

// The blended program with the position log switched on and off every 100
// cycles, so that both are measured in the same run under the same load: the
// median and 99th percentile of a cycle with the log running ("_poslog") and
// without, the change of the 99th percentile in percent, and the lines the
// writer dropped. On a shared machine the wall-clock percentiles carry the
// time the cycle's thread was preempted; the "cpu" ones are the cycle
// thread's own CPU time.
void BM_TickPositionLogAgainstNone(benchmark::State& state)
{
    Rig rig;
    RobotMaster& master = *rig.m_Master;
    // The log file goes to the rig's directory.
    std::filesystem::path const previous = std::filesystem::current_path();
    std::filesystem::current_path(rig.m_Dir.path());
    rig.StartBlendedProgram();
    for (int i = 0; i < 200; ++i) {
        rig.Tick();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    std::vector<double> with;
    std::vector<double> without;
    std::vector<double> withCpu;
    std::vector<double> withoutCpu;
    for (std::vector<double>* samples : {&with, &without, &withCpu, &withoutCpu}) {
        samples->reserve(100000);
    }
    bool logging = false;
    int i = 0;
    for (auto _ : state) {
        if (i++ % 100 == 0) {
            logging = !logging;
            if (logging) {
                master.StartPositionLogging();
            } else {
                master.StopPositionLogging();
            }
        }
        double const cpuStart = ThreadCpuMicros();
        Clock::time_point const start = Clock::now();
        rig.Tick();
        Clock::time_point const end = Clock::now();
        double const cpu = ThreadCpuMicros() - cpuStart;
        double const us = std::chrono::duration<double, std::micro>(end - start).count();
        (logging ? with : without).push_back(us);
        (logging ? withCpu : withoutCpu).push_back(cpu);
        state.SetIterationTime(us * 1e-6);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    master.StopPositionLogging();
    rig.Tick();
    std::string const statistics = master.CycleStatisticsText();
    std::string const droppedText = "dropped position log lines ";
    std::size_t const at = statistics.find(droppedText);
    state.counters["dropped"] =
        at == std::string::npos ? -1.0 : std::strtod(statistics.c_str() + at + droppedText.size(), nullptr);
    // name, name + "_poslog" and name + "_change_%" for p50 and p99.
    auto const compare = [&](std::vector<double>& none, std::vector<double>& logged, std::string const& suffix) {
        ReportPercentiles(state, logged);
        double const p50 = state.counters["p50_us"];
        double const p99 = state.counters["p99_us"];
        ReportPercentiles(state, none);
        state.counters["p50" + suffix] = state.counters["p50_us"];
        state.counters["p99" + suffix] = state.counters["p99_us"];
        state.counters["p50" + suffix + "_poslog"] = p50;
        state.counters["p99" + suffix + "_poslog"] = p99;
        state.counters["p99" + suffix + "_change_%"] = (p99 / state.counters["p99_us"] - 1.0) * 100.0;
    };
    compare(withoutCpu, withCpu, "_cpu_us");
    compare(without, with, "_us");
    rig.m_Master.reset(); // the writer ends before the directory goes
    std::filesystem::current_path(previous);
}

BENCHMARK(BM_TickPositionLogAgainstNone)->UseManualTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);

// Publishing as the cycle announces it (the change signal)
// to the moment a thread waiting in WaitForNewRobotState runs again.
void BM_PublishToWakeUp(benchmark::State& state)
{
    Rig rig;
    RobotMaster& master = *rig.m_Master;
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> woke{0};
    std::atomic<bool> waiting{false};
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        while (!stop) {
            waiting = true;
            master.WaitForNewRobotState();
            woke = Clock::now().time_since_epoch().count();
        }
        done = true;
    });
    std::vector<double> micros;
    micros.reserve(10000);
    for (auto _ : state) {
        woke = 0;
        // The waiter must be inside its wait before the notification.
        while (!waiting) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        waiting = false;
        std::int64_t published = 0;
        published = Clock::now().time_since_epoch().count();
        Test::RobotMasterProbe(master).PublishedState().Publish(DataTypes::RobotState{});
        Clock::time_point const sent = Clock::now();
        while (woke.load() == 0) {
            std::this_thread::yield();
            if (Clock::now() - sent > std::chrono::milliseconds(100)) {
                // The waiter was not yet waiting (a missed wake-up): wake it.
                Test::RobotMasterProbe(master).PublishedState().Publish(DataTypes::RobotState{});
            }
        }
        double const us = static_cast<double>(woke.load() - published) / 1000.0;
        micros.push_back(us);
        state.SetIterationTime(us * 1e-6);
    }
    stop = true;
    while (!done) {
        Test::RobotMasterProbe(master).PublishedState().Publish(DataTypes::RobotState{});
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waiter.join();
    ReportPercentiles(state, micros);
}

BENCHMARK(BM_PublishToWakeUp)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
