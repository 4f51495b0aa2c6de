// One control cycle (RobotMaster::tick) of the six-axis arm on fake
// hardware: idle, running a blended linear program, joint jog and Cartesian
// jog, and the program with the servers it feeds (an app reading the state
// stream and writing a variable every cycle; the same with five CRI clients
// and a main loop publishing to them), with the median, 99th percentile and
// maximum of a cycle, the allocations per cycle (of the cycle's thread,
// and of every thread while it ran) and the bytes the published state
// wrote per cycle, the cycle thread's own CPU time and the share of cycles
// another thread preempted (these cycles run at the control cycle's
// real-time scheduling, as in the controller); the cycle with the position
// log running against without it;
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
#include <sys/socket.h>

#include "BenchSupport.h"
#include "apps/AppManager.h"
#include "cri/CriServer.h"
#include "cri/CriTestClient.h"
#include "corvaneapp.grpc.pb.h"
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
        m_Master->SetReplayMode(Programs::IPO::REPEAT);
        m_Master->LoadProgramAndStart("blend.xml");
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
        m_Begin.involuntarySwitches = InvoluntarySwitches();
        m_Begin.cpuMicros = ThreadCpuMicros();
    }
    void End()
    {
        double const cpuMicros = ThreadCpuMicros();
        m_CpuMicros.push_back(cpuMicros - m_Begin.cpuMicros);
        m_Preempted += InvoluntarySwitches() != m_Begin.involuntarySwitches ? 1 : 0;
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
    static long InvoluntarySwitches()
    {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_nivcsw;
    }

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
        master.SetMotionMode(RobotMaster::ROBOT_CART_BASE);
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
            master.SetJogValues(values);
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
            master.SetJogValues(values);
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
        state.counters["running"] = master.MainRunState() == Programs::IPO::RUNNING ? 1.0 : 0.0;
    }
}

void BM_TickIdle(benchmark::State& state) { RunTicks(state, Mode::Idle); }

// The blended program's cycle while the app API serves it: one app reads
// the state stream (every state the cycle publishes) and writes a program
// variable about every cycle, which the cycle applies from the apps'
// variable inbox; with `criClients`, that many CRI clients are connected as
// well, fed by the cycle's events and variable changes and by a main loop
// thread publishing the state every cycle period. Counters as above, and the
// states the app received of those published.
void RunTicksWithServers(benchmark::State& state, int criClients)
{
    Test::TempDir appsDir;
    auto apps = std::make_unique<Apps::AppManager>(appsDir / "Data/Apps");
    Apps::App::Functions none;
    auto const app = std::make_shared<Apps::App>("Bench", std::vector<std::filesystem::path>{}, none, appsDir.path());
    apps->InstallApp(app);
    app->Start();
    // Ended (its connections' threads with it) before the rig's robot
    // master goes.
    auto criServer = std::make_unique<Cri::CriServer>();
    Cri::CriServer& cri = *criServer;
    Rig rig([&apps, &cri, criClients](RobotMasterServices& services) {
        services.updateProgramMemory = [&apps](Programs::ProgramMemory& memory) { apps->UpdateProgramMemory(memory); };
        if (criClients > 0) {
            Shell::RouteCriEvents(services, cri);
        }
    });
    RobotMaster& master = *rig.m_Master;
    // The CRI side: clients that read and discard, and a main loop.
    std::vector<std::unique_ptr<Test::CriTestClient>> clients;
    std::atomic<bool> serving{true};
    std::thread drain;
    std::thread mainLoop;
    if (criClients > 0) {
        Shell::RouteCriNotifications(master, cri);
        // The rig owns the robot master; the server only uses it.
        cri.Init(std::shared_ptr<RobotMaster>(std::shared_ptr<void>(), &master), {}, 0, false);
        cri.Start();
        while (!cri.IsListening()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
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
        mainLoop = std::thread([&] {
            DataTypes::RobotState robotState;
            while (serving.load()) {
                master.UpdateRobotState(robotState);
                cri.CallSetCurrentPos(robotState);
                cri.CallPublishData();
                std::this_thread::sleep_for(std::chrono::microseconds(600));
            }
        });
    }
    constexpr auto PERIOD = std::chrono::microseconds(600); // a tick and the pause after it
    apps->SetStatePeriod(PERIOD);
    apps->SetStateHistory([&master](std::uint64_t n, DataTypes::RobotState& s) { return master.ReadPublishedState(n, s); });
    apps->StartGrpcServerOnAnyPort(
        "127.0.0.1", [&master](DataTypes::RobotState& s) { master.UpdateRobotState(s); },
        [&master] { return master.PublishedStateCount(); },
        [](std::string_view const&) { return Programs::MemoryPosition(); });
    auto const stub = corvaneapp::CorvaneApp::NewStub(grpc::CreateChannel(
        "127.0.0.1:" + std::to_string(apps->GrpcPort()), grpc::InsecureChannelCredentials()));
    rig.StartBlendedProgram();

    grpc::ClientContext streamContext;
    corvaneapp::RobotStateRequest request;
    request.set_app_name("Bench");
    auto stream = stub->GetRobotStateStream(&streamContext, request);
    std::atomic<long> received{0};
    std::thread reader([&] {
        corvaneapp::RobotState message;
        while (stream->Read(&message)) {
            ++received;
        }
    });
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        for (int n = 0; writing.load(); ++n) {
            grpc::ClientContext context;
            corvaneapp::SetProgramVariablesRequest set;
            set.set_app_name("Bench");
            auto* variable = set.add_variables();
            variable->set_name("appcount");
            variable->set_number(n);
            corvaneapp::SetProgramVariablesResponse reply;
            stub->SetProgramVariables(&context, set, &reply);
            std::this_thread::sleep_for(PERIOD);
        }
    });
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
    long const receivedBefore = received.load();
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
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the last states arrive
    writing = false;
    writer.join();
    streamContext.TryCancel();
    reader.join();
    stream->Finish();
    serving = false;
    if (mainLoop.joinable()) {
        mainLoop.join();
        drain.join();
        clients.clear();
        cri.Stop();
    }
    criServer.reset();
    ReportPercentiles(state, micros);
    use.Report(state, fifo);
    state.counters["allocs/tick"] = static_cast<double>(allocations) / static_cast<double>(cycles);
    state.counters["tick_allocs/tick"] = static_cast<double>(tickAllocations) / static_cast<double>(cycles);
    state.counters["states_received_pct"] =
        published > 0 ? 100.0 * static_cast<double>(received.load() - receivedBefore) / static_cast<double>(published)
                      : 0.0;
    state.counters["running"] = master.MainRunState() == Programs::IPO::RUNNING ? 1.0 : 0.0;
    apps->StopServing();
}
void BM_TickProgramWithAppStateStream(benchmark::State& state) { RunTicksWithServers(state, 0); }
void BM_TickProgramWithAppsAnd5CriClients(benchmark::State& state) { RunTicksWithServers(state, 5); }
void BM_TickBlendedLinearProgram(benchmark::State& state) { RunTicks(state, Mode::Program); }
void BM_TickJointJog(benchmark::State& state) { RunTicks(state, Mode::JointJog); }
void BM_TickCartesianJog(benchmark::State& state) { RunTicks(state, Mode::CartJog); }

BENCHMARK(BM_TickIdle)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickBlendedLinearProgram)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickJointJog)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickCartesianJog)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickProgramWithAppStateStream)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickProgramWithAppsAnd5CriClients)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);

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
        m_Master->EnableMotors(true);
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
        std::this_thread::sleep_until(start + std::chrono::milliseconds(4));
        return std::chrono::duration<double, std::micro>(end - start).count();
    }

    void RunUntilIdle()
    {
        while (m_Master->IsCommandRunning()) {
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
        while (command != Command::None && !master.IsCommandRunning()) {
            switch (command) {
            case Command::None:
                break;
            case Command::Enable:
                master.EnableMotors(false);
                rig.RunUntilIdle();
                master.EnableMotors(true);
                break;
            case Command::Reset:
                rig.m_Drives[2]->InjectFault(0x7500, 0x01);
                for (int i = 0; i < 10; ++i) {
                    rig.Cycle();
                }
                master.Reset();
                master.EnableMotors(true);
                break;
            case Command::Referencing:
                master.ReferenceAllJoints(false);
                break;
            case Command::Homing:
                master.ReferenceJoint(0, 0u);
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
