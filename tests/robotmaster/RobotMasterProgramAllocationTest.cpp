// The control cycle takes no lock, wakes no thread and allocates nothing
// while a program steps through every kind of element of the language
// (variables, math, conditions, loops, waits, outputs, gripper, velocity,
// every motion, user frames, sub-programs, pauses and the palletising
// grids), at both cycle times, nor when a clear of the variables happens on
// the cycle itself (the end of a referencing with a program) or after the
// Modbus exchange variables were switched off and on again. Every
// allocation, lock acquisition, signal and futex call on the cycle's thread
// is counted, and told per element of the program.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "robotmaster/UserFrameStore.h"

#include "robotmaster/RobotMasterFixture.h"
#include "robotmaster/StallClock.h"
#include "support/CycleCallCounts.h"
#include "support/RobotMasterProbe.h"

using namespace Corvane;
using namespace Corvane::Test;

namespace Corvane::Test {

// The locks a cycle may try without waiting: the interpreters' step locks
// and their program lists' (a load's or a direct move's programs swapped
// in), and the program variables' lock, which with the cycle as their
// writer no cycle takes.
class VariableLockProbe {
public:
    static std::vector<void const*> Tried(RobotMaster& master)
    {
        RobotMasterProbe probe(master);
        return {&probe.MainIPO().m_StepMutex,    &probe.LogicIPO().m_StepMutex,
                &probe.MoveToIPO().m_StepMutex,  &probe.MoveToIPO().m_ProgramsMutex,
                &probe.MainIPO().m_ProgramsMutex, &probe.ProgramMemory().m_Mutex};
    }
};

namespace {

// What the cycles did on their thread.
using CycleCounts = Corvane::Test::CycleCallCounts;

class RobotMasterProgramAllocationTest : public RobotMasterTest {
protected:
    RobotMasterProgramAllocationTest()
    {
        m_AdjustServices = [this](RobotMasterServices& services) { services.userFrames = m_Frames; };
    }

    // A started six-axis arm at this cycle time.
    RobotMaster& StartArmAt(int cycleMs)
    {
        std::string lines = Arm6RobotLines();
        std::string const four = "CycleTimeMS=\"4\"";
        lines.replace(lines.find(four), four.size(), "CycleTimeMS=\"" + std::to_string(cycleMs) + "\"");
        WriteRobotFile(lines);
        RobotMaster& master = Make(true);
        master.Init("Arm", "Arm6", "Arm6/Arm6.xml");
        master.FinishInit();
        TakeLogLines();
        return master;
    }

    // One counted cycle, then the main loop's pass off the count (unless
    // a thread of its own serves it, as the main loop does); the counts go
    // to the element the main interpreter stood at when the cycle began.
    void CountedCycle(RobotMaster& master, bool servePass = true)
    {
        Programs::IPO& ipo = RobotMasterProbe(master).MainIPO();
        std::string const at = std::to_string(ipo.GetActiveProgram()) + ":" + std::to_string(ipo.getCurrentCommand());
        m_Now += std::chrono::milliseconds(RobotMasterProbe(master).CycleTimeMS());
        std::array<long, MAX_WATCHED> waitsBefore{};
        for (std::size_t i = 0; i < waitsBefore.size(); ++i) {
            waitsBefore[i] = WatchedWaitingLockCalls(i);
        }
        CycleCounts const counts = m_Stalls->Count([&master] { master.tick(); });
        for (std::size_t i = 0; i < waitsBefore.size(); ++i) {
            m_WaitsAt[i] += WatchedWaitingLockCalls(i) - waitsBefore[i];
        }
        Foundation::CycleThread::Leave();
        if (servePass) {
            master.ServeCycleHandOvers();
        }
        if (counts.Any()) {
            m_ByElement[at] += counts;
        }
        m_Total += counts;
        if (++m_Cycles % 4 == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    // Watches the locks a cycle may try, and the mailbox's work lock (last),
    // whose waits CountedCycle judges; and resets the counts.
    void WatchCycleLocks(RobotMaster& master, std::vector<void const*> tried)
    {
        std::size_t const workLock = tried.size();
        tried.push_back(&RobotMasterProbe(master).WorkLock());
        WatchLocks(tried);
        m_Stalls.emplace(master, workLock);
        m_ByElement.clear();
        m_Total = {};
        m_WaitsAt = {};
        m_Cycles = 0;
    }
    void EndCounting() { WatchLocks(std::vector<void const*>{}); }

    // "program:element allocations/locks/futex/signals" of every element
    // whose cycles did any, with the element's line.
    std::string Breakdown(std::vector<std::string> const& lines) const
    {
        std::ostringstream text;
        text << m_Cycles << " cycles (" << (m_Stalls ? m_Stalls->HeldUp() : 0)
             << " waited for a client after a stall)"
             << "; per program:element (allocations, locks, futex calls, signals, waits on tried locks):";
        for (auto const& [at, counts] : m_ByElement) {
            text << "\n  " << at << " (" << counts.allocations << ", " << counts.locks << ", " << counts.futexCalls
                 << ", " << counts.signals << ", " << counts.watchedWaits << ")";
            std::size_t const colon = at.find(':');
            if (at.substr(0, colon) == "0") {
                int const index = std::stoi(at.substr(colon + 1));
                if (index >= 0 && static_cast<std::size_t>(index) < lines.size()) {
                    text << " " << lines[static_cast<std::size_t>(index)].substr(0, 60);
                }
            }
        }
        return text.str();
    }

    std::shared_ptr<UserFrameStore> m_Frames = std::make_shared<UserFrameStore>();
    std::map<std::string, CycleCounts> m_ByElement;
    CycleCounts m_Total;
    // The cycles' waits on each of the watched locks.
    std::array<long, MAX_WATCHED> m_WaitsAt{};
    int m_Cycles = 0;
    // Judges the cycles' waits on the work lock (WatchCycleLocks).
    std::optional<StallClock> m_Stalls;
};

// The lines of a program with every kind of element the program commands
// know, names longer than a string keeps in place, numbered in order.
class ProgramLines {
public:
    template <typename... Args> void Add(char const* format, Args... args)
    {
        char element[600];
        std::snprintf(element, sizeof element, format, static_cast<int>(m_Lines.size()) + 1, args...);
        m_Lines.emplace_back(element);
    }
    std::string Body() const
    {
        std::string body;
        for (std::string const& line : m_Lines) {
            body += line + "\n";
        }
        return body;
    }
    std::vector<std::string> m_Lines;
};

TEST_F(RobotMasterProgramAllocationTest, EveryElementKindStepsWithoutLockWakeOrAllocationAtBothCycleTimes)
{
    for (int const cycleMs : {4, 10}) {
        SCOPED_TRACE("cycle " + std::to_string(cycleMs) + " ms");
        RobotMaster& master = StartArmAt(cycleMs);
        ASSERT_EQ(RobotMasterProbe(master).CycleTimeMS(), cycleMs);
        RobotMasterProbe(master).MainIPO().SetReplayMode(Programs::IPO::SINGLE);
        // A stored frame whose x axis is the base's y axis.
        m_Frames->DefineUserFrame("Workbench_Left_Corner_Frame",
                                  DataTypes::UserFrame({100, 0, 0}, {100, 10, 0}, {90, 0, 0}));
        Tick(5);
        std::array<float, 9> const first{10, 20, 90, 0, 40, 0, 0, 0, 0};
        DataTypes::RobotState const start = PoseAtJoints(master, first);
        DataTypes::Vector3 const p = start.tcp.GetTranslation();
        double const a = start.A;
        double const b = start.B;
        double const c = start.C;

        WriteProgram("sub_of_every_element.xml",
                     R"(<Store Nr="1" Type="number" Name="counted_in_the_sub_program" Value="7"/>)"
                     "\n"
                     R"(<MathOperator Nr="2" Function="multiply" FirstOperand="counted_in_the_sub_program" SecondOperand="3"/>)");
        ProgramLines program;
        program.Add(R"(<Comment Nr="%d" Descr="every element on the cycle"/>)");
        program.Add(R"(<Store Nr="%d" Type="number" Name="counter_of_every_pass" Value="0"/>)");
        program.Add(R"(<Store Nr="%d" Type="number" Name="step_of_every_pass" Value="1"/>)");
        program.Add(JointMove(0, first, 100.0F).replace(11, 1, "%d").c_str());
        program.Add(R"(<Store Nr="%d" Type="position" Name="corner_first_of_the_tray"/>)");
        program.Add(R"(<Store Nr="%d" Type="position" Name="corner_second_of_the_tray"/>)");
        program.Add(R"(<Store Nr="%d" Type="position" Name="corner_third_of_the_tray"/>)");
        program.Add(R"(<MathOperator Nr="%d" Function="add" FirstOperand="corner_second_of_the_tray.y" SecondOperand="20"/>)");
        program.Add(R"(<MathOperator Nr="%d" Function="subtract" FirstOperand="corner_third_of_the_tray.x" SecondOperand="20"/>)");
        program.Add(R"(<Store Nr="%d" Type="position" Name="position_stored_whole_here" Value="%.4f %.4f %.4f %.4f %.4f %.4f"/>)",
                    p.x + 10.0, static_cast<double>(p.y), static_cast<double>(p.z), a, b, c);
        program.Add(R"(<Linear Nr="%d" UserFrame="#base" Source="numerical" x="%.4f" y="%.4f" z="%.4f" a="%.4f" b="%.4f" c="%.4f" e1="0" e2="0" e3="0" vel="200" acc="100" smooth="0" AbortCondition="false"/>)",
                    p.x + 30.0, static_cast<double>(p.y), static_cast<double>(p.z), a, b, c);
        program.Add(R"(<Circular Nr="%d" Source="numerical" UserFrame="#base" p1x="%.4f" p1y="%.4f" p1z="%.4f" p2x="%.4f" p2y="%.4f" p2z="%.4f" a="%.4f" b="%.4f" c="%.4f" e1="0" e2="0" e3="0" useAngle="false" angle="0" vel="200" acc="100" smooth="0" AbortCondition="false"/>)",
                    p.x + 45.0, p.y + 15.0, static_cast<double>(p.z), p.x + 30.0, p.y + 30.0,
                    static_cast<double>(p.z), a, b, c);
        program.Add(R"(<Relative Nr="%d" MoType="CartBase" UserFrame="#base" x="0" y="0" z="-10" vel="200" AbortCondition="false"/>)");
        program.Add(R"(<Relative Nr="%d" MoType="CartBase" UserFrame="Workbench_Left_Corner_Frame" x="10" y="0" z="0" vel="200" AbortCondition="false"/>)");
        program.Add(R"(<Relative Nr="%d" MoType="CartTool" x="0" y="0" z="5" vel="200" AbortCondition="false"/>)");
        program.Add(R"(<Relative Nr="%d" MoType="Joint" a1="5" velPercent="100" AbortCondition="GSig9"/>)");
        program.Add(R"(<Joint Nr="%d" Source="variable" VariableName="corner_first_of_the_tray" velPercent="100" AbortCondition="false"/>)");
        program.Add(R"(<SetVel Nr="%d" Joint="0" Vel="5" Acc="100"/>)");
        program.Add(R"(<Gripper Nr="%d" Position="50"/>)");
        program.Add(R"(<Output Nr="%d" Channel="DOut1" State="true"/>)");
        program.Add(R"(<Output Nr="%d" Channel="GSig5" State="true"/>)");
        program.Add(R"(<Wait Nr="%d" Type="Time" Seconds="0.05"/>)");
        program.Add(R"(<Wait Nr="%d" Type="Conditional" Condition="GSig5 and counter_of_every_pass &gt;= 0 and corner_first_of_the_tray.z &gt; -10000"/>)");
        program.Add(R"(<MathOperator Nr="%d" Function="add" FirstOperand="counter_of_every_pass" SecondOperand="step_of_every_pass"/>)");
        program.Add(R"(<If Nr="%d" Condition="counter_of_every_pass &lt; 10"/>)");
        program.Add(R"(<Output Nr="%d" Channel="DOut2" State="true"/>)");
        program.Add(R"(<Else Nr="%d"/>)");
        program.Add(R"(<Output Nr="%d" Channel="DOut2" State="false"/>)");
        program.Add(R"(<EndIf Nr="%d"/>)");
        program.Add(R"(<Loop Nr="%d" Mode="Count" Times="2"/>)");
        program.Add(R"(<MathOperator Nr="%d" Function="add" FirstOperand="counter_of_every_pass" SecondOperand="1"/>)");
        program.Add(R"(<EndLoop Nr="%d"/>)");
        program.Add(R"(<Loop Nr="%d" Mode="DIn" Condition="counter_of_every_pass &gt;= 6"/>)");
        program.Add(R"(<MathOperator Nr="%d" Function="add" FirstOperand="counter_of_every_pass" SecondOperand="1"/>)");
        program.Add(R"(<EndLoop Nr="%d"/>)");
        program.Add(R"(<MatrixDefinition Nr="%d" Name="Tray_Of_The_Station" CntX="2" CntY="2" VarPointA="corner_first_of_the_tray" VarPointB="corner_second_of_the_tray" VarPointC="corner_third_of_the_tray"/>)");
        program.Add(R"(<Store Nr="%d" Type="number" Name="index_into_the_tray" Value="3"/>)");
        program.Add(R"(<MatrixQuery Nr="%d" Name="tray_of_the_station" VarIndex="index_into_the_tray" VarTargetPos="queried_cell_of_the_tray" VarCntX="queried_column_of_tray" VarCntY="queried_row_of_the_tray"/>)");
        program.Add(R"(<Matrix Nr="%d" CntX="2" CntY="2" VarPointA="corner_first_of_the_tray" VarPointB="corner_second_of_the_tray" VarPointC="corner_third_of_the_tray" VarTargetPos="cell_of_the_matrix_loop" VarCntX="column_of_the_matrix" VarCntY="row_of_the_matrix_loop"/>)");
        program.Add(R"(<Linear Nr="%d" Source="variable" VariableName="cell_of_the_matrix_loop" vel="200" acc="100" smooth="0" AbortCondition="false"/>)");
        program.Add(R"(<MathOperator Nr="%d" Function="add" FirstOperand="counter_of_every_pass" SecondOperand="1"/>)");
        program.Add(R"(<MatrixEnd Nr="%d"/>)");
        program.Add(R"(<Sub Nr="%d" File="sub_of_every_element.xml"/>)");
        program.Add(R"(<Pause Nr="%d"/>)");
        program.Add(R"(<Store Nr="%d" Type="number" Name="after_the_pause_marker" Value="1"/>)");
        LoadMain(program.Body());
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(master.Submit(Commands::StartProgram{}).Succeeded());
        Tick(3);

        WatchCycleLocks(master, VariableLockProbe::Tried(master));
        Programs::IPO& ipo = RobotMasterProbe(master).MainIPO();
        // A client starts the program again when it paused.
        std::atomic<bool> stop{false};
        std::atomic<bool> resumed{false};
        std::thread client([&] {
            auto const ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (!stop.load() && std::chrono::steady_clock::now() < ceiling) {
                if (ipo.GetRunState() == Programs::IPO::PAUSED && !ipo.IsPausing()) {
                    EXPECT_TRUE(master.Submit(Commands::StartProgram{}).Succeeded());
                    resumed = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        auto const ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while ((!resumed.load() || ipo.IsRunning()) && std::chrono::steady_clock::now() < ceiling) {
            CountedCycle(master);
        }
        stop = true;
        client.join();
        EndCounting();
        EXPECT_TRUE(resumed.load()) << "the program never paused";
        EXPECT_FALSE(ipo.IsRunning()) << "the program did not end";

        std::string const breakdown = Breakdown(program.m_Lines);
        EXPECT_EQ(m_Total.allocations, 0) << breakdown;
        EXPECT_EQ(m_Total.locks, 0) << breakdown;
        EXPECT_EQ(m_Total.futexCalls, 0) << breakdown;
        EXPECT_EQ(m_Total.signals, 0) << breakdown;

        // The elements did their work.
        Programs::ProgramMemory& memory = RobotMasterProbe(master).ProgramMemory();
        // 1 + 2 (loop) + 3 (until >= 6) + 4 (cells).
        EXPECT_DOUBLE_EQ(memory.GetVariable("counter_of_every_pass").value, 10.0);
        EXPECT_DOUBLE_EQ(memory.GetVariable("counted_in_the_sub_program").value, 21.0);
        EXPECT_DOUBLE_EQ(memory.GetVariable("after_the_pause_marker").value, 1.0);
        Programs::MemoryPosition const corner = memory.GetVariable("corner_first_of_the_tray");
        Programs::MemoryPosition const queried = memory.GetVariable("queried_cell_of_the_tray");
        EXPECT_NEAR(queried.state.tcp(0, 3), corner.state.tcp(0, 3) - 20.0F, 1e-3);
        EXPECT_NEAR(queried.state.tcp(1, 3), corner.state.tcp(1, 3) + 20.0F, 1e-3);
        EXPECT_DOUBLE_EQ(memory.GetVariable("queried_column_of_tray").value, 1.0);
        EXPECT_DOUBLE_EQ(memory.GetVariable("queried_row_of_the_tray").value, 1.0);
        EXPECT_DOUBLE_EQ(memory.GetVariable("column_of_the_matrix").value, 1.0);
        EXPECT_DOUBLE_EQ(memory.GetVariable("row_of_the_matrix_loop").value, 1.0);
        EXPECT_TRUE(memory.HasMatrixDefinition("TRAY_of_the_station"));
        DataTypes::RobotState const now = Published();
        EXPECT_NEAR(now.tcp(0, 3), queried.state.tcp(0, 3), 0.05F) << "the arm ended on the last cell";
        EXPECT_NEAR(now.tcp(1, 3), queried.state.tcp(1, 3), 0.05F);
    }
}

// The Modbus exchange variables switched on, off, a program loaded (its
// clear drops them), switched on again (the writer creates them anew) and another
// load: the cycles that make these changes as the variables' writer take no
// lock and allocate nothing, while a change callback is told of each one.
TEST_F(RobotMasterProgramAllocationTest, CyclesThatClearAndRecreateTheModbusVariablesTakeNoLockAndAllocateNothing)
{
    RobotMaster& master = StartArmAt(4);
    Tick(5);
    // Loaded once before: a load clears the variables when it replaces
    // programs.
    LoadMain(R"(<Store Nr="1" Type="number" Name="a_variable_of_the_program" Value="1"/>)");
    Programs::ProgramMemory& memory = RobotMasterProbe(master).ProgramMemory();
    long told = 0;
    master.SetVariableChangedCallback([&told](std::shared_ptr<Programs::MemoryPosition const> variable) {
        told += variable->kind;
    });
    WatchCycleLocks(master, VariableLockProbe::Tried(master));
    std::atomic<bool> done{false};
    bool goneAfterLoad = false;
    std::thread client([&] {
        Programs::IPO& ipo = RobotMasterProbe(master).MainIPO();
        memory.SetModbusVariablesEnabled(true);
        EXPECT_TRUE(memory.HasVariable("mb_pos_r16"));
        memory.SetModbusVariablesEnabled(false);
        EXPECT_EQ(ipo.LoadProgramSynchronous("main.xml", true), Motion::IpoResult::Ok);
        goneAfterLoad = !memory.HasVariable("mb_pos_r16");
        memory.SetModbusVariablesEnabled(true);
        EXPECT_EQ(ipo.LoadProgramSynchronous("main.xml", true), Motion::IpoResult::Ok);
        done = true;
    });
    auto const ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done.load() && std::chrono::steady_clock::now() < ceiling) {
        CountedCycle(master);
    }
    client.join();
    EndCounting();
    master.SetVariableChangedCallback(nullptr);
    std::string const breakdown = Breakdown({});
    EXPECT_EQ(m_Total.allocations, 0) << breakdown;
    EXPECT_EQ(m_Total.locks, 0) << breakdown;
    EXPECT_EQ(m_Total.futexCalls, 0) << breakdown;
    EXPECT_EQ(m_Total.signals, 0) << breakdown;
    EXPECT_TRUE(goneAfterLoad) << "switched off, the Modbus variables went with the load's clear";
    for (char const* name : {"mb_num_w1", "mb_pos_w1", "mb_num_r16", "mb_pos_r16"}) {
        EXPECT_TRUE(memory.HasVariable(name)) << name;
    }
    EXPECT_GT(told, 0) << "no change told";
}

// A client pauses the moving program and resumes it, and the program pauses
// itself at its pause element and the client resumes it again: the cycles
// that take these requests wait on no interpreter lock (they only try the
// step locks, as every step does), take no other lock and allocate nothing.
TEST_F(RobotMasterProgramAllocationTest, PausesAndResumesWaitOnNoInterpreterLockOnTheCycle)
{
    RobotMaster& master = StartArmAt(4);
    Programs::IPO& ipo = RobotMasterProbe(master).MainIPO();
    ipo.SetReplayMode(Programs::IPO::SINGLE);
    Tick(5);
    LoadMain(JointMove(1, {40, 20, 90, 0, 40, 0, 0, 0, 0}, 20.0F) + "\n" + R"(<Pause Nr="2"/>)" + "\n" +
             JointMove(3, {0, 20, 90, 0, 40, 0, 0, 0, 0}, 100.0F));
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(master.Submit(Commands::StartProgram{}).Succeeded());
    Tick(3);

    // The interpreters' locks, and the mailbox's work lock: a cycle waits
    // on it only for a client that applied its command itself, as no cycle
    // had begun for the stall time (this thread held up on a loaded
    // machine).
    std::vector<void const*> const tried = VariableLockProbe::Tried(master);
    std::size_t const interpreterLocks = tried.size();
    WatchCycleLocks(master, tried);
    // What the client saw, in order.
    std::vector<std::string> seen;
    std::atomic<bool> done{false};
    std::thread client([&] {
        auto const ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        auto const waitFor = [&](auto condition) {
            while (!condition()) {
                if (std::chrono::steady_clock::now() > ceiling) {
                    return false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return true;
        };
        auto const restingAt = [&](int command) {
            return [&ipo, command] {
                return ipo.GetRunState() == Programs::IPO::PAUSED && !ipo.IsHalting() &&
                       ipo.getCurrentCommand() >= command;
            };
        };
        // Paused by the client while it moves along the first motion.
        if (waitFor([&] { return ipo.IsRunning() && Published().jointSetPoints[0] > 5.0F; })) {
            master.Submit(Commands::PauseProgram{Programs::IPO::USER});
            if (waitFor(restingAt(0))) {
                seen.emplace_back("paused by the client");
                EXPECT_TRUE(master.Submit(Commands::StartProgram{}).Succeeded());
            }
        }
        // Paused by its own element.
        if (waitFor(restingAt(1))) {
            seen.emplace_back("paused by the program");
            EXPECT_TRUE(master.Submit(Commands::StartProgram{}).Succeeded());
        }
        done = true;
    });
    auto const ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((!done.load() || ipo.IsRunning()) && std::chrono::steady_clock::now() < ceiling) {
        CountedCycle(master);
    }
    client.join();
    EndCounting();

    EXPECT_EQ(seen, (std::vector<std::string>{"paused by the client", "paused by the program"}));
    EXPECT_EQ(ipo.GetRunState(), Programs::IPO::STOPPED) << "the program did not end";
    EXPECT_NEAR(Published().jointSetPoints[0], 0.0F, 0.01F) << "the last motion was not made";
    std::string const breakdown = Breakdown({});
    for (std::size_t i = 0; i < interpreterLocks; ++i) {
        EXPECT_EQ(m_WaitsAt[i], 0) << "waits on interpreter lock " << i << "; " << breakdown;
    }
    EXPECT_EQ(m_Total.allocations, 0) << breakdown;
    EXPECT_EQ(m_Total.locks, 0) << breakdown;
    EXPECT_EQ(m_Total.futexCalls, 0) << breakdown;
    EXPECT_EQ(m_Total.signals, 0) << breakdown;
}

// A referencing with a program from its start by a client to its end, where
// the program the client had loaded is put back: the cycles meanwhile take
// no lock, wake no thread and allocate nothing, while the referencing's
// steps, its log lines and its loads run on the main loop's thread, and
// the reference-all it ends with runs on the cycle.
TEST_F(RobotMasterProgramAllocationTest, AReferencingWithAProgramTakesNoLockAndAllocatesNothingOnTheCycle)
{
    // No joint in the reference-all table: the referencing at the end only
    // resets and enables.
    m_Settings.jointToRef = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    RobotMaster& master = StartArmAt(4);
    Programs::IPO& ipo = RobotMasterProbe(master).MainIPO();
    ipo.SetReplayMode(Programs::IPO::REPEAT);
    master.Submit(Commands::EnableMotors{});
    ASSERT_TRUE(TickUntilCommandsDone());
    LoadMain(JointMove(1, {0, 0, 90, 0, 0, 0, 0, 0, 0}, 50.0F));
    std::string const program = "ref_program.xml";
    WriteProgram(program, JointMove(1, {10, 20, 90, 0, 40, 0, 0, 0, 0}, 100.0F));
    ASSERT_TRUE(master.SetReferencingProgram(program, false).Succeeded());
    Tick(3);
    TakeLogLines();

    WatchCycleLocks(master, VariableLockProbe::Tried(master));
    // The main loop's pass on a thread of its own, as in the process.
    std::atomic<bool> stop{false};
    std::thread mainLoop([&] {
        while (!stop.load()) {
            master.ServeCycleHandOvers();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    master.Submit(Commands::RunReferencingProgram{});
    ReferencingWithProgram& referencing = RobotMasterProbe(master).ReferencingSequence();
    EXPECT_TRUE(referencing.IsRunning());
    bool ranProgram = false;
    auto const ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (referencing.IsRunning() && std::chrono::steady_clock::now() < ceiling) {
        CountedCycle(master, false);
        ranProgram = ranProgram || (ipo.IsRunning() && ipo.getMainProgramFile() == program);
    }
    stop = true;
    mainLoop.join();
    EndCounting();

    EXPECT_FALSE(referencing.IsRunning());
    EXPECT_TRUE(ranProgram) << "the referencing program never ran";
    std::vector<std::string> const errors = TakeLogTexts(Logging::ERROR);
    EXPECT_THAT(errors, testing::Contains("Referencing with program: changed state to RunProgram"));
    EXPECT_THAT(errors, testing::Contains("Referencing with program: changed state to NotStarted"));
    EXPECT_THAT(errors, testing::Not(testing::Contains(testing::HasSubstr("Error while referencing"))));
    EXPECT_NEAR(Published().jointSetPoints[1], 20.0F, 0.01F) << "the referencing program's motion";
    // The client's program and replay mode are back.
    EXPECT_TRUE(TickUntil([&] { return ipo.getMainProgramFile() == "main.xml"; }));
    EXPECT_EQ(ipo.GetReplayMode(), Programs::IPO::REPEAT);
    std::string const breakdown = Breakdown({});
    EXPECT_EQ(m_Total.allocations, 0) << breakdown;
    EXPECT_EQ(m_Total.locks, 0) << breakdown;
    EXPECT_EQ(m_Total.futexCalls, 0) << breakdown;
    EXPECT_EQ(m_Total.signals, 0) << breakdown;
}

} // namespace
} // namespace Corvane::Test
