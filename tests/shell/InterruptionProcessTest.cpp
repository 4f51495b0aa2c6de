// What interrupts a moving program in the real controller (simulation, a
// copy of the sample working directory), through the real clients: an
// override lowered from the console or by a CRI client, a start that comes
// while a stop is still on its way, and a program load or unload while the
// robot moves. Read from the position log: every cycle of the run keeps the
// sample arm's joint limits (acceleration within 1.1x, jerk within 1.3x),
// nothing is lost and nothing is dropped at speed.

#include <gtest/gtest.h>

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

constexpr double CYCLE = Corvane::Test::SampleArm::CYCLE;
constexpr auto JOINT_VEL = Corvane::Test::SampleArm::JOINT_VEL;
constexpr auto JOINT_ACC = Corvane::Test::SampleArm::JOINT_ACC;
constexpr double JOINT_JERK = Corvane::Test::SampleArm::JOINT_JERK;
// The log's six decimals differenced twice and three times over one cycle.
constexpr double ACC_ROUNDING = 5.0;
constexpr double JERK_ROUNDING = 10.0;

// The joint targets of each logged cycle.
std::vector<std::array<double, 6>> ReadLog(std::filesystem::path const& file)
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
  <Joint Nr="2" Source="numerical" velPercent="100" acc="100" smooth="0" AbortCondition="false" a1="150" a2="20" a3="70" a4="0" a5="60" a6="0" e1="0" e2="0" e3="0"/>
</Program>
)";

// Sends a request and returns the answer to it (other messages skipped).
std::string Ask(CriTestClient& client, int id, std::string const& body)
{
    client.Request(id, body);
    std::string const ack = "CMDACK " + std::to_string(id);
    std::string const error = "CMDERROR " + std::to_string(id) + " ";
    auto const reply = client.NextWhere([&](CriTestClient::Frame const& f) {
        return f.text == ack || f.text.rfind(error, 0) == 0;
    });
    return reply ? reply->text : "<nothing>";
}

struct Case {
    char const* name;
    // Sent once A1 is past 40 degrees on its long move; checks what follows.
    std::function<void(ControllerProcess&, CriTestClient&, int modbusPort)> interrupt;
};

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

    // Waits (bounded) until the latest logged A1 passes the value.
    bool WaitForA1Beyond(double degrees) const
    {
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            auto const rows = ReadLog(LogFile());
            if (!rows.empty() && rows.back()[0] > degrees) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    Corvane::Test::TempDir m_Dir;
    int m_ModbusPort = 0;
};

} // namespace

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
    ASSERT_TRUE(WaitForA1Beyond(40.0)) << controller.Output();

    c.interrupt(controller, *client, m_ModbusPort);

    // The program ends on its target, the robot at rest.
    ASSERT_TRUE(controller.WaitFor("IPO: Program done", std::chrono::seconds(60))) << controller.Output();
    std::size_t const done = ReadLog(LogFile()).size();
    ASSERT_TRUE(controller.WaitForLines("positionLog.csv", done + 5)) << controller.Output();
    controller.Send("exit");
    EXPECT_EQ(controller.WaitForExit(), 0) << controller.Output();
    auto const rows = ReadLog(LogFile());
    ASSERT_GT(rows.size(), 10u);
    EXPECT_NEAR(rows.back()[0], 150.0, 1e-3);

    // Every cycle of the whole run within the limits, both ways.
    for (std::size_t i = 3; i < rows.size(); ++i) {
        for (std::size_t j = 0; j < 6; ++j) {
            double const vm = (rows[i - 2][j] - rows[i - 3][j]) / CYCLE;
            double const v0 = (rows[i - 1][j] - rows[i - 2][j]) / CYCLE;
            double const v1 = (rows[i][j] - rows[i - 1][j]) / CYCLE;
            ASSERT_LE(std::fabs(v1), JOINT_VEL[j] * 1.001 + 0.1) << "row " << i << ", joint " << j + 1;
            ASSERT_LE(std::fabs(v1 - v0) / CYCLE, JOINT_ACC[j] * 1.1 + ACC_ROUNDING)
                << "row " << i << ", joint " << j + 1;
            ASSERT_LE(std::fabs(v1 - 2.0 * v0 + vm) / (CYCLE * CYCLE), JOINT_JERK * 1.3 + JERK_ROUNDING)
                << "row " << i << ", joint " << j + 1;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, InterruptionProcessTest,
    testing::Values(
        // The console's override key at speed: its own count (40 % at the
        // start) one step up sets 50 %, taken up on the way within the limits.
        Case{"ConsoleOverrideDown",
             [](ControllerProcess& controller, CriTestClient&, int) {
                 controller.Send("o");
                 ASSERT_TRUE(controller.WaitFor("Operator: Changing override to 50%")) << controller.Output();
             }},
        // A CRI client: the override to 10 % at speed, a load refused while
        // the robot moves (nothing stops at speed), one log line per
        // override change.
        Case{"CriOverrideAndLoad",
             [](ControllerProcess& controller, CriTestClient& client, int) {
                 ASSERT_EQ(Ask(client, 2, "CMD Override 10"), "CMDACK 2");
                 EXPECT_EQ(Ask(client, 3, "CMD LoadProgram SamplePickPlace.xml"),
                           "CMDERROR 3 Cannot change the program while the robot moves, stop it first");
                 EXPECT_EQ(Ask(client, 5, "CMD DeleteProgram"),
                           "CMDERROR 5 Cannot change the program while the robot moves, stop it first");
                 EXPECT_EQ(controller.Count("CRI-Server: Changing override to 10%"), 1u);
                 // Back to full speed for the rest.
                 ASSERT_EQ(Ask(client, 4, "CMD Override 100"), "CMDACK 4");
             }},
        // A PLC over Modbus: the override to 20 % (register 187) taken up
        // within the limits; the unload coil (135) refused while the robot
        // moves, the program goes on to its end.
        Case{"ModbusOverrideAndUnload",
             [](ControllerProcess& controller, CriTestClient&, int modbusPort) {
                 Mbpoll(modbusPort, "-t 4 -r 187", "2000");
                 ASSERT_TRUE(controller.WaitFor("Modbus: Changing override to 20%")) << controller.Output();
                 Mbpoll(modbusPort, "-t 0 -r 135", "1");
                 ASSERT_TRUE(controller.WaitFor("IPO: Cannot unload the programs")) << controller.Output();
             }},
        // Stop and at once start again (a PLC writing stop, then start): the
        // stop comes to rest, then the program starts anew and runs to its end.
        Case{"ConsoleStopThenStart",
             [](ControllerProcess& controller, CriTestClient&, int) {
                 controller.Send("7");
                 controller.Send("5");
                 ASSERT_TRUE(controller.WaitFor("Program starts once the stop has come to rest"))
                     << controller.Output();
                 ASSERT_TRUE(controller.WaitFor("IPO:    Stopping Program by USER")) << controller.Output();
                 EXPECT_TRUE(controller.WaitFor("Starting program with", std::chrono::seconds(30), 2))
                     << controller.Output();
             }}),
    [](testing::TestParamInfo<Case> const& info) { return std::string(info.param.name); });
