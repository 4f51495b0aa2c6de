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
//
// Then one control cycle (RobotMaster::tick) of a six-axis arm on the
// module protocol while hardware commands run (enable, reset, referencing,
// homing), without a frame gap and with GapMS 0.5: the modules sit behind a
// bus thread that lets 2 ms of bus time pass every 2 ms, so they answer
// within 2 ms; the protocol's pauses on the command worker are real
// sleeps. The cycle runs at normal priority (fifo 0) and, where this
// process may, at SCHED_FIFO priority 1 as the controller's timer thread
// runs it (fifo 1; without the right the row says fifo_granted 0).
// Counters: p50_us, p99_us and max_us of a cycle, commands given, and
// reached_per_s: the exchanges per second whose set-points reached the
// modules (250 at 4 ms when every cycle's do), from all cycles run, those
// between the counted ones included; pacer_wakes: the cycles whose
// hand-over had to wake the frame sender (a system call on the cycle).
// GapMS 3.0 is lowered at configuration to fit the 4 ms cycle. In the fifo 1
// rows the bus thread, which stands in for the CAN controller and the
// modules (hardware, which the scheduler never holds back), runs at
// SCHED_FIFO priority 2, so that the rows measure the controller and not a
// bus thread preempted by the machine's other work.
//
// MachineStalls, for reading max_us: a thread at SCHED_FIFO 1 that does
// nothing but read the clock for 100 µs every 4 ms, as long as 1000
// cycles; max_stall_us is the longest it went without running (the
// machine's own stalls: interrupts, and on a virtual machine the host
// running other work), stalls_over_200us how often that exceeded 200 µs.

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <tinyxml2.h>

#include "BenchSupport.h"
#include "foundation/CycleThread.h"
#include "foundation/RobotState.h"
#include "hardware/CANInterfaceSimulation.h"
#include "hardware/HardwareProtocolDEDEVAD2.h"
#include "hardware/support/FakeClock.h"
#include "hardware/support/ModuleBusEmulator.h"
#include "robotmaster/RobotMaster.h"
#include "support/RobotMasterProbe.h"
#include "support/TempDir.h"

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

namespace {

using Clock = std::chrono::steady_clock;

using Bench::CycleScheduling;
using Bench::QueuedBus;

// A started robot master on six emulated joint modules (0x10 to 0x60),
// connected and enabled, with a cycle of 4 ms.
class ModuleRig {
public:
    // busFifo: the bus thread at SCHED_FIFO priority 2, where the process
    // may.
    ModuleRig(double gapMs, bool busFifo)
    {
        m_Bus = std::make_shared<QueuedBus>(m_Clock.Function());
        m_Modules = std::make_unique<Test::ModuleBusEmulator>(*m_Bus, m_Clock);
        std::string bus = "<BusConfiguration Protocol=\"DEDEVAD2\" CycleTimeMS=\"4\" GapMS=\"" +
            std::to_string(gapMs) + "\">\n    <Joints NrOfJoints=\"6\"/>\n";
        for (int j = 0; j < 6; ++j) {
            bus += "    <Joint" + std::to_string(j) + " ID=\"" + std::to_string(16 * (j + 1)) +
                "\" GearScale=\"1000\" GearZero=\"0\" GearPlay=\"0\" GearPlayInc=\"0\" CurrentScale=\"1\" "
                "CurrentZero=\"0\"/>\n";
            m_Modules->AddAxis(16 * (j + 1));
        }
        bus += "  </BusConfiguration>\n  <Referencing Mandatory=\"true\"/>";
        std::string robot = Bench::ARM6_ROBOT_FILE;
        std::string const old = "<BusConfiguration Protocol=\"DEDEVAD2\" CycleTimeMS=\"4\"/>";
        robot.replace(robot.find(old), old.size(), bus);
        Bench::ArmWorkingDirectory(m_Dir.path(), robot);
        RobotMasterServices services;
        services.rootPath = m_Dir.path();
        services.sleep = [](std::chrono::milliseconds) {};
        services.createBus = [] { return std::shared_ptr<Hardware::CANInterface>(); };
        services.createProtocol = [this](ProtocolKind kind, std::shared_ptr<Hardware::CANInterface>) {
            std::unique_ptr<Hardware::HardwareProtocol> protocol;
            if (kind == ProtocolKind::ModuleV2) {
                Hardware::HardwareServices hardware;
                hardware.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
                auto modules = std::make_unique<Hardware::HardwareProtocolDEDEVAD2>(m_Bus, 2, hardware);
                m_Protocol = modules.get();
                protocol = std::move(modules);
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
        m_BusThread = std::thread([this, busFifo] {
            if (busFifo) {
                sched_param param{};
                param.sched_priority = 2;
                pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
            }
            auto next = Clock::now();
            while (!m_Stop) {
                next += std::chrono::milliseconds(2);
                std::this_thread::sleep_until(next);
                m_Bus->Transmit();
                m_Clock.Advance(std::chrono::milliseconds(2));
            }
        });
        m_Master->Init("Arm", "Arm6", "Arm6/Arm6.xml");
        m_Master->FinishInit();
        m_Protocol->Connect();
        for (int i = 0; i < 10; ++i) {
            Cycle();
        }
        m_Master->Submit(Commands::EnableMotors{.on = true});
        RunUntilIdle();
    }

    ~ModuleRig()
    {
        m_Master.reset();
        m_Stop = true;
        m_BusThread.join();
    }
    ModuleRig(ModuleRig const&) = delete;
    ModuleRig& operator=(ModuleRig const&) = delete;

    // One cycle, then the rest of its 4 ms; the cycle's duration in µs.
    double Cycle()
    {
        Clock::time_point const start = Clock::now();
        ++m_Cycles;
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
    std::unique_ptr<Test::ModuleBusEmulator> m_Modules;
    Hardware::HardwareProtocolDEDEVAD2* m_Protocol = nullptr;
    std::unique_ptr<RobotMaster> m_Master;
    std::atomic<bool> m_Stop{false};
    std::thread m_BusThread;
    long m_Cycles = 0;
};

enum class Command { None, Enable, Reset, Referencing, Homing };

// Each iteration is one cycle while the command runs; when it ends the next
// one is given (the cycles in between are not counted): enable after a
// disable, reset and enable after a module error, the reference-all
// sequence of the six joints, the referencing of joint 1. None: the same
// modules with no command, for comparison.
void TicksDuringCommand(benchmark::State& state, Command command)
{
    ModuleRig rig(static_cast<double>(state.range(0)) / 10.0, state.range(1) != 0);
    CycleScheduling const scheduling(state.range(1) != 0);
    RobotMaster& master = *rig.m_Master;
    std::vector<double> micros;
    micros.reserve(10000);
    long commands = 0;
    long const cyclesBefore = rig.m_Cycles;
    std::uint64_t const skippedBefore = rig.m_Protocol->SkippedExchanges();
    std::uint64_t const wakesBefore = rig.m_Protocol->PacerWakes();
    long recoveries = 0;
    for (auto _ : state) {
        for (int refused = 0; command != Command::None && !Test::RobotMasterProbe::CommandRunning(master); ++refused) {
            if (refused > 0) {
                // Refused (a latched error, such as exchanges that did not
                // reach the modules): a cycle passes, then a reset.
                rig.Cycle();
                if (refused % 50 == 0) {
                    ++recoveries;
                    master.Submit(Commands::Reset{});
                    master.Submit(Commands::EnableMotors{.on = true});
                    rig.RunUntilIdle();
                }
            }
            switch (command) {
            case Command::None:
                break;
            case Command::Enable:
                master.Submit(Commands::EnableMotors{.on = false});
                rig.RunUntilIdle();
                master.Submit(Commands::EnableMotors{.on = true});
                break;
            case Command::Reset:
                rig.m_Modules->With(0x30, [](Test::ModuleBusEmulator::Module& m) { m.errorByte = 0x20; });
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
    std::sort(micros.begin(), micros.end());
    auto const at = [&](double q) {
        return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * static_cast<double>(micros.size())))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = micros.back();
    state.counters["commands"] = static_cast<double>(commands);
    state.counters["recoveries"] = static_cast<double>(recoveries);
    auto const cycles = static_cast<double>(rig.m_Cycles - cyclesBefore);
    auto const skipped = static_cast<double>(rig.m_Protocol->SkippedExchanges() - skippedBefore);
    state.counters["reached_per_s"] = cycles > 0.0 ? (cycles - skipped) / (cycles * 0.004) : 0.0;
    state.counters["pacer_wakes"] = static_cast<double>(rig.m_Protocol->PacerWakes() - wakesBefore);
    state.counters["gap_ms"] = static_cast<double>(rig.m_Protocol->GetGapMS());
    state.counters["fifo_granted"] = scheduling.Granted() ? 1.0 : 0.0;
}

void TickOnModulesNoCommand(benchmark::State& state) { TicksDuringCommand(state, Command::None); }
void TickDuringEnable(benchmark::State& state) { TicksDuringCommand(state, Command::Enable); }
void TickDuringReset(benchmark::State& state) { TicksDuringCommand(state, Command::Reset); }
void TickDuringReferencing(benchmark::State& state) { TicksDuringCommand(state, Command::Referencing); }
void TickDuringHoming(benchmark::State& state) { TicksDuringCommand(state, Command::Homing); }

void MachineStalls(benchmark::State& state)
{
    CycleScheduling const scheduling(true);
    double longest = 0.0;
    long over = 0;
    for (auto _ : state) {
        Clock::time_point const start = Clock::now();
        Clock::time_point last = start;
        while (last - start < std::chrono::microseconds(100)) {
            Clock::time_point const now = Clock::now();
            double const gap = std::chrono::duration<double, std::micro>(now - last).count();
            longest = std::max(longest, gap);
            over += gap > 200.0 ? 1 : 0;
            last = now;
        }
        state.SetIterationTime(std::chrono::duration<double>(last - start).count());
        std::this_thread::sleep_until(start + std::chrono::milliseconds(4));
    }
    state.counters["max_stall_us"] = longest;
    state.counters["stalls_over_200us"] = static_cast<double>(over);
    state.counters["fifo_granted"] = scheduling.Granted() ? 1.0 : 0.0;
}

} // namespace

BENCHMARK(MachineStalls)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);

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

#define MODULE_TICK_BENCHMARK(name)                                                                                    \
    BENCHMARK(name)                                                                                                    \
        ->ArgNames({"GapMSx10", "fifo"})                                                                               \
        ->ArgsProduct({{0, 5, 30}, {0, 1}})                                                                                \
        ->Iterations(1000)                                                                                             \
        ->UseManualTime()                                                                                              \
        ->Unit(benchmark::kMicrosecond)
MODULE_TICK_BENCHMARK(TickOnModulesNoCommand);
MODULE_TICK_BENCHMARK(TickDuringEnable);
MODULE_TICK_BENCHMARK(TickDuringReset);
MODULE_TICK_BENCHMARK(TickDuringReferencing);
MODULE_TICK_BENCHMARK(TickDuringHoming);

BENCHMARK_MAIN();
