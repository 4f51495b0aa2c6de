// What interrupts a moving program in the real controller (simulation, a
// copy of the sample working directory), through the real clients: an
// override lowered from the console or by a CRI client, a start that comes
// while a stop is still on its way, and a program load or unload while the
// robot moves. Read from the position log: every cycle of the run keeps the
// sample arm's joint limits (acceleration within 1.1x, jerk within 1.3x),
// nothing is lost and nothing is dropped at speed.
//
// The program goes back and forth until the test has acted (a loop that a
// CRI client's variable write ends), so a test process that the machine's
// load keeps waiting still finds the robot moving when it looks: it acts on
// what it saw in the log, never within a window of time.

#include <gtest/gtest.h>
#include <modbus.h>

#include <cerrno>
#include <cstdint>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/ControllerProcess.h"
#include "shell/PositionLogFile.h"
#include "cri/CriTestClient.h"
#include "support/LoopbackPorts.h"
#include "support/Mbpoll.h"
#include "support/TempDir.h"

namespace {

using Corvane::Test::ControllerProcess;
using Corvane::Test::CriTestClient;
using Corvane::Test::Mbpoll;

constexpr double INTERRUPTION_CYCLE = Corvane::Test::SampleArm::CYCLE;
constexpr auto INTERRUPTION_JOINT_VEL = Corvane::Test::SampleArm::JOINT_VEL;
constexpr auto INTERRUPTION_JOINT_ACC = Corvane::Test::SampleArm::JOINT_ACC;
constexpr double INTERRUPTION_JOINT_JERK = Corvane::Test::SampleArm::JOINT_JERK;
// The log's six decimals differenced twice and three times over one cycle.
constexpr double ACC_ROUNDING = 5.0;
constexpr double JERK_ROUNDING = 10.0;

// The joint targets of each logged cycle.
std::vector<std::array<double, 6>> InterruptionReadLog(std::filesystem::path const& file)
{
    std::vector<std::array<double, 6>> rows;
    for (auto const& row : Corvane::Test::ReadPositionLog(file)) {
        rows.push_back(row.joints);
    }
    return rows;
}

std::string const PROGRAM =
    "<?xml version=\"1.0\"?>\n<Program>\n  <Header Software=\"Corvane\" RobotType=\"SimArm6\" RobotName=\"SimArm\" "
    "GripperType=\"SimGripper.xml\" VelocitySetting=\"0\"/>\n"
    R"(  <Joint Nr="1" Source="numerical" velPercent="50" acc="100" smooth="0" AbortCondition="false" a1="0" a2="20" a3="70" a4="0" a5="60" a6="0" e1="0" e2="0" e3="0"/>
  <Store Nr="2" Type="number" Name="acted" Value="0"/>
  <Loop Nr="3" Mode="DIn" Condition="acted &gt; 0"/>
    <Joint Nr="4" Source="numerical" velPercent="100" acc="100" smooth="0" AbortCondition="false" a1="150" a2="20" a3="70" a4="0" a5="60" a6="0" e1="0" e2="0" e3="0"/>
    <If Nr="5" Condition="acted &lt; 1"/>
      <Joint Nr="6" Source="numerical" velPercent="100" acc="100" smooth="0" AbortCondition="false" a1="0" a2="20" a3="70" a4="0" a5="60" a6="0" e1="0" e2="0" e3="0"/>
    <EndIf/>
  <EndLoop/>
  <Joint Nr="7" Source="numerical" velPercent="100" acc="100" smooth="0" AbortCondition="false" a1="150" a2="20" a3="70" a4="0" a5="60" a6="0" e1="0" e2="0" e3="0"/>
</Program>
)";

// The generous ceiling of every wait for the controller.
constexpr auto PATIENCE = std::chrono::seconds(120);

// Sends a request and returns the answer to it (other messages skipped).
std::string Ask(CriTestClient& client, int id, std::string const& body)
{
    client.Request(id, body);
    std::string const ack = "CMDACK " + std::to_string(id);
    std::string const error = "CMDERROR " + std::to_string(id) + " ";
    auto const reply = client.NextWhere(
        [&](CriTestClient::Frame const& f) { return f.text == ack || f.text.rfind(error, 0) == 0; }, PATIENCE);
    return reply ? reply->text : "<nothing>";
}

struct Case {
    char const* name;
    // Sent once A1 runs outward at full speed with most of its long move
    // ahead (the robot moves on until the test has acted); checks what
    // follows. `LogFile` names the position log.
    std::function<void(ControllerProcess&, CriTestClient&, int modbusPort, std::filesystem::path const& log)> interrupt;
};

// The row and joint of a failed check, with the joint's values around it.
std::string Around(std::vector<std::array<double, 6>> const& rows, std::size_t row, std::size_t joint)
{
    std::string text = "row " + std::to_string(row) + ", joint " + std::to_string(joint + 1) + ":";
    for (std::size_t i = row > 8 ? row - 8 : 0; i < std::min(rows.size(), row + 5); ++i) {
        text += (i == row ? " [" : " ") + std::to_string(rows[i][joint]) + (i == row ? "]" : "");
    }
    return text + "\n";
}

// Waits (bounded) until the rows logged in the file satisfy the condition.
bool WaitForRowsIn(std::filesystem::path const& log,
                   std::function<bool(std::vector<std::array<double, 6>> const&)> const& condition)
{
    auto const end = std::chrono::steady_clock::now() + PATIENCE;
    while (std::chrono::steady_clock::now() < end) {
        if (condition(InterruptionReadLog(log))) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// True when A1 runs outward at full speed between 10 and 70 degrees: past
// its ramp, 80 degrees or more before the end of the move.
bool OutwardAtSpeed(std::vector<std::array<double, 6>> const& rows)
{
    if (rows.size() < 2) {
        return false;
    }
    double const a1 = rows.back()[0];
    return a1 > 10.0 && a1 < 70.0 &&
        a1 - rows[rows.size() - 2][0] > INTERRUPTION_JOINT_VEL[0] * INTERRUPTION_CYCLE * 0.95;
}

class InterruptionProcessTest : public testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(ControllerProcess::BINARY)) << "build the corvane target before this test";
        std::filesystem::copy(CORVANE_SOURCE_DIR "/examples/sim", m_Dir.path(),
                              std::filesystem::copy_options::recursive);
        std::ofstream(m_Dir / "Data/Programs/SamplePickPlace.xml") << PROGRAM;
        // The Modbus server on a free port.
        std::filesystem::path const project = m_Dir / "Data/Projects/EmbeddedCtrl.prj";
        std::stringstream text;
        text << std::ifstream(project).rdbuf();
        std::string content = text.str();
        std::string const sample = R"(<ModbusServer Active="false" Port="502" MaxConnections="5"/>)";
        ASSERT_NE(content.find(sample), std::string::npos);
        m_ModbusPort = Corvane::Test::FreePort();
        content.replace(content.find(sample), sample.size(),
                        R"(<ModbusServer Active="true" Port=")" + std::to_string(m_ModbusPort) +
                            R"(" MaxConnections="5"/>)");
        std::ofstream(project, std::ios::trunc) << content;
    }

    std::filesystem::path LogFile() const { return m_Dir / "positionLog.csv"; }

    Corvane::Test::TempDir m_Dir;
    int m_ModbusPort = 0;
};

} // namespace

namespace {

TEST_P(InterruptionProcessTest, KeepsTheJointLimitsAndLosesNothing)
{
    Case const& c = GetParam();
    ControllerProcess controller(m_Dir.path(), {"--simulate", "--port", "0"});
    ASSERT_TRUE(controller.Started());
    ASSERT_TRUE(controller.WaitFor("Corvane: ready")) << controller.Output();
    auto client = CriTestClient::Connect(controller.CriPort());
    ASSERT_TRUE(client);
    // The project's override is 40 %: full speed first.
    ASSERT_EQ(Ask(*client, 1, "CMD Override 100"), "CMDACK 1");
    controller.Send("poslog start");
    ASSERT_TRUE(controller.WaitForLines("positionLog.csv", 3)) << controller.Output();
    controller.Send("5");
    ASSERT_TRUE(WaitForRowsIn(LogFile(), OutwardAtSpeed)) << controller.Output();

    c.interrupt(controller, *client, m_ModbusPort, LogFile());
    if (HasFatalFailure()) {
        return;
    }
    // The robot may stop going back and forth now.
    ASSERT_EQ(Ask(*client, 9, "VAR SetVariableSingle acted 1"), "CMDACK 9");

    // The program ends on its target, the robot at rest.
    ASSERT_TRUE(controller.WaitFor("IPO: Program done", PATIENCE)) << controller.Output();
    std::size_t const done = InterruptionReadLog(LogFile()).size();
    ASSERT_TRUE(controller.WaitForLines("positionLog.csv", done + 5)) << controller.Output();
    controller.Send("exit");
    EXPECT_EQ(controller.WaitForExit(), 0) << controller.Output();
    auto const rows = InterruptionReadLog(LogFile());
    ASSERT_GT(rows.size(), 10u);
    EXPECT_NEAR(rows.back()[0], 150.0, 1e-3);

    // Every cycle of the whole run within the limits, both ways.
    for (std::size_t i = 3; i < rows.size(); ++i) {
        for (std::size_t j = 0; j < 6; ++j) {
            double const vm = (rows[i - 2][j] - rows[i - 3][j]) / INTERRUPTION_CYCLE;
            double const v0 = (rows[i - 1][j] - rows[i - 2][j]) / INTERRUPTION_CYCLE;
            double const v1 = (rows[i][j] - rows[i - 1][j]) / INTERRUPTION_CYCLE;
            ASSERT_LE(std::fabs(v1), INTERRUPTION_JOINT_VEL[j] * 1.001 + 0.1)
                << Around(rows, i, j) << controller.Output();
            ASSERT_LE(std::fabs(v1 - v0) / INTERRUPTION_CYCLE, INTERRUPTION_JOINT_ACC[j] * 1.1 + ACC_ROUNDING)
                << Around(rows, i, j) << controller.Output();
            ASSERT_LE(std::fabs(v1 - 2.0 * v0 + vm) / (INTERRUPTION_CYCLE * INTERRUPTION_CYCLE),
                      INTERRUPTION_JOINT_JERK * 1.3 + JERK_ROUNDING)
                << Around(rows, i, j) << controller.Output();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, InterruptionProcessTest,
    testing::Values(
        // The console's override key at speed: its own count (40 % at the
        // start) one step up sets 50 %, taken up on the way within the limits.
        Case{"ConsoleOverrideDown",
             [](ControllerProcess& controller, CriTestClient&, int, std::filesystem::path const&) {
                 controller.Send("o");
                 ASSERT_TRUE(controller.WaitFor("Operator: Changing override to 50%")) << controller.Output();
             }},
        // A CRI client: the override to 10 % at speed, a load refused while
        // the robot moves (nothing stops at speed), one log line per
        // override change.
        Case{"CriOverrideAndLoad",
             [](ControllerProcess& controller, CriTestClient& client, int, std::filesystem::path const&) {
                 ASSERT_EQ(Ask(client, 2, "CMD Override 10"), "CMDACK 2");
                 EXPECT_EQ(Ask(client, 3, "CMD LoadProgram SamplePickPlace.xml"),
                           "CMDERROR 3 Cannot change the program while the robot moves, stop it first");
                 EXPECT_EQ(Ask(client, 5, "CMD DeleteProgram"),
                           "CMDERROR 5 Cannot change the program while the robot moves, stop it first");
                 // Back to full speed for the rest.
                 ASSERT_EQ(Ask(client, 4, "CMD Override 100"), "CMDACK 4");
                 // The log's writer thread may print a line after its
                 // command was answered; once the line of this second change
                 // to 100 % is out, every line logged before it is.
                 ASSERT_TRUE(controller.WaitFor("CRI-Server: Changing override to 100%", PATIENCE, 2))
                     << controller.Output();
                 EXPECT_EQ(controller.Count("CRI-Server: Changing override to 10%"), 1u) << controller.Output();
             }},
        // A PLC over Modbus: the override to 20 % (register 187) taken up
        // within the limits; the unload coil (135) refused while the robot
        // moves, the program goes on to its end.
        Case{"ModbusOverrideAndUnload",
             [](ControllerProcess& controller, CriTestClient&, int modbusPort, std::filesystem::path const&) {
                 Mbpoll(modbusPort, "-t 4 -r 187", "2000");
                 ASSERT_TRUE(controller.WaitFor("Modbus: Changing override to 20%")) << controller.Output();
                 Mbpoll(modbusPort, "-t 0 -r 135", "1");
                 ASSERT_TRUE(controller.WaitFor("IPO: Cannot unload the programs")) << controller.Output();
             }},
        // Stop and at once start again, as a PLC does (each coil's write
        // answered once the controller has taken it): the stop comes to
        // rest, then the program starts anew and runs to its end. A start
        // that comes only once the robot is at rest (the test process held
        // up between the two writes) is a plain start: then the robot goes
        // out again and the test tries once more.
        Case{"ModbusStopThenStart",
             [](ControllerProcess& controller, CriTestClient&, int modbusPort, std::filesystem::path const& log) {
                 std::unique_ptr<modbus_t, void (*)(modbus_t*)> const plc(modbus_new_tcp("127.0.0.1", modbusPort),
                                                                          [](modbus_t* m) {
                                                                              modbus_close(m);
                                                                              modbus_free(m);
                                                                          });
                 ASSERT_NE(plc, nullptr);
                 modbus_set_response_timeout(plc.get(), static_cast<std::uint32_t>(PATIENCE.count()), 0);
                 ASSERT_EQ(modbus_connect(plc.get()), 0) << modbus_strerror(errno);
                 constexpr char const* DEFERRED = "Program starts once the stop has come to rest";
                 constexpr char const* STOPPED = "IPO:    Stopping Program by MODBUS";
                 constexpr char const* STARTED = "Starting program with";
                 bool deferred = false;
                 for (int attempt = 0; attempt < 5 && !deferred; ++attempt) {
                     if (attempt > 0) {
                         ASSERT_TRUE(WaitForRowsIn(log, OutwardAtSpeed)) << controller.Output();
                     }
                     std::size_t const deferredBefore = controller.Count(DEFERRED);
                     std::size_t const stops = controller.Count(STOPPED);
                     std::size_t const starts = controller.Count(STARTED);
                     // The edges of coils 124 (stop) and 122 (start), each
                     // written back to 0 for the next attempt.
                     ASSERT_EQ(modbus_write_bit(plc.get(), 124, 1), 1) << modbus_strerror(errno);
                     ASSERT_EQ(modbus_write_bit(plc.get(), 122, 1), 1) << modbus_strerror(errno);
                     ASSERT_EQ(modbus_write_bit(plc.get(), 124, 0), 1) << modbus_strerror(errno);
                     ASSERT_EQ(modbus_write_bit(plc.get(), 122, 0), 1) << modbus_strerror(errno);
                     ASSERT_TRUE(controller.WaitFor(STOPPED, PATIENCE, stops + 1)) << controller.Output();
                     ASSERT_TRUE(controller.WaitFor(STARTED, PATIENCE, starts + 1)) << controller.Output();
                     // Logged as the start came, before the new run began.
                     deferred = controller.Count(DEFERRED) > deferredBefore;
                 }
                 ASSERT_TRUE(deferred) << controller.Output();
                 // The new run resets the loop's variable after its move
                 // home: the test ends the loop only once that is done, seen
                 // as the robot leaving home again. (The stop came to rest
                 // on the way out, far from home, and the log behind the
                 // cycle holds nothing of the new run before it.)
                 std::size_t const restarted = InterruptionReadLog(log).size();
                 ASSERT_TRUE(WaitForRowsIn(log, [restarted](std::vector<std::array<double, 6>> const& rows) {
                     for (std::size_t i = restarted + 1; i < rows.size(); ++i) {
                         if (std::fabs(rows[i - 1][0]) < 1e-3 && rows[i][0] > 1e-3) {
                             return true;
                         }
                     }
                     return false;
                 })) << controller.Output();
             }}),
    [](testing::TestParamInfo<Case> const& info) { return std::string(info.param.name); });

} // namespace
