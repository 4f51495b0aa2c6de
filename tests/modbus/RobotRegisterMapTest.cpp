// The register map against the robot's door (a double), without sockets:
// each case writes what a request carries into the tables, calls the
// handler the dispatcher would call and checks the registers, or the calls
// the robot was asked and the exception the request is answered with.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "modbus/RegisterEncoding.h"
#include "modbus/RobotRegisterMap.h"
#include "robotmaster/ProgramBrowser.h"
#include "support/LogCapture.h"
#include "support/RobotOperationsDouble.h"
#include "support/TempDir.h"

using namespace Corvane;
using Corvane::Modbus::RegisterEncoding;
using Corvane::Test::LogCapture;
using Corvane::Modbus::RobotRegisterMap;
using Programs::IPO;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

namespace {

// The door's double, with the variable writes and their waits recorded in
// calls too, in order with the commands.
class FakeRobot : public Corvane::Test::RobotOperationsDouble {
public:
    // Records the write before handing it to the base double, so a write the double refuses still
    // shows in calls. The entry is the name, the content as a number and the values: 0xFFFF
    // written to register 441 gives "WriteVariable mb_num_w2 3 -1".
    VariableWriteResult WriteVariable(VariableWrite const& write, std::uint64_t* ticket) override
    {
        std::ostringstream values;
        // A number uses only the first value. Any other kind prints 15, in the order of the
        // position registers: the joints from index 0, x at index 9 and C at index 14.
        int const used = write.kind == VariableWrite::Kind::Number ? 1 : 15;
        for (int i = 0; i < used; ++i) {
            values << (i > 0 ? "," : "") << write.values[static_cast<std::size_t>(i)];
        }
        calls.push_back("WriteVariable " + write.name + " " + std::to_string(static_cast<int>(write.content)) + " " +
                        values.str());
        return RobotOperationsDouble::WriteVariable(write, ticket);
    }
    // The ticket is compared with the count of writes the double holds, so "last" in calls means
    // that the wait was for the newest write. Two numbers written in one request must therefore
    // give two WriteVariable entries and a single "WaitForVariableWrite last".
    bool WaitForVariableWrite(std::uint64_t ticket, std::chrono::milliseconds timeout) const override
    {
        // The door declares this wait const, so recording it has to cast the const away. That is
        // well defined here because the fixture's robots are created as non-const objects.
        const_cast<FakeRobot*>(this)->calls.push_back(std::string("WaitForVariableWrite ") +
                                                      (ticket == writes.size() ? "last" : "not the last"));
        return RobotOperationsDouble::WaitForVariableWrite(ticket, timeout);
    }
    // The waits for a publication, in calls when recordPublicationWaits is
    // set, with the count waited past; whether the publication comes.
    bool recordPublicationWaits = false;
    bool publicationComes = true;
    // Returns at once, without waiting and without looking at the timeout. The wait is recorded
    // only on request, because the call lists of the other tests are compared whole and an extra
    // entry would fail them.
    bool WaitForPublication(std::uint64_t seen, std::chrono::milliseconds) const override
    {
        if (recordPublicationWaits) {
            const_cast<FakeRobot*>(this)->calls.push_back("WaitForPublication " + std::to_string(seen));
        }
        return publicationComes;
    }
};

// A robot whose live operation state disagrees with what it published of
// it (its live view): a read of the published figures never shows it.
class LiveQueriesDisagree : public FakeRobot {
public:
    // SomeRobot publishes SeriousFailure, which register 96 shows as 1 and coil 54 as 0. A map
    // that asked this live query instead would see normal operation, and the expectations on those
    // two addresses would fail.
    OperationMode ProcessOperationMode() const override { return OperationMode::Normal; }
};

// A robot with modules, a cycle timer and a paused main program of three
// programs, its data in `data`.
template <typename Robot = FakeRobot> std::shared_ptr<Robot> SomeRobot(std::filesystem::path const& data)
{
    auto robot = std::make_shared<Robot>();
    // Must not be 0, which stands for a robot that does not count its states. Such a robot is
    // copied anew for each request, and the tests of when a change becomes visible would lose
    // their meaning.
    robot->published = 1;
    robot->view.hardwareProtocol = true;
    robot->view.cycleTimeMS = 4;
    robot->view.zeroTorqueAllowed = true;
    robot->counters = {100, 101, 102, 103, 104};
    // A longest cycle of 4'500'000 ns is 4.5 ms and reads as 450 in register 14, and 250 Hz reads
    // as 25000 in register 15. Both are hundredths, whereas the cycle time of 4 ms in register 13
    // is in tenths and reads as 40.
    robot->cycleFigures = CycleFigures{4'500'000, 250.0F};
    robot->cycleLoad = 0.125F;
    robot->modules = {6, 2, 1, 0, 1};
    robot->state.supplyVoltage = 48;
    robot->status.overridePercent = 55.5F;
    robot->status.motionMode = RobotOperations::ROBOT_CART_TOOL;
    robot->operationMode = OperationMode::SeriousFailure;
    robot->status.busConnected = true;
    robot->status.moving = true;
    robot->status.main.lastStopReason = IPO::MODBUS;
    // Six robot axes, two external ones (the second referenced), a tool
    // axis and an IO module.
    robot->hardware.emplace();
    robot->hardware->robotAxes.resize(6);
    robot->hardware->externalAxes.resize(2);
    robot->hardware->externalAxes[1].referenced = true;
    robot->hardware->toolAxes.resize(1);
    robot->hardware->digitalIO.resize(1);
    robot->mainProgram = {"main.xml", "sub.xml", 42, 7, IPO::PAUSED, IPO::REPEAT};
    robot->dataDirectory = data;
    // These values sit at the edges of the conversion: 7.5 has to be rounded to 8 in input
    // register 440, and 70000 does not fit 16 bits and has to read as 65535 in holding register
    // 442 instead of wrapping to 4464.
    robot->variables.SetVariableSingle("mb_num_r1", 7.5, true);
    robot->variables.SetVariableSingle("mb_num_w3", 70000.0, true);
    DataTypes::RobotState position;
    position.jointSetPoints[0] = 12.34F;
    position.tcp(0, 3) = -1.05F;
    position.C = 180.0F;
    robot->variables.SetVariablePos("mb_pos_r2", position, true, Programs::STORE_ALL);
    return robot;
}

class RobotRegisterMapTest : public testing::Test {
protected:
    // The directories and files come first, since the browser is then moved among them, and the
    // robot is set before Open, which fails without one. A fatal failure in here makes the test
    // framework skip the test's body, so the tests can rely on open tables.
    void SetUp() override
    {
        // The programs, with the browser on the last of three entries of
        // a sub-directory.
        std::filesystem::create_directories(m_Data.path() / "Programs" / "sub");
        for (char const* file : {"main.xml", "sub/a.xml", "sub/pick.xml"}) {
            std::ofstream(m_Data.path() / "Programs" / file) << "<Program/>";
        }
        m_Browser.Enter("sub/");
        m_Browser.Select(2);
        m_Browser.EntryCount();
        m_Robot = SomeRobot(m_Data.path());
        Modbus::ProcessHooks hooks;
        // The hooks write into the same list as the robot's commands, so a test can check that a
        // save comes after the command it belongs to, or that a refused command is followed by
        // none.
        hooks.saveProject = [this] {
            m_Robot->calls.push_back("SaveProject");
            return true;
        };
        hooks.shutdownSystem = [this](bool) { m_Robot->calls.push_back("ShutdownSystem"); };
        // The text is copied and not cleared, so the message can be taken again by a later
        // request. An empty m_Display counts as no message.
        hooks.takeDisplayMessage = [this](std::string* text) {
            *text = m_Display;
            return !m_Display.empty();
        };
        hooks.browser = &m_Browser;
        m_Map.SetRobot(m_Robot, std::move(hooks));
        ASSERT_TRUE(m_Map.Open());
        // Drops what opening the map asked of the robot, so a test sees only the calls its own
        // requests cause. modbusVariableSwitches is not cleared and still holds the switch made by
        // this first Open.
        m_Robot->calls.clear();
    }

    // The tables are looked up on each call because Close drops the mapping and Open makes a new
    // one. While the map is closed Mapping() is null, so these three helpers must not be used
    // then.
    unsigned short* Input() { return m_Map.Mapping()->tab_input_registers; }
    unsigned short* Holding() { return m_Map.Mapping()->tab_registers; }
    unsigned char* Coils() { return m_Map.Mapping()->tab_bits; }

    // The handler first brings the registers of the range up to date, then exactly that range is
    // copied out. A register the handler leaves alone comes back with its former content, which
    // some tests use by placing a marker there beforehand.
    std::vector<unsigned short> ReadInput(int address, int count)
    {
        m_Map.Handlers().CallOnReadInputRegisters(static_cast<unsigned short>(address), count);
        return {Input() + address, Input() + address + count};
    }
    std::vector<unsigned short> ReadHolding(int address, int count)
    {
        m_Map.Handlers().CallOnReadHoldingRegisters(static_cast<unsigned short>(address), count);
        return {Holding() + address, Holding() + address + count};
    }
    // The coil bytes are widened to int, so they compare with the expected lists and print as
    // numbers rather than as characters in a failure message.
    std::vector<int> ReadCoils(int address, int count)
    {
        m_Map.Handlers().CallOnReadCoils(static_cast<unsigned short>(address), count);
        return {Coils() + address, Coils() + address + count};
    }
    // What a write request of the values does: the tables take them, the
    // handler leaves its steps for the robot, and they run (as the server
    // runs them before the reply leaves); m_Exception is their verdict.
    std::vector<std::string> WriteHolding(int address, std::vector<unsigned short> const& values)
    {
        m_Robot->calls.clear();
        // The table already holds the new values when the handler runs. A rising edge therefore
        // can't be found by looking at the table alone; the map needs its own memory of the
        // earlier coil state.
        std::copy(values.begin(), values.end(), Holding() + address);
        m_Map.Handlers().CallOnWriteHoldingRegisters(static_cast<unsigned short>(address),
                                                     static_cast<int>(values.size()));
        RunSteps();
        return m_Robot->calls;
    }
    std::vector<std::string> WriteCoils(int address, std::vector<int> const& values)
    {
        m_Robot->calls.clear();
        std::copy(values.begin(), values.end(), Coils() + address);
        m_Map.Handlers().CallOnWriteCoils(static_cast<unsigned short>(address), static_cast<int>(values.size()));
        RunSteps();
        return m_Robot->calls;
    }
    // Runs the steps in order and ends at the first one that returns an exception, so the later
    // steps of that request never run. Without steps the verdict stays 0, the normal reply.
    // Requests whose levels must all be handed in despite a refusal can pass only if the refusal
    // is held back until the last level is submitted.
    void RunSteps()
    {
        m_Exception = 0;
        for (Modbus::WriteStep const& step : m_Map.TakeWriteSteps()) {
            if ((m_Exception = step()) != 0) {
                return;
            }
        }
    }
    int m_Exception = 0;

    Corvane::Test::TempDir m_Data;
    // The order of these members matters. The browser's initializer reads m_Data, so the directory
    // object has to be constructed before it.
    ProgramBrowser m_Browser{{m_Data.path() / "Programs", {}}};
    std::string m_Display;
    std::shared_ptr<FakeRobot> m_Robot;
    // Declared last and so destroyed first, while the browser its hooks point to and the members
    // the hooks reach through the fixture still exist.
    RobotRegisterMap m_Map;
};

namespace {

// Opens, closes and opens again. A value the PLC wrote must not outlive the tables, while the
// velocity preset of 500, which is 50 % in tenths of a percent, has to be there without any PLC
// having written it.
TEST_F(RobotRegisterMapTest, OpenAndCloseSwitchTheExchangeVariablesAndStartFromFreshTables)
{
    EXPECT_EQ(Holding()[180], 500) << "the direct move velocity preset";
    Holding()[130] = 77;
    m_Map.Close();
    EXPECT_EQ(m_Map.Mapping(), nullptr);
    ASSERT_TRUE(m_Map.Open());
    EXPECT_EQ(Holding()[130], 0);
    // The first true comes from the Open in SetUp, the false from Close and the second true from
    // opening again.
    EXPECT_THAT(m_Robot->modbusVariableSwitches, ElementsAre(true, false, true));

    // Open refuses to work without a robot, and a handler called afterwards has to cope with there
    // being no tables.
    RobotRegisterMap noRobot;
    EXPECT_FALSE(noRobot.Open());
    noRobot.Handlers().CallOnWriteCoils(52, 1); // no tables: nothing to act on, no crash
}

// Bits read from an address, as expected.
struct BitRead {
    char const* what;
    int address;
    std::vector<int> expected;
};

struct RegisterRead {
    char const* what;
    // Selects the table and with it the handler: true reads the holding registers, false the input
    // registers. The same address can mean different things in the two, as 440 holds the mb_num_r
    // variables in one and the mb_num_w variables in the other.
    bool holding;
    int address;
    std::vector<unsigned short> expected;
};

// The state is changed after the map was opened but before the first request. The map copies a
// published state when a request first needs it, so these changes are seen although the
// publication count stays at 1.
TEST_F(RobotRegisterMapTest, RegisterReadsShowTheRobot)
{
    // Scaled by 100 and cut off, not rounded: 123.456 becomes 12345. The value takes two registers
    // with the low word first, so C of -90 becomes -9000 and its second register reads 0xFFFF, the
    // sign extended.
    m_Robot->state.tcp(0, 3) = 123.456F;
    m_Robot->state.C = -90.0F;
    m_Robot->state.jointSetPoints[1] = -0.5F;
    m_Robot->state.kinematicState = 13;
    m_Robot->state.currentTotal = 1500;
    // Sixteen inputs share a register. Input 1 is bit 1 of register 207 and input 17 is bit 17 -
    // 16 = 1 of register 208, so both registers read 0x2.
    m_Robot->state.digitalInputs[1] = true;
    m_Robot->state.digitalInputs[17] = true;
    m_Robot->state.globalSignals[0] = true;
    m_Robot->state.boardTemperatures[6] = 31.5F; // the first external axis
    m_Robot->state.currents[0] = 900;
    m_Robot->state.jointSetPointVelocities[6] = 1.5F; // the external axes'
    m_Robot->state.jointSetPointVelocities[7] = -2.0F;
    // The state numbers the modules without gaps: six robot axes at 0 to 5, two external axes at 6
    // and 7, the tool axis at 8 and the IO module at 9. The registers have fixed blocks instead,
    // starting at 25, 34 for the tool axes and 41 for the IO modules. A map that used the state's
    // index as a register offset would put the tool axis at 33.
    m_Robot->state.errorCodes[0] = 0x12;
    m_Robot->state.errorCodes[8] = 0x4; // the only tool axis
    m_Robot->state.errorCodes[9] = 0x8; // the IO module
    m_Display = "Hi";
    // The whole field of 32 registers is compared, two characters to a register, so the zeros
    // after the text are checked as well and nothing of a longer earlier name may remain.
    std::vector<unsigned short> name(32);
    RegisterEncoding::StringToRegisters("pick.xml", name.data(), 32);
    std::vector<unsigned short> path(32);
    RegisterEncoding::StringToRegisters("sub/", path.data(), 32);
    std::vector<unsigned short> position(16);
    // The 16 registers hold nine joints, then x, y, z, A, B, C and last the content. Values are
    // scaled by 10 and cut towards zero, so -1.05 becomes -10 and not -11; C of 180 at index 14
    // becomes 1800.
    position[0] = 123;                                   // 12.34 x10, truncated
    position[9] = static_cast<unsigned short>(-10);      // x -1.05
    position[14] = 1800;
    std::vector<RegisterRead> const cases{
        {"version and mapping", false, 0, {980, 14, 2, 2}},
        {"system variables", false, 4, {100, 0, 101, 0, 102, 0, 103, 0, 104}},
        {"cycle time, longest, frequency, load", false, 13, {40, 450, 25000, 1250}},
        {"module counts", false, 20, {6, 2, 1, 0, 1}},
        {"robot axis error words", false, 25, {0x12, 0, 0, 0, 0, 0}},
        {"tool and IO error words", false, 34, {0x4, 0, 0, 0, 0, 0, 0, 0x8}},
        {"external axis board temperature", false, 50, {315, 0}},
        {"current of joint 1", false, 76, {900}},
        {"supply voltage, total current", false, 92, {4, 1500}},
        {"kinematic state, operation mode", false, 95, {13, 1}},
        {"tcp x and C, x100", false, 130,
         {12345, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<unsigned short>(-9000), 0xFFFF}},
        {"joint 2 set point", false, 144, {static_cast<unsigned short>(-50), 0xFFFF}},
        {"digital inputs", false, 207, {0x2, 0x2, 0, 0}},
        {"program counters and stop reason", false, 262, {2, 1, 42, 7, 7}},
        {"browser entries and selection", false, 331, {3, 2}},
        {"browser name without its directory", false, 333, name},
        {"browser path", false, 365, path},
        {"display message", false, 400, {static_cast<unsigned short>('H' | ('i' << 8)), 0}},
        {"number variable rounded", false, 440, {8}},
        {"position variable 2", false, 472, position},
        {"override and motion mode", true, 187, {5550, 2}},
        {"run state and replay mode", true, 260, {2, 1}},
        {"global signals", true, 200, {0x1, 0}},
        {"main and logic program", true, 267, {static_cast<unsigned short>('m' | ('a' << 8))}},
        {"number variable beyond a register", true, 442, {65535}},
        {"external velocities x10", true, 181, {15, 0, static_cast<unsigned short>(-20), 0xFFFF, 0, 0}},
    };
    for (RegisterRead const& c : cases) {
        // The request is exactly as long as the expected list. Rows that ask for part of a block
        // therefore also check that the handler copes with a range that starts or ends inside it.
        int const count = static_cast<int>(c.expected.size());
        std::vector<unsigned short> const got = c.holding ? ReadHolding(c.address, count) : ReadInput(c.address, count);
        EXPECT_THAT(got, ElementsAreArray(c.expected)) << c.what;
    }
    EXPECT_THAT(m_Robot->calls, IsEmpty()) << "reading commands nothing";
    EXPECT_THAT(m_Robot->writes, IsEmpty());
    float v = 0.0F;
    // The rows above read registers 181 to 186, and that read brought the robot's velocities into
    // the map. Index 1 is the second external axis, whose set point was -2.0.
    EXPECT_TRUE(m_Map.GetExternalJointVelocity(1, v)) << "a read takes the robot's velocities";
    EXPECT_FLOAT_EQ(v, -2.0F);
}

// Each request shows the main program as one publication has it (the door
// offers no live reading of the interpreters).
TEST_F(RobotRegisterMapTest, TheMainProgramIsReadAsItWasPublished)
{
    m_Robot = SomeRobot(m_Data.path());
    // The second SetRobot passes no hooks, and the map is opened again so that its tables belong
    // to the new robot.
    m_Map.SetRobot(m_Robot);
    ASSERT_TRUE(m_Map.Open());
    EXPECT_THAT(ReadHolding(260, 2), ElementsAre(2, 1)) << "paused, repeat";
    EXPECT_THAT(ReadInput(262, 5), ElementsAre(2, 1, 42, 7, 7)) << "counts, command, stopped by Modbus";
    // Coils 120 and 121 tell whether a main and a logic program are loaded, 123 stands for paused
    // and 124 for stopped. A paused program therefore sets 120 and 123.
    EXPECT_THAT(ReadCoils(120, 5), ElementsAre(1, 0, 0, 1, 0)) << "main program loaded and paused, no logic program";
}

// A state may be changed freely in the double, but requests keep showing the copy of the last
// counted publication until the count moves. Registers, coils and flags have to switch together,
// or a PLC could combine values of two different states.
TEST_F(RobotRegisterMapTest, ReadsShowEachPublishedStateAtOnceAndCopyItOnce)
{
    m_Robot->state.currentTotal = 100;
    EXPECT_THAT(ReadInput(93, 1), ElementsAre(100));
    m_Robot->state.currentTotal = 200;
    m_Robot->state.kinematicState = 13;
    m_Robot->state.globalSignals[0] = true;
    m_Robot->status.motorsEnabled = true;
    m_Robot->status.moving = false;
    EXPECT_THAT(ReadInput(93, 1), ElementsAre(100)) << "the robot has not published its change yet";
    EXPECT_THAT(ReadCoils(53, 1), ElementsAre(0)) << "the flags are those of the state shown";
    EXPECT_THAT(ReadCoils(112, 1), ElementsAre(1));
    // Raising the count is what publishes the changes above. The next request notices that the
    // count differs from that of its copy and takes a new one.
    ++m_Robot->published;
    EXPECT_THAT(ReadInput(93, 3), ElementsAre(200, 0, 13)) << "the next request after a publication shows it";
    EXPECT_THAT(ReadCoils(37, 2), ElementsAre(0, 1));
    EXPECT_THAT(ReadCoils(53, 1), ElementsAre(1));
    EXPECT_THAT(ReadCoils(112, 1), ElementsAre(0));
    EXPECT_THAT(ReadHolding(200, 1), ElementsAre(1));
    // Counted from the robot's creation: one copy for the first request and one after the count
    // was raised. Opening the map took none, and the requests in between shared the copy they
    // found.
    EXPECT_EQ(m_Robot->snapshots, 2) << "one copy per published state, whatever reads it";

    // With a count of 0 there is nothing to tell an old copy from a new one, so each request has
    // to take a fresh state: 300 and then 400 show without any change of the count.
    m_Robot->published = 0; // a robot that does not count its states
    m_Robot->state.currentTotal = 300;
    EXPECT_THAT(ReadInput(93, 1), ElementsAre(300));
    m_Robot->state.currentTotal = 400;
    EXPECT_THAT(ReadInput(93, 1), ElementsAre(400));
}

// The figures of the modules, the counters, the operation state, the load
// and the cycle's timing, the override and the motion mode are those the
// robot published (its live view, its state and status), whatever its live
// queries say meanwhile.
TEST_F(RobotRegisterMapTest, TheRobotsFiguresAreReadAsTheyWerePublished)
{
    m_Robot = SomeRobot<LiveQueriesDisagree>(m_Data.path());
    m_Map.SetRobot(m_Robot);
    ASSERT_TRUE(m_Map.Open());
    m_Robot->state.errorCodes[0] = 0x12;
    // The error words come from the state, the error bits from the modules' own codes, combined
    // over axes and IO. 0x200 is bit 9 and sets coil 21 + 9 = 30, and 0x1 sets coil 21. The
    // state's 0x12 would set coils 22 and 26 if it were used for the bits, and these must stay 0.
    m_Robot->hardware->robotAxes[2].errorCode = 0x200;
    m_Robot->hardware->digitalIO[0].errorCode = 0x1;
    std::vector<RegisterRead> const registers{
        {"system variables", false, 4, {100, 0, 101, 0, 102, 0, 103, 0, 104}},
        {"load", false, 16, {1250}},
        {"module counts and the first error word", false, 20, {6, 2, 1, 0, 1, 0x12, 0}},
        {"supply voltage", false, 92, {4}},
        {"operation mode", false, 96, {1}},
        {"longest cycle and frequency", false, 14, {450, 25000}},
        {"override and motion mode", true, 187, {5550, 2}},
    };
    for (RegisterRead const& c : registers) {
        int const count = static_cast<int>(c.expected.size());
        EXPECT_THAT(c.holding ? ReadHolding(c.address, count) : ReadInput(c.address, count),
                    ElementsAreArray(c.expected))
            << c.what;
    }
    std::vector<BitRead> const bits{
        {"module kinds present", 10, {1, 1, 1, 0, 1}},
        {"error summary and bits of axes and IO together", 20, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"not in normal operation", 54, {0}},
        {"not all referenced, external axis 2 only", 60, {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
    };
    for (BitRead const& c : bits) {
        EXPECT_THAT(ReadCoils(c.address, static_cast<int>(c.expected.size())), ElementsAreArray(c.expected))
            << c.what;
    }
}

// The module counts are those of the live view the robot published last,
// the error words those of the state shown.
TEST_F(RobotRegisterMapTest, ModuleFiguresFollowEachPublication)
{
    m_Robot->state.errorCodes[0] = 0x1;
    EXPECT_THAT(ReadInput(20, 6), ElementsAre(6, 2, 1, 0, 1, 0x1));
    m_Robot->state.errorCodes[0] = 0x2;
    m_Robot->modules = {5, 0, 0, 0, 0};
    // The live view has a count of its own. Raising it shows the new module counts at the next
    // request, while the error word still comes from the older state and stays 0x1 until published
    // is raised too.
    ++m_Robot->liveCount;
    EXPECT_THAT(ReadInput(20, 6), ElementsAre(5, 0, 0, 0, 0, 0x1)) << "the live view at once, no state published";
    ++m_Robot->published;
    EXPECT_THAT(ReadInput(25, 1), ElementsAre(0x2)) << "a state was published";
}

TEST_F(RobotRegisterMapTest, WithoutHardwareOrTimerTheirRegistersKeepWhatTheyHeld)
{
    // What the robot master reads without a protocol or a timer.
    m_Robot->view.hardwareProtocol = false;
    m_Robot->modules = {};
    m_Robot->hardware.reset();
    m_Robot->cycleFigures.reset();
    // Nonzero markers in the registers of the supply voltage, the longest cycle and the first
    // error word. Had the registers started at 0, a kept value could not be told from one
    // overwritten with 0. The module counts are different: they are written, as zeros.
    Input()[92] = 7;
    Input()[14] = 8;
    Input()[25] = 9;
    EXPECT_THAT(ReadInput(14, 2), ElementsAre(8, 0));
    EXPECT_THAT(ReadInput(20, 6), ElementsAre(0, 0, 0, 0, 0, 9));
    EXPECT_THAT(ReadInput(92, 1), ElementsAre(7));
    EXPECT_THAT(ReadCoils(10, 5), ElementsAre(0, 0, 0, 0, 0));
    EXPECT_THAT(ReadCoils(20, 1), ElementsAre(1)) << "no module reports an error";
    EXPECT_THAT(ReadCoils(61, 12), ElementsAre(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
}

// Coil addresses follow from the index: digital output 63 is 300 + 63 = 363, and the inputs begin
// right after it at 364. Referenced flags have blocks of six robot axes from 61, three external
// axes from 67 and three tool axes from 70, so the second external axis is 68.
TEST_F(RobotRegisterMapTest, StatusBitsShowTheRobot)
{
    m_Robot->hardware->robotAxes[5].errorCode = 0x200;
    m_Robot->hardware->digitalIO[0].errorCode = 0x1;
    m_Robot->state.kinematicState = 32;
    m_Robot->state.digitalOutputs[63] = true;
    m_Robot->state.digitalInputs[0] = true;
    m_Robot->mainProgram.runState = IPO::STOPPED;
    std::vector<BitRead> const cases{
        {"module kinds present", 10, {1, 1, 1, 0, 1}},
        {"error summary and bits", 20, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"kinematic state 30-35", 37, {0, 0, 0, 0, 0, 0, 1, 0}},
        {"connected, motors off", 50, {1, 0, 0, 0}},
        {"referenced external axis 2 only", 61, {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
        {"zero torque allowed, mode, moving", 110, {1, 0, 1}},
        {"programs loaded and run state", 120, {1, 0, 0, 0, 1}},
        {"selected entry is a file", 132, {1}},
        {"last digital output", 363, {1}},
        {"first digital input", 364, {1}},
    };
    for (BitRead const& c : cases) {
        EXPECT_THAT(ReadCoils(c.address, static_cast<int>(c.expected.size())), ElementsAreArray(c.expected))
            << c.what;
    }
    // The coils and the discrete inputs have separate tables, so reading coil 364 above did not
    // fill this one. The handler for discrete inputs has to write the value here itself.
    m_Map.Handlers().CallOnReadDiscreteInputs(364, 1);
    EXPECT_EQ(m_Map.Mapping()->tab_input_bits[364], 1) << "discrete inputs read the same map";
}

struct CoilWrite {
    char const* what;
    int address;
    std::vector<int> values;
    // What the robot and the hooks are asked, in order. An empty list means the write must cause
    // no call at all.
    std::vector<std::string> expected;
};

// The rows build on each other, since the coils keep their state from one row to the next. A
// command coil acts only when it goes from 0 to 1, so writing 1 to coil 52 twice resets once.
// Signals, outputs and zero torque have no edge: the same value written again is submitted again.
TEST_F(RobotRegisterMapTest, CommandCoilsActOnRisingEdgesAndLevelCoilsOnEveryWrite)
{
    std::vector<CoilWrite> const steps{
        {"reset", 52, {1}, {"Submit Reset"}},
        {"still set: no edge", 52, {1}, {}},
        {"falling", 52, {0}, {}},
        {"motors off: reset and enable", 53, {1}, {"Submit ResetAndEnable"}},
        {"shutdown", 51, {1}, {"ShutdownSystem"}},
        {"reference all", 60, {1}, {"Submit ReferenceAll(withProgram)"}},
        {"reference joint 3 and E2 in one request", 63, {1, 0, 0, 0, 0, 1},
         {"Submit ReferenceJoint 0 2", "Submit ReferenceJoint 1 1"}},
        {"tool axis 1 exists", 70, {1}, {"Submit ReferenceJoint 2 0"}},
        {"tool axis 2 does not", 71, {1}, {}},
        {"set to zero, program reference", 73, {1, 1}, {"Submit SetJointsToZero", "Submit RunReferencingProgram"}},
        {"zero torque is a level", 111, {0}, {"Submit SetZeroTorqueMode 0"}},
        {"start, pause, stop", 122, {1, 1, 1}, {"Submit StartProgram", "Submit PauseProgram 3", "Submit StopProgram 3"}},
        // Next stays on the last entry, previous selects sub/a.xml, which
        // is opened; then back to the base directory.
        {"browser", 130, {1, 1, 0, 1, 1}, {"Submit OpenProgram sub/a.xml"}},
        {"unload both", 135, {1, 1}, {"Submit DeleteProgram", "SaveProject", "Submit DeleteLogicProgram", "SaveProject"}},
        {"signals are levels", 210, {1, 0}, {"Submit SetGlobalSignal 10 1", "Submit SetGlobalSignal 11 0"}},
        {"signals again, unchanged", 210, {1}, {"Submit SetGlobalSignal 10 1"}},
        {"outputs are levels", 362, {1, 1}, {"Submit SetManualDOut 62 1", "Submit SetManualDOut 63 1"}},
    };
    for (CoilWrite const& step : steps) {
        EXPECT_THAT(WriteCoils(step.address, step.values), ElementsAreArray(step.expected)) << step.what;
    }
    m_Robot->status.motorsEnabled = true;
    // Coil 53 was left set by the table above, so it has to fall before it can rise again. The
    // same coil enables or disables depending on the motors' state at that moment, and here they
    // are on.
    WriteCoils(53, {0});
    EXPECT_THAT(WriteCoils(53, {1}), ElementsAre("Submit EnableMotors 0")) << "motors on: disable";
    EXPECT_EQ(m_Browser.Path(), "") << "the browser went back to the base directory";
    EXPECT_EQ(m_Browser.Selected(), 0);
    m_Robot->submitResult = CommandResult::Refused("Cannot change the program while the robot moves, stop it first");
    // Lowers the coil first, as it is still set from the unload row. Without this the next write
    // would have no edge, and the missing save would prove nothing.
    WriteCoils(135, {0});
    EXPECT_THAT(WriteCoils(135, {1}), ElementsAre("Submit DeleteProgram")) << "a refused unload saves nothing";
    // A load of the selected program the robot refuses is answered so.
    m_Browser.Select(1);
    // In the base directory entry 1 is main.xml. The robot still refuses, and opening the program
    // has to pass that refusal on as the reply's exception.
    WriteCoils(133, {0});
    EXPECT_THAT(WriteCoils(133, {1}), ElementsAre("Submit OpenProgram main.xml"));
    EXPECT_EQ(m_Exception, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
}

// Targets are pairs of registers in hundredths, so 12345 at 130 is x 123.45 and -250 at 154 is E1
// -2.5. The velocity at 180 is one register in tenths of a percent, 250 for 25 %. Linear and
// relative moves take the Cartesian block, the joint move takes the joints from 142, and both add
// the three external axes.
TEST_F(RobotRegisterMapTest, DirectMoveCoilsMoveToTheRegisteredTarget)
{
    RegisterEncoding::PutPair(Holding(), 130, 12345);  // x 123.45
    RegisterEncoding::PutPair(Holding(), 140, -9000);  // C -90
    RegisterEncoding::PutPair(Holding(), 142, 1000);   // joint 1 10
    RegisterEncoding::PutPair(Holding(), 154, -250);   // E1 -2.5
    Holding()[180] = 250;                              // 25 %
    std::vector<CoilWrite> const steps{
        {"linear", 100, {1}, {"Submit MoveTo Linear 123.45 0 0 0 0 -90 -2.5 0 0 v25 #base"}},
        {"relative tool and joint in one request", 102, {1, 1},
         {"Submit MoveTo RelativeTool 123.45 0 0 0 0 -90 -2.5 0 0 v25 #base",
          "Submit MoveTo Joint 10 0 0 0 0 0 -2.5 0 0 v25 #base"}},
        {"held: no new move", 100, {1}, {}},
    };
    for (CoilWrite const& step : steps) {
        EXPECT_THAT(WriteCoils(step.address, step.values), ElementsAreArray(step.expected)) << step.what;
    }
}

// A command the robot does not carry out is answered with the exception of
// its verdict, and the request's later steps are not run; one it carries
// out or takes gets the normal reply.
TEST_F(RobotRegisterMapTest, RefusedCommandsAnswerTheirExceptionAndEndTheirRequest)
{
    struct Case {
        char const* what;
        std::function<void(FakeRobot&)> answer;
        int address;
        std::vector<int> values;
        int exception;
        std::vector<std::string> expected;
    };
    // Sets 25 %, as the expected moves end in v25. Freshly opened tables hold the preset of 500,
    // which would give v50.
    Holding()[180] = 250;
    std::string const move = "Submit MoveTo Joint 0 0 0 0 0 0 0 0 0 v25 #base";
    std::vector<Case> const cases{
        {"joint move taken", [](FakeRobot&) {}, 103, {1}, 0, {move}},
        {"joint move while the program runs",
         [](FakeRobot& r) { r.submitResult = CommandResult::Refused("Cannot move while program is running"); }, 103,
         {1}, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE, {move}},
        {"linear move of velocity 0", [](FakeRobot& r) { r.submitResult = CommandResult::InvalidParams("velocity"); },
         100, {1}, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE, {"Submit MoveTo Linear 0 0 0 0 0 0 0 0 0 v25 #base"}},
        {"relative move the cycle did not take",
         [](FakeRobot& r) { r.submitResult = CommandResult::Busy("control cycle did not take the move"); }, 101, {1},
         MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY, {"Submit MoveTo RelativeBase 0 0 0 0 0 0 0 0 0 v25 #base"}},
        {"reference all refused", [](FakeRobot& r) { r.submitResult = CommandResult::Refused("no bus"); }, 60, {1},
         MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE, {"Submit ReferenceAll(withProgram)"}},
        {"reset and enable refused", [](FakeRobot& r) { r.submitResult = CommandResult::Refused("no bus"); }, 53,
         {1}, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE, {"Submit ResetAndEnable"}},
        {"joint 1 while the brake is applied: the later joints of the request are not referenced",
         [](FakeRobot& r) { r.submitResult = CommandResult::Refused("can not reference, brake active"); }, 61,
         {1, 1}, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE, {"Submit ReferenceJoint 0 0"}},
        {"zero torque where no joint allows it",
         [](FakeRobot& r) { r.submitResult = CommandResult::Refused("zero torque mode is not allowed for any joint"); },
         111, {1}, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE, {"Submit SetZeroTorqueMode 1"}},
        {"set to zero refused: the program reference after it is not run",
         [](FakeRobot& r) { r.submitResult = CommandResult::Refused("no bus"); }, 73, {1, 1},
         MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE, {"Submit SetJointsToZero"}},
        // Every level of the request is still handed in; the reply is the
        // refusal's.
        {"outputs the cycle did not take",
         [](FakeRobot& r) { r.submitResult = CommandResult::Busy("the control cycle takes no more commands now"); },
         362, {1, 1}, MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY,
         {"Submit SetManualDOut 62 1", "Submit SetManualDOut 63 1"}},
        {"signals refused", [](FakeRobot& r) { r.submitResult = CommandResult::InvalidParams("invalid GSig number"); },
         298, {1, 1}, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE,
         {"Submit SetGlobalSignal 98 1", "Submit SetGlobalSignal 99 1"}},
        {"start refused: pause and stop after it are not run",
         [](FakeRobot& r) { r.submitResult = CommandResult::Refused("not enabled"); }, 122, {1, 1, 1},
         MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE, {"Submit StartProgram"}},
        {"start while a load runs",
         [](FakeRobot& r) { r.submitResult = CommandResult::Busy("program loading in progress"); }, 122, {1},
         MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY, {"Submit StartProgram"}},
        {"reset while the hardware commands' queue is full",
         [](FakeRobot& r) { r.submitResult = CommandResult::Busy("too many hardware commands wait"); }, 52, {1},
         MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY, {"Submit Reset"}},
        {"referencing program that cannot start",
         [](FakeRobot& r) { r.submitResult = CommandResult::Refused("not referenced yet"); }, 74, {1},
         MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE, {"Submit RunReferencingProgram"}},
        {"unload while the program moves",
         [](FakeRobot& r) {
             r.submitResult = CommandResult::Refused("Cannot change the program while the robot moves, stop it first");
         },
         135, {1}, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE, {"Submit DeleteProgram"}},
        {"unload while a load is under way: nothing saved",
         [](FakeRobot& r) { r.submitResult = CommandResult::Busy("program loading in progress"); }, 135, {1},
         MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY, {"Submit DeleteProgram"}},
        {"logic unload while its program moves: nothing saved",
         [](FakeRobot& r) {
             r.submitResult = CommandResult::Refused("Cannot change the program while the robot moves, stop it first");
         },
         136, {1}, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE, {"Submit DeleteLogicProgram"}},
    };
    for (Case const& c : cases) {
        // Starts from an accepting robot, so that no row inherits the refusal of the one before,
        // and then lets the row set its own answer.
        m_Robot->submitResult = CommandResult::Accepted();
        c.answer(*m_Robot);
        // Lowers the coils first so that the next write has a rising edge even where an earlier
        // row used the same coil. For level coils this already submits commands, but the next
        // write clears the calls and replaces the verdict before they are checked.
        WriteCoils(c.address, std::vector<int>(c.values.size(), 0));
        EXPECT_THAT(WriteCoils(c.address, c.values), ElementsAreArray(c.expected)) << c.what;
        EXPECT_EQ(m_Exception, c.exception) << c.what;
    }
    // Holding registers, as the coils: the run-state register starts the
    // program as coil 122 does; a load or an unload by name the robot
    // refuses saves nothing; outputs set by bits are all handed in; the
    // external axes' velocities are answered as every other command, and
    // the registers keep what the PLC wrote for the cycle either way.
    struct HoldingCase {
        char const* what;
        // Results by the command's name, which allows one command of a request to be refused while
        // the others still get the general submitResult.
        std::map<std::string, CommandResult> answers;
        int address;
        std::vector<unsigned short> values;
        int exception;
        std::vector<std::string> expected;
    };
    std::vector<unsigned short> main(32);
    RegisterEncoding::StringToRegisters("main.xml", main.data(), 32);
    std::vector<unsigned short> missing(32);
    RegisterEncoding::StringToRegisters("gone.xml", missing.data(), 32);
    std::vector<std::string> outputs;
    // Register 207 carries 16 outputs, so writing 1 sets output 0 and clears outputs 1 to 15. All
    // 16 are expected even though each is refused.
    for (int b = 0; b < 16; ++b) {
        outputs.push_back("Submit SetManualDOut " + std::to_string(b) + (b == 0 ? " 1" : " 0"));
    }
    CommandResult const moves = CommandResult::Refused("Cannot change the program while the robot moves, stop it first");
    CommandResult const full = CommandResult::Busy("the control cycle takes no more commands now");
    CommandResult const motorsOff = CommandResult::Refused("the motors are not enabled");
    // The velocity rows depend on their order. The first writes 25 to 181, which is 2.5 for E1,
    // and is refused, yet the next two rows still submit 2.5 for E1 because the register keeps the
    // PLC's value. Each write submits the three velocities together, including those the request
    // did not touch.
    std::vector<HoldingCase> const holding{
        {"start refused", {{"StartProgram", CommandResult::Refused("not enabled")}}, 260, {1},
         MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE, {"Submit StartProgram"}},
        {"start taken", {}, 260, {1}, 0, {"Submit StartProgram"}},
        {"load refused", {{"LoadProgram", moves}}, 267, main, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE,
         {"Submit LoadProgram main.xml"}},
        {"unload of a missing logic program while a load runs",
         {{"DeleteLogicProgram", CommandResult::Busy("program loading in progress")}}, 299, missing,
         MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY, {"Submit DeleteLogicProgram"}},
        {"outputs the cycle did not take", {{"SetManualDOut", full}}, 207, {1}, MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY,
         outputs},
        {"velocities while the motors are off: the override after them is not set",
         {{"SetVelocities", motorsOff}}, 180, {250, 25, 0, 0, 0, 0, 0, 5000},
         MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE, {"Submit SetVelocities 2.5 0 0"}},
        {"velocities the cycle did not take", {{"SetVelocities", full}}, 183, {30, 0},
         MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY, {"Submit SetVelocities 2.5 3 0"}},
        {"velocities taken, the override after them refused", {{"SetOverride", CommandResult::Refused("no")}}, 185,
         {10, 0, 5000}, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE,
         {"Submit SetVelocities 2.5 3 1", "Submit SetOverride 50 +-0.1 Modbus"}},
    };
    // Capturing starts before the rows because their velocity refusals count too: two in a row
    // with different reasons, ended by the last row, where the velocities are taken and just the
    // override is refused.
    LogCapture warnings(Logging::WARN);
    for (HoldingCase const& c : holding) {
        m_Robot->submitResult = CommandResult::Accepted();
        m_Robot->answers = c.answers;
        EXPECT_THAT(WriteHolding(c.address, c.values), ElementsAreArray(c.expected)) << c.what;
        EXPECT_EQ(m_Exception, c.exception) << c.what;
    }
    EXPECT_EQ(Holding()[180], 250);
    float v = 0.0F;
    EXPECT_TRUE(m_Map.GetExternalJointVelocity(0, v));
    EXPECT_FLOAT_EQ(v, 2.5F) << "a refused velocity stays for the cycle";
    // A PLC writes them at its own rate: logged once for each run of refusals.
    m_Robot->answers = {{"SetVelocities", motorsOff}};
    // Two refusals in a row are one run and log one line. The accepted write that follows ends the
    // run, so the refusal after it is logged again.
    WriteHolding(181, {25, 0});
    WriteHolding(181, {25, 0});
    m_Robot->answers.clear();
    WriteHolding(181, {25, 0});
    m_Robot->answers = {{"SetVelocities", motorsOff}};
    WriteHolding(181, {25, 0});
    std::vector<std::string> refusals;
    for (std::string const& line : warnings.Lines()) {
        // Keeps the lines that begin with this text. The rows may have logged other warnings, and
        // those are not counted here.
        if (line.rfind("Modbus: External axis", 0) == 0) {
            refusals.push_back(line);
        }
    }
    std::string const line = "Modbus: External axis velocities refused: the motors are not enabled";
    EXPECT_THAT(refusals, ElementsAre(line, line, line)) << "the rows' run of two, then two runs";
}

struct HoldingWrite {
    char const* what;
    int address;
    std::vector<unsigned short> values;
    std::vector<std::string> expected;
};

// Run in order on one robot and one set of tables. Values with a sign arrive as unsigned
// registers: 0xFFFF is -1 for a number variable and -15 in two's complement is -1.5 for a joint.
// Commands that alter saved settings or the loaded program are followed by SaveProject; run
// control and signals are not.
TEST_F(RobotRegisterMapTest, HoldingRegisterWritesCommandTheRobot)
{
    std::vector<unsigned short> main(32);
    RegisterEncoding::StringToRegisters("main.xml", main.data(), 32);
    std::vector<unsigned short> missing(32);
    RegisterEncoding::StringToRegisters("gone.xml", missing.data(), 32);
    std::vector<unsigned short> position(16);
    position[0] = static_cast<unsigned short>(-15); // joint 1 -1.5
    position[9] = 1000;                             // x 100
    position[15] = 1;                               // joints only
    // A content of 3 is not one the map knows. The request must then neither write the variable
    // nor wait for the cycle.
    std::vector<unsigned short> unknownContent(16);
    unknownContent[15] = 3;
    // In the signals row register 206 covers signals 96 to 111, but only those up to 99 are
    // submitted. Bit 0 of 0x8001 sets signal 96, while bit 15 would be signal 111 and is dropped.
    std::vector<HoldingWrite> const steps{
        {"override, saved when it changed", 187, {5000}, {"Submit SetOverride 50 +-0.1 Modbus", "SaveProject"}},
        {"motion mode, unknown is joint", 188, {9}, {"Submit SetMotionMode 0"}},
        {"run state", 260, {1}, {"Submit StartProgram"}},
        {"pause", 260, {2}, {"Submit PauseProgram 3"}},
        {"anything else stops", 260, {9}, {"Submit StopProgram 3"}},
        {"replay mode as it is: nothing", 261, {1}, {}},
        {"replay mode step", 261, {2}, {"Submit SetReplayMode 2", "SaveProject"}},
        {"browser index: the browser's own", 332, {4}, {}},
        {"signals by bits", 206, {0x8001},
         {"Submit SetGlobalSignal 96 1", "Submit SetGlobalSignal 97 0", "Submit SetGlobalSignal 98 0",
          "Submit SetGlobalSignal 99 0"}},
        {"existing program loads", 267, main, {"Submit LoadProgram main.xml", "SaveProject"}},
        {"missing logic program unloads", 299, missing, {"Submit DeleteLogicProgram", "SaveProject"}},
        {"number variable is signed", 441, {0xFFFF}, {"WriteVariable mb_num_w2 3 -1", "WaitForVariableWrite last"}},
        {"position variable", 472, position,
         {"WriteVariable mb_pos_w2 1 -1.5,0,0,0,0,0,0,0,0,100,0,0,0,0,0", "WaitForVariableWrite last"}},
        // The writes of one request are queued together; the reply waits
        // for the cycle once, for the last of them.
        {"two numbers", 442, {3, 4},
         {"WriteVariable mb_num_w3 3 3", "WriteVariable mb_num_w4 3 4", "WaitForVariableWrite last"}},
        {"unknown content writes nothing", 456, unknownContent, {}},
        {"velocity of E2 only", 183, {20, 0}, {"Submit SetVelocities 0 2 0"}},
        {"unmapped register", 740, {1}, {}},
    };
    for (HoldingWrite const& step : steps) {
        EXPECT_THAT(WriteHolding(step.address, step.values), ElementsAreArray(step.expected)) << step.what;
    }
    EXPECT_EQ(m_Browser.Selected(), 4) << "browser index";
    // The robot reports that the override was close enough to the current one to leave it alone.
    // The command is still submitted, but with nothing changed there is nothing to save.
    m_Robot->submitResult = CommandResult::Unchanged();
    EXPECT_THAT(WriteHolding(187, {5001}), ElementsAre("Submit SetOverride 50.01 +-0.1 Modbus"))
        << "within the deadband: no save";

    float v = 0.0F;
    EXPECT_TRUE(m_Map.GetExternalJointVelocity(1, v));
    EXPECT_FLOAT_EQ(v, 2.0F);
    // The cycle resets the velocities in the map, not in the register table. BeforeRequest carries
    // the reset into the table, so register 183, which held 20, reads 0 for the next request.
    m_Map.ResetExternalJointVelocities();
    m_Map.BeforeRequest();
    EXPECT_EQ(Holding()[183], 0) << "the next request sees the cycle's reset";
    m_Map.Close();
    EXPECT_FALSE(m_Map.GetExternalJointVelocity(1, v));
}

// A write whose commands change what the reads take from the publication
// replies once a publication made after them came: the one after the next
// (the next may have been under way while a command changed the robot).
TEST_F(RobotRegisterMapTest, WritesThatChangeThePublicationReplyAfterIt)
{
    // Needed for the waits to take place at all. SomeRobot starts in SeriousFailure, in which the
    // map does not wait, as the end of this test checks.
    m_Robot->operationMode = OperationMode::Normal;
    // The published count stays at 1 throughout. The expected wait is therefore always past 1 + 1
    // = 2, which is over with the third publication.
    m_Robot->recordPublicationWaits = true;
    std::vector<unsigned short> main(32);
    RegisterEncoding::StringToRegisters("main.xml", main.data(), 32);
    std::vector<HoldingWrite> const holding{
        {"run control", 260, {1}, {"Submit StartProgram", "WaitForPublication 2"}},
        {"replay mode", 261, {2}, {"Submit SetReplayMode 2", "SaveProject", "WaitForPublication 2"}},
        {"program load", 267, main, {"Submit LoadProgram main.xml", "SaveProject", "WaitForPublication 2"}},
        {"signals", 206, {0x0001},
         {"Submit SetGlobalSignal 96 1", "Submit SetGlobalSignal 97 0", "Submit SetGlobalSignal 98 0",
          "Submit SetGlobalSignal 99 0", "WaitForPublication 2"}},
        {"override", 187, {5000}, {"Submit SetOverride 50 +-0.1 Modbus", "SaveProject", "WaitForPublication 2"}},
        {"motion mode", 188, {2}, {"Submit SetMotionMode 2", "WaitForPublication 2"}},
    };
    for (HoldingWrite const& step : holding) {
        EXPECT_THAT(WriteHolding(step.address, step.values), ElementsAreArray(step.expected)) << step.what;
    }
    std::vector<CoilWrite> const coils{
        {"start, pause, stop: one wait", 122, {1, 1, 1},
         {"Submit StartProgram", "Submit PauseProgram 3", "Submit StopProgram 3", "WaitForPublication 2"}},
        {"motors", 53, {1}, {"Submit ResetAndEnable", "WaitForPublication 2"}},
        {"zero torque", 111, {1}, {"Submit SetZeroTorqueMode 1", "WaitForPublication 2"}},
        {"unload", 135, {1}, {"Submit DeleteProgram", "SaveProject", "WaitForPublication 2"}},
        {"output", 363, {1}, {"Submit SetManualDOut 63 1", "WaitForPublication 2"}},
        {"reset: nothing read from the publication", 52, {1}, {"Submit Reset"}},
        {"browser: the browser's own", 130, {1}, {}},
    };
    for (CoilWrite const& step : coils) {
        EXPECT_THAT(WriteCoils(step.address, step.values), ElementsAreArray(step.expected)) << step.what;
    }
    // Only the start is refused. A refused command changed nothing that a publication could show,
    // so the reply leaves without a wait.
    m_Robot->answers.insert_or_assign("StartProgram", CommandResult::Refused("not referenced"));
    EXPECT_THAT(WriteHolding(260, {1}), ElementsAre("Submit StartProgram")) << "a refusal changed nothing";
    EXPECT_EQ(m_Exception, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
    m_Robot->operationMode = OperationMode::SeriousFailure;
    // In a serious failure no publication is to be expected, and waiting would hold the reply
    // until the timeout for nothing.
    EXPECT_THAT(WriteHolding(260, {2}), ElementsAre("Submit PauseProgram 3")) << "a cycle that publishes nothing";
    m_Robot->operationMode = OperationMode::Normal;

    // Without the publication the reply still goes, as the write was carried
    // out; said once for each run of such replies.
    LogCapture errors(Logging::ERROR);
    m_Robot->publicationComes = false;
    // Two late replies in a row, a pause and a stop. Both are answered normally because the
    // commands were carried out, and together they log one line.
    for (std::uint16_t const value : {2, 9}) {
        WriteHolding(260, {value});
        EXPECT_EQ(m_Exception, 0) << value;
    }
    m_Robot->publicationComes = true;
    // A reply whose publication does come ends the run, so the next late one is logged again. That
    // makes the two lines expected below.
    WriteHolding(260, {2});
    m_Robot->publicationComes = false;
    WriteHolding(260, {9});
    std::string const late =
        "Modbus: A write's effect was not published in time, the control cycle does not run; replying without it";
    EXPECT_THAT(errors.Lines(), ElementsAre(late, late));
}

// Goes through the ways a variable write can fail and then through a read that throws. In each
// case the one request is affected, the log gets one line for each new cause, and the next request
// works again.
TEST_F(RobotRegisterMapTest, RefusalsAndFailuresAreLoggedOnceAndStopOnlyTheirRequest)
{
    LogCapture errors(Logging::ERROR);
    // A refused variable write is answered with exception 4 (server
    // failure), one the cycle does not apply in time with 6 (busy).
    m_Robot->writeResult = RobotOperations::VariableWriteResult::TooMany;
    WriteHolding(440, {1});
    EXPECT_EQ(m_Exception, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
    // The same refusal again must not add a line. The accepted write that follows gives the normal
    // reply, and the full queue after it is a different cause with a line of its own.
    WriteHolding(440, {2});
    m_Robot->writeResult = RobotOperations::VariableWriteResult::Queued;
    WriteHolding(440, {3});
    EXPECT_EQ(m_Exception, 0);
    m_Robot->writeResult = RobotOperations::VariableWriteResult::QueueFull;
    WriteHolding(440, {4});
    EXPECT_EQ(m_Exception, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
    m_Robot->writeResult = RobotOperations::VariableWriteResult::Queued;
    // The write is queued but never applied, so the refusal comes from the wait and not from the
    // write, which is why the answer is busy instead of a server failure.
    m_Robot->applied = false;
    WriteHolding(440, {5});
    EXPECT_EQ(m_Exception, MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY);

    // Input register 445 belongs to mb_num_r6, which the robot does not have. The 5 is a marker
    // that has to survive, and clearing register 0 makes sure that the 980 read below comes from
    // the later request.
    Input()[445] = 5;
    Input()[0] = 0;
    ReadInput(445, 1);
    EXPECT_EQ(Input()[445], 5) << "a missing variable leaves its register";
    EXPECT_THAT(ReadInput(0, 1), ElementsAre(980)) << "the next request is served";

    EXPECT_THAT(errors.Lines(),
                ElementsAre("Modbus: Program variable \"mb_num_w1\" not created: too many program variables",
                            "Modbus: Program variable \"mb_num_w1\" not created: too many writes waiting",
                            "Modbus: Program variable write not applied in time, the control cycle does not run",
                            "Exception in Modbus::OnReadInputRegisters (address 445, num 1): Variable name "
                            "\"mb_num_r6\" not defined!"));
}

} // namespace

} // namespace
