// The control cycle allocates nothing while a program runs or while a client
// changes the tool, the external axes and the joint limits, takes none of
// the robot master's locks nor a lock of the hardware's module lists, idle,
// running a program or jogging, and wakes no thread: every allocation, lock
// acquisition, signal and futex call on the calling thread is counted.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "hardware/ModuleLists.h"
#include "robotmaster/UserFrameStore.h"

#include "robotmaster/RobotMasterFixture.h"
#include "robotmaster/StallClock.h"
#include "support/CycleCallCounts.h"
#include "support/RobotMasterProbe.h"

using namespace Corvane;
using namespace Corvane::Test;

namespace Corvane::Test {

// The addresses of the locks of the program variables and of an
// interpreter's program list.
class VariableLockProbe {
public:
    static void const* Of(Programs::ProgramMemory const& memory) { return &memory.m_Mutex; }
    static void const* Of(Programs::IPO const& ipo) { return &ipo.m_ProgramsMutex; }
    // An interpreter's step lock, which the cycle tries without waiting.
    static void const* StepOf(Programs::IPO const& ipo) { return &ipo.m_StepMutex; }
    // The same lock, for a client that holds it.
    static std::recursive_mutex& StepLock(Programs::IPO& ipo) { return ipo.m_StepMutex; }
    // An interpreter's lock of the offsets and limits a client posted (when
    // its hand-over between two steps did not come in time), which the
    // cycle tries without waiting.
    static void const* SettingsOf(Programs::IPO const& ipo) { return &ipo.m_SettingsMutex; }

    // The locks a cycle may try without waiting: the interpreters' step
    // locks, the program lists of the move and of the main program (a direct
    // move's or a load's programs swapped in) and the program variables'.
    static std::vector<void const*> Tried(RobotMaster& master)
    {
        RobotMasterProbe probe(master);
        return {StepOf(probe.MainIPO()),   StepOf(probe.LogicIPO()), StepOf(probe.MoveToIPO()),
                Of(probe.MoveToIPO()),     Of(probe.MainIPO()),      Of(probe.ProgramMemory())};
    }
};

namespace {

// Fake hardware whose module lookups one by one take a lock, as a protocol
// that hands out each module under its list lock would; the whole lists are
// also published as a snapshot (the protocols' ModuleListSnapshot), which
// the view of the modules is taken from without a lock.
class LockedListsProtocol : public FakeHardwareProtocol {
public:
    using Lists = Hardware::ModuleLists<Hardware::AxisModule, Hardware::DigitalIOModule>;

    LockedListsProtocol()
    {
        m_Snapshot.Change([this](Lists& lists) { lists.m_RobotAxes.assign(m_Axes.begin(), m_Axes.end()); });
    }

    std::shared_ptr<Hardware::AxisModule> GetRobotAxis(unsigned i) override
    {
        std::lock_guard<std::mutex> const lock(m_ListLock);
        return FakeHardwareProtocol::GetRobotAxis(i);
    }
    std::shared_ptr<Hardware::AxisModule> GetToolAxis(unsigned i) override
    {
        std::lock_guard<std::mutex> const lock(m_ListLock);
        return FakeHardwareProtocol::GetToolAxis(i);
    }
    std::shared_ptr<Hardware::DigitalIOModule> GetDigitalIOModule(unsigned i) override
    {
        std::lock_guard<std::mutex> const lock(m_ListLock);
        return FakeHardwareProtocol::GetDigitalIOModule(i);
    }
    int GetRobotAxisCount() const override
    {
        std::lock_guard<std::mutex> const lock(m_ListLock);
        return FakeHardwareProtocol::GetRobotAxisCount();
    }
    void TakeModuleView(Hardware::ModuleView& view) override { view.Take(m_Snapshot.Load()); }

    mutable std::mutex m_ListLock;
    Hardware::ModuleListSnapshot<Lists> m_Snapshot;
};

class RobotMasterAllocationTest : public RobotMasterTest {
protected:
    RobotMasterAllocationTest()
    {
        m_AdjustServices = [this](RobotMasterServices& services) {
            services.userFrames = m_Frames;
            services.createProtocol = [this](ProtocolKind, std::shared_ptr<Hardware::CANInterface>) {
                auto protocol = std::make_unique<LockedListsProtocol>();
                m_Protocol = protocol.get();
                m_Locked = protocol.get();
                return std::unique_ptr<Hardware::HardwareProtocol>(std::move(protocol));
            };
        };
    }

    LockedListsProtocol* m_Locked = nullptr;
    // The controller's user frames, which a client changes.
    std::shared_ptr<UserFrameStore> m_Frames = std::make_shared<UserFrameStore>();
    DataTypes::RobotState m_JogStart;
};

namespace {

TEST_F(RobotMasterAllocationTest, CyclesOfARunningProgramAllocateNothing)
{
    RobotMaster& master = StartArm();
    RobotMasterProbe(master).MainIPO().SetReplayMode(Programs::IPO::SINGLE);
    Tick();
    // One long linear move: the path is planned once, then sampled.
    std::array<float, 9> const first{10, 20, 90, 0, 40, 0, 0, 0, 0};
    DataTypes::RobotState const start = PoseAtJoints(master, first);
    DataTypes::Vector3 const p = start.tcp.GetTranslation();
    LoadMain(JointMove(1, first, 100.0F) + "\n" +
             LinearMove(2, p.x - 100, p.y + 100, p.z - 50, start.A, start.B, start.C, 20.0F));
    master.StartPositionLogging();
    ASSERT_TRUE(master.Submit(Commands::StartProgram{}).Succeeded());
    // Into the linear move, some cycles in.
    ASSERT_TRUE(TickUntil([&] { return RobotMasterProbe(master).MainIPO().getCurrentCommand() == 1; }));
    Tick(50);
    ASSERT_TRUE(RobotMasterProbe(master).MainIPO().IsRunning());

    long const before = Corvane::Test::Allocations();
    Tick(200);
    long const allocations = Corvane::Test::Allocations() - before;
    ASSERT_TRUE(RobotMasterProbe(master).MainIPO().IsRunning());
    EXPECT_EQ(allocations, 0) << "allocations in 200 cycles";
}

// A client replaces the tool and an external axis and sets the joint limits
// while the cycles run: the client makes the copies and releases what they
// replace, the cycle only swaps them in. Names and types longer than a
// string keeps in place, so a copy made on the cycle would allocate.
TEST_F(RobotMasterAllocationTest, CyclesAllocateNothingWhileAClientChangesToolAxesAndLimits)
{
    RobotMaster& master = StartArm();
    std::filesystem::create_directories(m_Dir / "Data/Tools");
    std::string const tools[] = {"ParallelGripperWithALongName", "VacuumGripperWithALongName"};
    for (std::string const& name : tools) {
        std::ofstream(m_Dir / "Data/Tools" / name)
            << "<Tool><OFFSET OffsetZ=\"120\"/><KINEMATIC Motion=\"Linear\" MotionMin=\"0\" MotionMax=\"50\" "
               "MotionVel=\"2\"/><INTERFACE Protocol=\"Digital\" ChannelOpenClose=\"3\"/></Tool>";
    }
    Tick(20);
    constexpr int ROUNDS = 20;
    std::atomic<bool> done{false};
    std::thread client([&] {
        for (int round = 0; round < ROUNDS; ++round) {
            master.Submit(Commands::InitGripper{tools[round % 2]});
            Hardware::ExternalAxis axis;
            axis.Number = 0;
            axis.Id = Hardware::CanId(7);
            axis.Min = -100.0 - round;
            axis.Max = 100.0;
            axis.VelMax = 50.0;
            axis.Type = "linear track under the robot's base";
            master.Submit(Commands::SetExternalAxis{axis});
            std::array<std::array<float, 2>, 9> limits{};
            for (auto& joint : limits) {
                joint = {-150.0F + static_cast<float>(round), 150.0F};
            }
            master.Submit(Commands::SetJointLimits{limits});
            if (round + 1 < ROUNDS) {
                master.Submit(Commands::RemoveExternalAxis{0});
            }
        }
        done = true;
    });
    long allocations = 0;
    int ticks = 0;
    while (!done.load()) {
        long const before = Corvane::Test::Allocations();
        Tick();
        allocations += Corvane::Test::Allocations() - before;
        ++ticks;
    }
    client.join();
    EXPECT_EQ(allocations, 0) << "allocations in " << ticks << " cycles";
    // The cycle took every change.
    Kinematic::RobotKinematic const* model = RobotMasterProbe(master).KinematicModel().get();
    EXPECT_EQ(model->tool.name, tools[(ROUNDS - 1) % 2]);
    EXPECT_EQ(model->externalAxisCount, 1);
    EXPECT_EQ(master.View()->externalAxes.at(0).Min, -100.0 - (ROUNDS - 1));
    EXPECT_EQ(master.View()->externalAxes.at(0).Type, "linear track under the robot's base");
    EXPECT_FLOAT_EQ(master.View()->jointLimits->limits[0][0], -150.0F + (ROUNDS - 1));
}

TEST_F(RobotMasterAllocationTest, CyclesTakeNoLockOfTheRobotMasterOrTheModuleListsIdleRunningOrJogging)
{
    struct Case {
        char const* name;
        // Sets the scene up; then runs before every counted cycle.
        std::function<void(RobotMaster&)> setUp;
        std::function<void(RobotMaster&)> beforeCycle;
    };
    Case const cases[] = {
        {"idle", [](RobotMaster&) {}, [](RobotMaster&) {}},
        {"running program",
         [this](RobotMaster& master) {
             RobotMasterProbe(master).MainIPO().SetReplayMode(Programs::IPO::SINGLE);
             Tick();
             LoadMain(JointMove(1, {10, 20, 90, 0, 40, 0, 0, 0, 0}, 30.0F) + "\n" +
                      JointMove(2, {-30, 10, 80, 20, 30, 10, 0, 0, 0}, 30.0F));
             ASSERT_TRUE(master.Submit(Commands::StartProgram{}).Succeeded());
             ASSERT_TRUE(TickUntil([&] { return RobotMasterProbe(master).MainIPO().getCurrentCommand() == 1; }));
         },
         [](RobotMaster&) {}},
        {"jog",
         [](RobotMaster& master) {
             double const home[9] = {10, 20, 90, 0, 40, 0, 0, 0, 0};
             master.SetHomePos(home);
         },
         [](RobotMaster& master) { master.Submit(Commands::SetJogValues{{20, 0, 0, 0, 0, 0, 0, 0, 0}}); }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        RobotMaster& master = StartArm();
        c.setUp(master);
        if (HasFatalFailure()) {
            return;
        }
        Tick(20);
        // The hardware's values (errors, temperatures, currents, referenced
        // flags) are read every cycle: from a view, not module by module.
        std::vector<void const*> watched = RobotMasterProbe(master).Locks();
        watched.push_back(&m_Locked->m_ListLock);
        WatchLocks(watched);
        long locks = 0;
        DataTypes::RobotState const before = Published();
        for (int i = 0; i < 200; ++i) {
            c.beforeCycle(master);
            m_Now += std::chrono::milliseconds(RobotMasterProbe(master).CycleTimeMS());
            long const start = WatchedLockCalls();
            master.tick();
            locks += WatchedLockCalls() - start;
        }
        EXPECT_EQ(locks, 0) << "robot master and module list locks taken in 200 cycles";
        // The cycles did their work: the arm moved where it should.
        bool const moves = std::string(c.name) != "idle";
        EXPECT_EQ(Published().jointSetPoints[0] != before.jointSetPoints[0], moves);
    }
}

// The program variables on the cycle's path: the robot's position the
// cycle publishes for "#position", the main program's file name it copies
// and the clients' variable writes it takes. Idle and running a program no
// cycle takes the memory's lock, the program list's or the robot master's,
// and clients writing variables add no lock at all to the cycles that apply
// their writes.
TEST_F(RobotMasterAllocationTest, CyclesTakeNoLockOfTheVariablesIdleRunningOrTakingClientWrites)
{
    struct Case {
        char const* name;
        bool program;
        bool clientWrites;
    };
    Case const cases[] = {{"idle", false, false}, {"running program", true, false}, {"client writes", true, true}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        RobotMaster& master = StartArm();
        if (c.program) {
            RobotMasterProbe(master).MainIPO().SetReplayMode(Programs::IPO::SINGLE);
            Tick();
            LoadMain(JointMove(1, {10, 20, 90, 0, 40, 0, 0, 0, 0}, 30.0F) + "\n" +
                     JointMove(2, {-30, 10, 80, 20, 30, 10, 0, 0, 0}, 10.0F));
            ASSERT_TRUE(master.Submit(Commands::StartProgram{}).Succeeded());
            ASSERT_TRUE(TickUntil([&] { return RobotMasterProbe(master).MainIPO().getCurrentCommand() == 1; }));
        }
        Tick(20);
        std::vector<void const*> memory{VariableLockProbe::Of(RobotMasterProbe(master).ProgramMemory()),
                                        VariableLockProbe::Of(RobotMasterProbe(master).MainIPO())};
        std::vector<void const*> watched = RobotMasterProbe(master).Locks();
        watched.insert(watched.end(), memory.begin(), memory.end());
        // Runs `cycles` cycles, each after `before`; all locks and the
        // watched ones the cycles took.
        auto const run = [&](int cycles, std::function<void(int)> const& before) {
            std::pair<long, long> locks{0, 0};
            for (int i = 0; i < cycles; ++i) {
                before(i);
                m_Now += std::chrono::milliseconds(RobotMasterProbe(master).CycleTimeMS());
                long const all = LockCalls();
                long const start = WatchedLockCalls();
                master.tick();
                locks.first += LockCalls() - all;
                locks.second += WatchedLockCalls() - start;
            }
            return locks;
        };
        WatchLocks(watched);
        DataTypes::RobotState const before = Published();
        auto const quiet = run(100, [](int) {});
        EXPECT_EQ(quiet.second, 0) << "locks of the variables or the robot master in 100 cycles";
        if (c.clientWrites) {
            // A CRI and a Modbus client each write a variable every cycle.
            run(100, [&master](int i) {
                for (char const* name : {"cri_counter", "mb_num_w1"}) {
                    RobotOperations::VariableWrite write;
                    write.name = name;
                    write.values[0] = i;
                    ASSERT_EQ(master.WriteVariable(write), RobotOperations::VariableWriteResult::Queued);
                }
            });
            WatchLocks(memory);
            long const memoryLocks = run(1, [](int) {}).second;
            EXPECT_EQ(memoryLocks, 0) << "nothing left to apply";
            EXPECT_DOUBLE_EQ(RobotMasterProbe(master).ProgramMemory().GetVariable("cri_counter").value, 99.0);
            EXPECT_DOUBLE_EQ(RobotMasterProbe(master).ProgramMemory().GetVariable("mb_num_w1").value, 99.0);
            long const unwritten = run(100, [](int) {}).first;
            auto const again = run(100, [&master](int i) {
                RobotOperations::VariableWrite write;
                write.name = "cri_counter";
                write.values[0] = 1000 + i;
                ASSERT_EQ(master.WriteVariable(write), RobotOperations::VariableWriteResult::Queued);
            });
            EXPECT_EQ(again.second, 0) << "locks of the variables taken to apply client writes";
            EXPECT_EQ(again.first, unwritten) << "locks the client writes add to the cycles";
        }
        // The cycles did their work: the arm moved where it should, and
        // "#position" shows where the cycle before the last one left it.
        DataTypes::RobotState const now = Published();
        EXPECT_EQ(now.jointSetPoints[0] != before.jointSetPoints[0], c.program);
        EXPECT_EQ(RobotMasterProbe(master).MainIPO().IsRunning(), c.program) << "all along";
        Tick();
        EXPECT_FLOAT_EQ(RobotMasterProbe(master).ProgramMemory().GetVariable("#position").state.jointSetPoints[0], now.jointSetPoints[0]);
    }
}

// A program that creates a variable, reads two and writes one in every
// cycle, while a CRI and a Modbus client write variables the cycle applies
// and a change callback is told of every change: the cycles take no lock of
// the variables (nor of the robot master) and allocate nothing.
TEST_F(RobotMasterAllocationTest, CyclesOfAProgramChangingVariablesTakeNoLockAndAllocateNothing)
{
    RobotMaster& master = StartArm();
    RobotMasterProbe(master).MainIPO().SetReplayMode(Programs::IPO::SINGLE);
    Tick();
    constexpr int PAIRS = 400;
    std::string program = R"(<Store Nr="1" Name="n" Type="number" Value="0"/>)"
                          "\n"
                          R"(<Store Nr="2" Name="step" Type="number" Value="1"/>)";
    for (int i = 0; i < PAIRS; ++i) {
        std::string const nr = std::to_string(3 + 2 * i);
        std::string const next = std::to_string(4 + 2 * i);
        program += "\n<Store Nr=\"" + nr + "\" Name=\"c" + std::to_string(i) + "\" Type=\"number\" Value=\"" +
                   std::to_string(i) + "\"/>\n<MathOperator Nr=\"" + next +
                   "\" Function=\"add\" FirstOperand=\"n\" SecondOperand=\"step\"/>";
    }
    LoadMain(program);
    long told = 0;
    master.SetVariableChangedCallback([&told](std::shared_ptr<Programs::MemoryPosition const> variable) {
        told += variable->kind;
    });
    ASSERT_TRUE(master.Submit(Commands::StartProgram{}).Succeeded());
    Tick(5);
    ASSERT_TRUE(RobotMasterProbe(master).MainIPO().IsRunning());

    std::vector<void const*> watched = RobotMasterProbe(master).Locks();
    watched.push_back(VariableLockProbe::Of(RobotMasterProbe(master).ProgramMemory()));
    WatchLocks(watched);
    std::size_t const variablesBefore = RobotMasterProbe(master).ProgramMemory().GetVariableNames().size();
    double const sumBefore = RobotMasterProbe(master).ProgramMemory().GetVariable("n").value;
    long const toldBefore = told;
    long locks = 0;
    long allocations = 0;
    constexpr int CYCLES = 30;
    for (int i = 0; i < CYCLES; ++i) {
        for (char const* name : {"cri_counter", "mb_num_w1"}) {
            RobotOperations::VariableWrite write;
            write.name = name;
            write.values[0] = i;
            ASSERT_EQ(master.WriteVariable(write), RobotOperations::VariableWriteResult::Queued);
        }
        m_Now += std::chrono::milliseconds(RobotMasterProbe(master).CycleTimeMS());
        long const lockStart = WatchedLockCalls();
        long const allocationStart = Corvane::Test::Allocations();
        master.tick();
        allocations += Corvane::Test::Allocations() - allocationStart;
        locks += WatchedLockCalls() - lockStart;
    }
    EXPECT_EQ(locks, 0) << "locks of the variables or the robot master in " << CYCLES << " cycles";
    EXPECT_EQ(allocations, 0) << "allocations in " << CYCLES << " cycles";
    // The cycles did the work: a variable created, n raised, a client's
    // write applied and a change told in each of them at least.
    ASSERT_TRUE(RobotMasterProbe(master).MainIPO().IsRunning());
    std::size_t const created = RobotMasterProbe(master).ProgramMemory().GetVariableNames().size() - variablesBefore;
    EXPECT_GE(created, static_cast<std::size_t>(CYCLES));
    EXPECT_GE(RobotMasterProbe(master).ProgramMemory().GetVariable("n").value - sumBefore, CYCLES);
    EXPECT_DOUBLE_EQ(RobotMasterProbe(master).ProgramMemory().GetVariable("cri_counter").value, CYCLES - 1);
    EXPECT_DOUBLE_EQ(RobotMasterProbe(master).ProgramMemory().GetVariable("mb_num_w1").value, CYCLES - 1);
    EXPECT_GE(told - toldBefore, 2 * CYCLES);
    master.SetVariableChangedCallback(nullptr);
}

// What the cycle hands to other threads (log lines, position lines, the
// CPU temperature request, a hardware command's steps) goes over without a
// lock and without a wake: the main loop's pass wakes the threads that take
// it. Counted on the cycle's thread: idle, running a program that logs (it
// restarts and says so, and the path planning thread finds each window's
// computation without a signal), and with a client's hardware command whose
// bus step the cycle hands to the worker and which runs meanwhile.
TEST_F(RobotMasterAllocationTest, CyclesWakeNoThreadAndTakeNoLockToHandWorkOver)
{
    std::mutex gate;
    std::condition_variable released;
    bool release = false;
    std::atomic<bool> onBus{false};
    struct Case {
        char const* name;
        std::function<void(RobotMaster&)> setUp;
        bool plansPaths;
    };
    Case const cases[] = {
        {"idle", [](RobotMaster&) {}, false},
        {"program that logs",
         [this](RobotMaster& master) {
             RobotMasterProbe(master).MainIPO().SetReplayMode(Programs::IPO::REPEAT);
             Tick();
             LoadMain(JointMove(1, {2, 0, 0, 0, 0, 0, 0, 0, 0}, 100.0F) + "\n" +
                      JointMove(2, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 100.0F));
             ASSERT_TRUE(master.Submit(Commands::StartProgram{}).Succeeded());
         },
         true},
        {"hardware command",
         [&](RobotMaster& master) {
             m_Protocol->m_OnCall = [&](std::string const& call) {
                 if (call == "EnableMotors(true)") {
                     onBus = true;
                     std::unique_lock<std::mutex> lock(gate);
                     released.wait(lock, [&] { return release; });
                 }
             };
             // A client's command: its pause ends and its bus step is handed
             // over within the counted cycles.
             std::thread client([&] { master.Submit(Commands::EnableMotors{}); });
             client.join();
         },
         false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        RobotMaster& master = StartArm();
        master.StartPositionLogging();
        c.setUp(master);
        if (HasFatalFailure()) {
            return;
        }
        WatchLocks(RobotMasterProbe(master).Locks());
        long locks = 0;
        long futexCalls = 0;
        long signals = 0;
        // At least 250 cycles; a program is ticked on until it has restarted
        // (a machine under load plans it later), and every cycle is counted.
        constexpr int CYCLES = 250;
        constexpr int CEILING = 20'000;
        bool restarted = false;
        int cycles = 0;
        for (int i = 0; i < CYCLES || (c.plansPaths && !restarted && i < CEILING); ++i, ++cycles) {
            m_Now += std::chrono::milliseconds(RobotMasterProbe(master).CycleTimeMS());
            long const lockStart = WatchedLockCalls();
            long const futexStart = FutexCalls();
            long const signalStart = SignalCalls();
            master.tick();
            locks += WatchedLockCalls() - lockStart;
            futexCalls += FutexCalls() - futexStart;
            signals += SignalCalls() - signalStart;
            // The main loop's pass, off the counted cycle.
            master.ServeCycleHandOvers();
            if (i % 4 == 3) {
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            restarted = restarted || AnyLineContains(TakeLogTexts(Logging::INFO), "IPO: Program done, restarting");
        }
        EXPECT_EQ(futexCalls, 0) << "futex calls in " << cycles << " cycles";
        EXPECT_EQ(signals, 0) << "condition variable signals in " << cycles << " cycles";
        EXPECT_EQ(locks, 0) << "robot master locks taken in " << cycles << " cycles";
        if (c.plansPaths) {
            EXPECT_TRUE(restarted) << "no restart in " << cycles << " cycles";
        } else if (std::string(c.name) == "hardware command") {
            EXPECT_TRUE(onBus.load()) << "the bus step did not start";
            EXPECT_TRUE(master.Status().commandRunning);
            {
                std::lock_guard<std::mutex> const lock(gate);
                release = true;
            }
            released.notify_all();
            EXPECT_TRUE(TickUntilCommandsDone());
            m_Protocol->m_OnCall = nullptr;
        }
    }
}

// What the cycle tells the operator when a client stops or pauses the
// program, and a hardware state text longer than a string keeps in place,
// reach the clients as they are, and the cycles that send or copy them
// allocate nothing: the texts wait in slots of their own until the main
// loop's pass hands them on, and the state text is copied into storage kept
// from cycle to cycle.
TEST_F(RobotMasterAllocationTest, CyclesThatTellTheOperatorOrCopyALongStateTextAllocateNothing)
{
    using Programs::IPO;
    // The robot moves along the program's path when the client's call
    // comes: the cycles bring it to rest, then stop or pause the program.
    auto const moving = [this](RobotMaster& master) {
        RobotMasterProbe(master).MainIPO().SetReplayMode(IPO::SINGLE);
        Tick();
        LoadMain(JointMove(1, {10, 20, 90, 0, 40, 0, 0, 0, 0}, 30.0F) + "\n" +
                 JointMove(2, {-30, 10, 80, 20, 30, 10, 0, 0, 0}, 30.0F));
        ASSERT_TRUE(master.Submit(Commands::StartProgram{}).Succeeded());
        ASSERT_TRUE(TickUntil([&] { return RobotMasterProbe(master).MainIPO().getCurrentCommand() == 1; }));
    };
    struct Case {
        char const* name;
        std::function<void(RobotMaster&)> setUp;
        // Runs on a client thread while the cycles run (may be empty).
        std::function<void(RobotMaster&)> client;
        // The cycles go on until this holds (at least 100 of them).
        std::function<bool(RobotMaster&)> done;
        char const* message;
    };
    Case const cases[] = {
        {"client stops the program", moving,
         [](RobotMaster& master) { master.Submit(Commands::StopProgram{IPO::USER}); },
         [](RobotMaster& master) { return RobotMasterProbe(master).MainIPO().GetRunState() == IPO::STOPPED; },
         "Stopping Program"},
        {"client pauses the program", moving,
         [](RobotMaster& master) { master.Submit(Commands::PauseProgram{IPO::USER}); },
         [](RobotMaster& master) { return RobotMasterProbe(master).MainIPO().GetRunState() == IPO::PAUSED; },
         "Pausing Program"},
        {"state text over 15 characters", [this](RobotMaster&) { m_Protocol->m_ErrorShort = "operation_enabled"; },
         nullptr, [this](RobotMaster&) { return Published().errorText == "operation_enabled"; }, nullptr},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        RobotMaster& master = StartArm();
        CaptureMessages();
        Tick(5);
        c.setUp(master);
        if (HasFatalFailure()) {
            return;
        }
        Tick(20);
        m_Messages.clear();
        long allocations = 0;
        int cycles = 0;
        auto const cycle = [&] {
            m_Now += std::chrono::milliseconds(RobotMasterProbe(master).CycleTimeMS());
            long const start = Allocations();
            master.tick();
            allocations += Allocations() - start;
            // The main loop's pass, off the counted cycle.
            master.ServeCycleHandOvers();
            if (++cycles % 4 == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        };
        std::atomic<bool> clientDone{!c.client};
        std::thread client;
        if (c.client) {
            client = std::thread([&] {
                c.client(master);
                clientDone = true;
            });
        }
        while ((cycles < 100 || !clientDone.load() || !c.done(master)) && cycles < 5000) {
            cycle();
        }
        if (client.joinable()) {
            client.join();
        }
        EXPECT_TRUE(c.done(master)) << "after " << cycles << " cycles";
        EXPECT_EQ(allocations, 0) << "allocations in " << cycles << " cycles";
        if (c.message != nullptr) {
            EXPECT_THAT(m_Messages, testing::Contains(std::string(c.message)));
        }
    }
}

// The moments at which a cycle once waited for a lock a client may hold:
// the first cycle after a client loaded or unloaded a program (the main
// program's name, longer than a string keeps in place, and its command
// count are copied), a reference-all from a client's start to its end (the
// sequence's steps, each joint's referencing), and a stop, a pause and a
// failure the cycle applies while a client holds the main interpreter's
// step lock (a load would). The cycles meanwhile wait for no lock, take
// none but the tries of the interpreters' locks, and allocate nothing; and
// the outcome is there: the name published, the joints referenced one by
// one, the program halted once the client let go.
TEST_F(RobotMasterAllocationTest, CyclesWaitForNoLockAndAllocateNothingAsProgramsChangeJointsAreReferencedOrAHaltWaits)
{
    using Programs::IPO;
    std::string const longName = "program_with_a_long_name.xml";
    std::atomic<int> referenced{0};
    // The robot moves along the program's path; slowly on its second move,
    // so that it still moves when a client thread a loaded machine starts
    // late (the cycles run on meanwhile) takes the lock.
    auto const moving = [this](RobotMaster& master) {
        LoadMain(JointMove(1, {10, 20, 90, 0, 40, 0, 0, 0, 0}, 30.0F) + "\n" +
                 JointMove(2, {-30, 10, 80, 20, 30, 10, 0, 0, 0}, 2.0F));
        ASSERT_TRUE(master.Submit(Commands::StartProgram{}).Succeeded());
        ASSERT_TRUE(TickUntil([&] { return RobotMasterProbe(master).MainIPO().getCurrentCommand() == 1; }));
    };
    // A client holds the main interpreter's step lock while another hands
    // `halt` to the cycle; the first lets go once the cycle applied it (or,
    // should the cycle wait for the lock, after a while).
    auto const underStepLock = [](std::function<void(RobotMaster&)> halt) {
        return [halt](RobotMaster& master) {
            std::atomic<bool> applied{false};
            std::atomic<bool> held{false};
            std::thread holder([&] {
                std::lock_guard<std::recursive_mutex> const lock(
                    VariableLockProbe::StepLock(RobotMasterProbe(master).MainIPO()));
                held = true;
                auto const ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                while (!applied.load() && std::chrono::steady_clock::now() < ceiling) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                // A few cycles more under the lock: the halt waits for it.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                EXPECT_TRUE(RobotMasterProbe(master).MainIPO().IsRunning()) << "halted under the client's lock";
            });
            while (!held.load()) {
                std::this_thread::yield();
            }
            EXPECT_TRUE(RobotMasterProbe(master).OnCycle([&] { halt(master); }));
            applied = true;
            holder.join();
        };
    };
    auto const stopped = [](RobotMaster& master) {
        return RobotMasterProbe(master).MainIPO().GetRunState() == IPO::STOPPED;
    };
    struct Case {
        char const* name;
        std::function<void(RobotMaster&)> setUp;
        // Runs on client threads while the cycles run.
        std::function<void(RobotMaster&)> client;
        // The cycles go on until this holds (within a ceiling).
        std::function<bool(RobotMaster&)> done;
        std::function<void(RobotMaster&)> check;
    };
    Case const cases[] = {
        {"programs loaded and unloaded",
         [&](RobotMaster&) {
             WriteProgram(longName,
                          JointMove(1, {20, 20, 90, 0, 40, 0, 0, 0, 0}, 50.0F) + "\n" +
                              JointMove(2, {10, 20, 90, 0, 40, 0, 0, 0, 0}, 50.0F));
             LoadMain(JointMove(1, {10, 20, 90, 0, 40, 0, 0, 0, 0}, 50.0F));
         },
         [&](RobotMaster& master) {
             IPO& ipo = RobotMasterProbe(master).MainIPO();
             for (int i = 0; i < 3; ++i) {
                 EXPECT_EQ(ipo.LoadProgramSynchronous(longName, true), Motion::IpoResult::Ok);
                 EXPECT_EQ(master.Submit(Commands::DeleteProgram{}), CommandResult::Done());
                 EXPECT_EQ(ipo.LoadProgramSynchronous(longName, true), Motion::IpoResult::Ok);
             }
         },
         [&](RobotMaster&) { return Published().programFile == longName; },
         [&](RobotMaster&) { EXPECT_EQ(Published().programCommandCount, 2); }},
        {"reference-all",
         [&](RobotMaster& master) {
             master.Submit(Commands::EnableMotors{});
             ASSERT_TRUE(TickUntilCommandsDone());
             m_Protocol->m_OnCall = [&](std::string const& call) {
                 if (call == "ReferenceSingleJoint") {
                     ++referenced;
                 }
             };
         },
         [](RobotMaster& master) {
             EXPECT_EQ(master.Submit(Commands::ReferenceAll{false}), CommandResult::Accepted());
         },
         [](RobotMaster& master) {
             return !RobotMasterProbe(master).ReferenceAll().IsActive() && !master.Status().commandRunning;
         },
         [&](RobotMaster&) { EXPECT_EQ(referenced.load(), 3) << "joints referenced"; }},
        {"stop under the client's step lock", moving,
         underStepLock([](RobotMaster& master) { master.Submit(Commands::StopProgram{IPO::USER}); }), stopped,
         [](RobotMaster& master) { EXPECT_EQ(RobotMasterProbe(master).MainIPO().GetLastStopReason(), IPO::USER); }},
        {"pause under the client's step lock", moving,
         underStepLock([](RobotMaster& master) { master.Submit(Commands::PauseProgram{IPO::USER}); }),
         [](RobotMaster& master) {
             IPO& ipo = RobotMasterProbe(master).MainIPO();
             return ipo.GetRunState() == IPO::PAUSED && !ipo.IsPausing();
         },
         [](RobotMaster&) {}},
        {"failure under the client's step lock", moving,
         underStepLock([failure = std::string("Hardware error of a drive")](RobotMaster& master) {
             RobotMasterProbe(master).MainIPO().ErrorState(IPO::ERROR, true, failure);
         }),
         stopped,
         [](RobotMaster& master) { EXPECT_EQ(RobotMasterProbe(master).MainIPO().GetLastStopReason(), IPO::ERROR); }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        m_Settings.jointToRef = {0, 2, 4, -1, -1, -1, -1, -1, -1};
        m_Settings.refDelay = {};
        RobotMaster& master = StartArm();
        RobotMasterProbe(master).MainIPO().SetReplayMode(IPO::SINGLE);
        Tick(5);
        referenced = 0;
        c.setUp(master);
        if (HasFatalFailure()) {
            return;
        }
        Tick(20);
        // The locks the cycle tries, and the work lock (last).
        std::vector<void const*> watched = VariableLockProbe::Tried(master);
        watched.push_back(&RobotMasterProbe(master).WorkLock());
        WatchLocks(watched);
        CycleCallCounts counts;
        int cycles = 0;
        StallClock stalls(master, watched.size() - 1);
        auto const cycle = [&] {
            m_Now += std::chrono::milliseconds(RobotMasterProbe(master).CycleTimeMS());
            counts += stalls.Count([&master] { master.tick(); });
            Foundation::CycleThread::Leave();
            // The main loop's pass, off the counted cycle.
            master.ServeCycleHandOvers();
            if (++cycles % 4 == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        };
        std::atomic<bool> clientDone{false};
        std::thread client([&] {
            c.client(master);
            clientDone = true;
        });
        auto const ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((!clientDone.load() || !c.done(master)) && std::chrono::steady_clock::now() < ceiling) {
            cycle();
        }
        client.join();
        WatchLocks(std::vector<void const*>{});
        EXPECT_TRUE(c.done(master)) << "after " << cycles << " cycles";
        c.check(master);
        EXPECT_EQ(counts.watchedWaits, 0) << "waits for an interpreter's lock in " << cycles << " cycles";
        EXPECT_EQ(counts.locks, 0) << "locks taken in " << cycles << " cycles (" << stalls.HeldUp()
                                   << " more waited for a client after a stall)";
        EXPECT_EQ(counts.futexCalls, 0) << "futex calls in " << cycles << " cycles";
        EXPECT_EQ(counts.allocations, 0) << "allocations in " << cycles << " cycles";
        m_Protocol->m_OnCall = nullptr;
    }
}

// Clients drive the arm while the cycles run: a program starts, runs blended
// with the planner working ahead, pauses, resumes and stops, a new CRI
// client takes its copy of the kinematic model (after another changed the
// joint limits), and a client jogs, joint by joint and in a user frame. Each
// client runs on a thread of its own; the cycles meanwhile take no lock,
// make no futex call, signal no condition variable and allocate nothing. The
// locks counted are all but the interpreters' step locks, which a cycle
// tries without waiting, the program lists' locks of the main and the move
// interpreter, which the cycle tries when it swaps in a load's or a direct
// move's programs, and the program variables' lock. The interpreters' load
// locks are counted: loads hand their programs to the cycle.
TEST_F(RobotMasterAllocationTest, CyclesTakeNoLockWakeNoThreadAndAllocateNothingWhileClientsDriveTheArm)
{
    // Blended linear moves around the start pose: more than one window, so
    // the planner plans the next one while the robot follows the current.
    auto const blendedProgram = [this](RobotMaster& master, float velocity) {
        std::array<float, 9> const first{10, 20, 90, 0, 40, 0, 0, 0, 0};
        DataTypes::RobotState const start = PoseAtJoints(master, first);
        DataTypes::Vector3 const p = start.tcp.GetTranslation();
        std::string body = JointMove(1, first, 100.0F);
        float const corners[][2] = {{40, 0}, {40, 40}, {0, 40}, {0, 0}, {40, 0}, {40, 40}, {0, 40}, {0, 0}};
        int nr = 2;
        for (auto const& corner : corners) {
            body += '\n';
            body += LinearMove(nr++, p.x + corner[0], p.y + corner[1], p.z, start.A, start.B, start.C, velocity, 10.0F);
        }
        LoadMain(body);
    };
    // Polls until the condition holds, with a generous ceiling.
    auto const waitFor = [](std::function<bool()> const& condition) {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    };
    using Programs::IPO;
    struct Case {
        char const* name;
        std::function<void(RobotMaster&)> setUp;
        // Runs on a client thread while the cycles run.
        std::function<void(RobotMaster&)> client;
        // Cycles counted after the client ended.
        int cyclesAfter;
        std::function<void(RobotMaster&)> check;
    };
    // The furthest command the program reached in the counted cycles.
    int furthest = -1;
    std::atomic<bool> sawWindowAhead{false};
    std::unique_ptr<Kinematic::RobotKinematic> copy;
    std::array<std::array<float, 2>, 9> limits{};
    for (auto& joint : limits) {
        joint = {-140.0F, 140.0F};
    }
    Case const cases[] = {
        {"program start", [&](RobotMaster& master) { blendedProgram(master, 200.0F); },
         [&](RobotMaster& master) { EXPECT_TRUE(master.Submit(Commands::StartProgram{}).Succeeded()); }, 300,
         [](RobotMaster& master) { EXPECT_TRUE(RobotMasterProbe(master).MainIPO().IsRunning()); }},
        {"blended program planned ahead",
         [&](RobotMaster& master) {
             blendedProgram(master, 100.0F);
             ASSERT_TRUE(master.Submit(Commands::StartProgram{}).Succeeded());
             ASSERT_TRUE(TickUntil([&] { return RobotMasterProbe(master).MainIPO().getCurrentCommand() >= 1; }));
         },
         [](RobotMaster&) {}, 600,
         [&](RobotMaster& master) {
             EXPECT_TRUE(sawWindowAhead.load()) << "no window was planned ahead";
             EXPECT_GE(furthest, 4) << "the program did not reach the window planned ahead";
             EXPECT_TRUE(RobotMasterProbe(master).MainIPO().IsRunning()) << "counted up to its end";
         }},
        {"pause, resume and stop",
         [&](RobotMaster& master) {
             blendedProgram(master, 100.0F);
             ASSERT_TRUE(master.Submit(Commands::StartProgram{}).Succeeded());
             ASSERT_TRUE(TickUntil([&] { return RobotMasterProbe(master).MainIPO().getCurrentCommand() >= 2; }));
         },
         [&](RobotMaster& master) {
             IPO& ipo = RobotMasterProbe(master).MainIPO();
             master.Submit(Commands::PauseProgram{IPO::USER});
             EXPECT_TRUE(waitFor([&] { return ipo.GetRunState() == IPO::PAUSED && !ipo.IsPausing(); }));
             EXPECT_TRUE(master.Submit(Commands::StartProgram{}).Succeeded());
             EXPECT_TRUE(waitFor([&] { return ipo.IsRunning() && !ipo.IsPausing(); }));
             master.Submit(Commands::StopProgram{IPO::USER});
             EXPECT_TRUE(waitFor([&] { return ipo.GetRunState() == IPO::STOPPED; }));
         },
         20, [](RobotMaster& master) { EXPECT_FALSE(RobotMasterProbe(master).MainIPO().IsRunning()); }},
        {"new CRI client", [](RobotMaster& master) { master.StartPositionLogging(); },
         [&](RobotMaster& master) {
             ASSERT_EQ(master.Submit(Commands::SetJointLimits{limits}), CommandResult::Done());
             copy = master.CloneKinematic();
         },
         20,
         [&](RobotMaster& master) {
             // The copy is the model as it is now: limits, tool, axes and
             // joints, and it moves as the model does.
             Kinematic::RobotKinematic& model = *RobotMasterProbe(master).KinematicModel();
             ASSERT_NE(copy, nullptr);
             Kinematic::LimitArray ours{};
             Kinematic::LimitArray theirs{};
             model.GetMinMaxValues(ours);
             copy->GetMinMaxValues(theirs);
             EXPECT_EQ(theirs, ours);
             EXPECT_FLOAT_EQ(theirs[0][0], -140.0F);
             EXPECT_EQ(copy->tool.name, model.tool.name);
             EXPECT_EQ(copy->externalAxisCount, model.externalAxisCount);
             Kinematic::JointArray joints{};
             Kinematic::JointArray copied{};
             model.GetJoints(joints);
             copy->GetJoints(copied);
             for (std::size_t j = 0; j < joints.size(); ++j) {
                 EXPECT_NEAR(copied[j], joints[j], 1e-4) << "joint " << j;
             }
             Kinematic::JointArray const bent{15, 25, 80, 10, 30, 5, 0, 0, 0};
             DataTypes::RobotState a;
             DataTypes::RobotState b;
             auto check = model.clone();
             check->SetJoints(bent, false);
             check->GetPosition(a);
             copy->SetJoints(bent, false);
             copy->GetPosition(b);
             EXPECT_EQ(a.tcp.GetTranslation().x, b.tcp.GetTranslation().x);
             EXPECT_EQ(a.tcp.GetTranslation().z, b.tcp.GetTranslation().z);
         }},
        {"direct moves, each over the one before", [](RobotMaster&) {},
         [](RobotMaster& master) {
             for (int i = 0; i < 6; ++i) {
                 RobotOperations::DirectMove move;
                 move.joints = {i % 2 == 0 ? 40.0F : -20.0F, 20, 90, 0, 40, 0, 0, 0, 0};
                 move.velocity = 100.0F;
                 CommandResult const result = master.Submit(move);
                 EXPECT_EQ(result, CommandResult::Accepted()) << result.reason();
                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
             }
         },
         20, [](RobotMaster& master) { EXPECT_EQ(SkippedInterpreterSteps(master), 0U); }},
        {"loads and offsets",
         [&](RobotMaster& master) {
             blendedProgram(master, 100.0F);
             WriteProgram("other.xml", JointMove(1, {20, 20, 90, 0, 40, 0, 0, 0, 0}, 50.0F));
         },
         [&](RobotMaster& master) {
             IPO& ipo = RobotMasterProbe(master).MainIPO();
             for (int i = 0; i < 4; ++i) {
                 EXPECT_EQ(ipo.LoadProgramSynchronous(i % 2 == 0 ? "other.xml" : "main.xml", true),
                           Motion::IpoResult::Ok);
                 master.Submit(Commands::SetMainProgramOffset{{1, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}});
                 master.Submit(Commands::ResetProgramOffsets{});
             }
             EXPECT_TRUE(master.Submit(Commands::StartProgram{}).Succeeded());
         },
         300,
         [](RobotMaster& master) {
             EXPECT_EQ(RobotMasterProbe(master).MainIPO().getMainProgramFile(), "main.xml");
             EXPECT_EQ(SkippedInterpreterSteps(master), 0U);
         }},
        {"jog",
         [](RobotMaster& master) {
             double const home[9] = {10, 20, 90, 0, 40, 0, 0, 0, 0};
             master.SetHomePos(home);
         },
         [&](RobotMaster& master) {
             for (int i = 0; i < 100; ++i) {
                 master.Submit(Commands::SetJogValues{{20, 0, 0, 0, 0, 0, 0, 0, 0}});
                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
             }
         },
         0, [](RobotMaster&) {}},
        // Cartesian jogging in a stored frame whose x axis is the base's y
        // axis, with a name longer than a string keeps in place.
        {"Cartesian jog in a user frame",
         [this](RobotMaster& master) {
             double const home[9] = {10, 20, 90, 0, 40, 0, 0, 0, 0};
             master.SetHomePos(home);
             m_Frames->DefineUserFrame("Workbench_Left_Corner",
                                       DataTypes::UserFrame({100, 0, 0}, {100, 10, 0}, {90, 0, 0}));
             m_Frames->SetActiveFrame("Workbench_Left_Corner");
             master.Submit(Commands::SetMotionMode{RobotMaster::ROBOT_CART_BASE});
             Tick(20);
             m_JogStart = Published();
         },
         [&](RobotMaster& master) {
             for (int i = 0; i < 100; ++i) {
                 master.Submit(Commands::SetJogValues{{20, 0, 0, 0, 0, 0, 0, 0, 0}});
                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
             }
         },
         0,
         [this](RobotMaster&) {
             DataTypes::RobotState const now = Published();
             EXPECT_EQ(now.kinematicState, 0);
             EXPECT_GT(now.tcp(1, 3) - m_JogStart.tcp(1, 3), 1.0F) << "along the frame's x axis";
             EXPECT_NEAR(now.tcp(0, 3), m_JogStart.tcp(0, 3), 0.05F);
             EXPECT_NEAR(now.tcp(2, 3), m_JogStart.tcp(2, 3), 0.05F);
         }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        RobotMaster& master = StartArm();
        RobotMasterProbe(master).MainIPO().SetReplayMode(IPO::SINGLE);
        // The hardware reports ready.
        Tick(5);
        c.setUp(master);
        if (HasFatalFailure()) {
            return;
        }
        Tick(20);
        Programs::PathGenerator* const generator = RobotMasterProbe(master).MainIPO().GetPathGenerator();
        std::vector<void const*> uncounted = VariableLockProbe::Tried(master);
        // Tried without waiting when a client posted offsets.
        uncounted.push_back(VariableLockProbe::SettingsOf(RobotMasterProbe(master).MainIPO()));
        uncounted.push_back(VariableLockProbe::SettingsOf(RobotMasterProbe(master).LogicIPO()));
        // Waited for only after a stall (StallClock), last.
        uncounted.push_back(&RobotMasterProbe(master).WorkLock());
        WatchLocks(uncounted);
        StallClock stalls(master, uncounted.size() - 1);
        sawWindowAhead = false;
        furthest = -1;
        DataTypes::RobotState const before = Published();
        long locks = 0;
        long futexCalls = 0;
        long signals = 0;
        long allocations = 0;
        int cycles = 0;
        auto const cycle = [&] {
            m_Now += std::chrono::milliseconds(RobotMasterProbe(master).CycleTimeMS());
            Corvane::Test::CycleCallCounts const counts = stalls.Count([&master] { master.tick(); });
            locks += counts.locks;
            futexCalls += counts.futexCalls;
            signals += counts.signals;
            allocations += counts.allocations;
            // The main loop's pass, off the counted cycle.
            master.ServeCycleHandOvers();
            if (generator != nullptr && generator->m_NextWindowReady) {
                sawWindowAhead = true;
            }
            furthest = std::max(furthest, RobotMasterProbe(master).MainIPO().getCurrentCommand());
            if (++cycles % 4 == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        };
        std::atomic<bool> done{false};
        std::thread client([&] {
            c.client(master);
            done = true;
        });
        while (!done.load()) {
            cycle();
        }
        client.join();
        // A loaded machine may plan the first window later than the counted
        // cycles run: the cycles go on until the program made the progress
        // the case checks, within a generous ceiling of real time.
        auto const moved = [&] {
            DataTypes::RobotState const now = Published();
            return !std::equal(std::begin(now.jointSetPoints), std::end(now.jointSetPoints),
                               std::begin(before.jointSetPoints));
        };
        auto const progressed = [&] {
            std::string const name(c.name);
            if (name == "new CRI client") {
                return true;
            }
            if (name == "blended program planned ahead") {
                return furthest >= 4 && moved();
            }
            return moved();
        };
        auto const ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int i = 0; i < c.cyclesAfter || (!progressed() && std::chrono::steady_clock::now() < ceiling); ++i) {
            cycle();
        }
        EXPECT_EQ(locks, 0) << "locks taken in " << cycles << " cycles (" << stalls.HeldUp()
                            << " more waited for a client after a stall)";
        EXPECT_EQ(futexCalls, 0) << "futex calls in " << cycles << " cycles";
        EXPECT_EQ(signals, 0) << "condition variable signals in " << cycles << " cycles";
        EXPECT_EQ(allocations, 0) << "allocations in " << cycles << " cycles";
        c.check(master);
        if (std::string(c.name) != "new CRI client") {
            DataTypes::RobotState const now = Published();
            EXPECT_FALSE(std::equal(std::begin(now.jointSetPoints), std::end(now.jointSetPoints),
                                    std::begin(before.jointSetPoints)))
                << "the arm did not move";
        }
    }
}

} // namespace
} // namespace Corvane::Test

} // namespace
