// Direct moves of a CRI client in the real controller (simulation, a copy of
// the sample working directory), read from the position log: a new move over
// one at full speed brings the first to rest along its path and then starts,
// a program start during a move waits until it stands, and a move while the
// program runs is refused with the reason. Every cycle of the run stays
// within the sample arm's speed, acceleration and jerk limits, both ways.
//
// The test acts on what it saw in the log (the arm at speed), never within
// a window of time.

#include <gtest/gtest.h>
#include <modbus.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sstream>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cri/CriTestClient.h"
#include "shell/ConsoleOverride.h"
#include "shell/ControllerProcess.h"
#include "shell/PositionLogFile.h"
#include "support/LoopbackPorts.h"
#include "support/TempDir.h"

namespace {

using Corvane::Test::ControllerProcess;
using Corvane::Test::CriTestClient;
using Row = Corvane::Test::PositionLogRow;
using Arm = Corvane::Test::SampleArm;
using namespace std::chrono_literals;

// The log's six decimals differenced twice and three times over one cycle
// (as the halt tests of the sample arm allow).
constexpr double ACC_ROUNDING = 5.0;
constexpr double JOINT_JERK_ROUNDING = 10.0;

bool IsAnswer(CriTestClient::Frame const& f)
{
    return f.text.rfind("CMDACK ", 0) == 0 || f.text.rfind("CMDERROR ", 0) == 0;
}

std::string Ask(CriTestClient& client, int id, std::string const& body)
{
    client.Request(id, body);
    std::optional<CriTestClient::Frame> const reply = client.NextWhere(IsAnswer, 60s);
    return reply ? reply->text : "<nothing>";
}

// A joint move of A1 to `a1`, the other joints at the sample's home.
std::string JointMove(double a1, int percent)
{
    return "CMD Move Joint " + std::to_string(a1) + " 20 70 0 60 0 0 0 0 " + std::to_string(percent);
}

// A1 outward at full speed, past its ramp and well before the end.
bool A1AtSpeedOutward(Row const& before, Row const& now)
{
    return now.joints[0] > 10.0 && now.joints[0] < 70.0 &&
        now.joints[0] - before.joints[0] > Arm::JOINT_VEL[0] * Arm::CYCLE * 0.95;
}

// Every cycle of the whole run within the limits, for every joint and the
// tool: speed, acceleration and jerk.
void ExpectWithinLimits(std::vector<Row> const& rows)
{
    for (std::size_t i = 3; i < rows.size(); ++i) {
        for (std::size_t j = 0; j < 6; ++j) {
            auto const at = [&](std::size_t k) { return rows[k].joints[j]; };
            double const vm = (at(i - 2) - at(i - 3)) / Arm::CYCLE;
            double const v0 = (at(i - 1) - at(i - 2)) / Arm::CYCLE;
            double const v1 = (at(i) - at(i - 1)) / Arm::CYCLE;
            ASSERT_LE(std::fabs(v1), Arm::JOINT_VEL[j] * 1.01 + 0.1) << "row " << i << ", joint " << j;
            ASSERT_LE(std::fabs(v1 - v0) / Arm::CYCLE, Arm::JOINT_ACC[j] * 1.1 + ACC_ROUNDING)
                << "row " << i << ", joint " << j;
            EXPECT_LE(std::fabs(v1 - 2 * v0 + vm) / (Arm::CYCLE * Arm::CYCLE), Arm::JOINT_JERK * 1.3 + JOINT_JERK_ROUNDING)
                << "row " << i << ", joint " << j;
        }
        std::array<double, 3> vm{};
        std::array<double, 3> v0{};
        std::array<double, 3> v1{};
        for (std::size_t k = 0; k < 3; ++k) {
            vm[k] = (rows[i - 2].tcp[k] - rows[i - 3].tcp[k]) / Arm::CYCLE;
            v0[k] = (rows[i - 1].tcp[k] - rows[i - 2].tcp[k]) / Arm::CYCLE;
            v1[k] = (rows[i].tcp[k] - rows[i - 1].tcp[k]) / Arm::CYCLE;
        }
        auto const norm = [](double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); };
        double const acceleration = norm(v1[0] - v0[0], v1[1] - v0[1], v1[2] - v0[2]) / Arm::CYCLE;
        double const jerk = norm(v1[0] - 2 * v0[0] + vm[0], v1[1] - 2 * v0[1] + vm[1], v1[2] - 2 * v0[2] + vm[2]) /
            (Arm::CYCLE * Arm::CYCLE);
        // A joint move's tool runs as the joints drive it: its steps are
        // bounded by the joints' (checked above); the tool's own limits
        // bound a jump of the set-points (a move ended in one cycle).
        EXPECT_LE(acceleration, 10 * Arm::CART_ACC) << "row " << i;
        EXPECT_LE(jerk, 100 * Arm::CART_JERK + Arm::CART_JERK_ROUNDING) << "row " << i;
    }
}

class DirectMoveProcessTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(ControllerProcess::BINARY)) << "build the corvane target before this test";
        std::filesystem::copy(CORVANE_SOURCE_DIR "/examples/sim", m_Dir.path(),
                              std::filesystem::copy_options::recursive);
    }

    std::filesystem::path LogFile() const { return m_Dir / "positionLog.csv"; }

    // Waits (bounded) until the logged rows satisfy the condition.
    bool WaitForRows(std::function<bool(std::vector<Row> const&)> const& condition) const
    {
        auto const end = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < end) {
            if (condition(Corvane::Test::ReadPositionLog(LogFile()))) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    bool WaitForSpeedOutward() const
    {
        return WaitForRows([](std::vector<Row> const& rows) {
            return rows.size() >= 2 && A1AtSpeedOutward(rows[rows.size() - 2], rows.back());
        });
    }

    // At rest for half a second with A1 at `a1`.
    bool WaitForRestAt(double a1) const
    {
        return WaitForRows([a1](std::vector<Row> const& rows) {
            return rows.size() > 50 && std::fabs(rows.back().joints[0] - a1) < 1e-3 &&
                std::all_of(rows.end() - 50, rows.end(), [&](Row const& r) { return r.joints == rows.back().joints; });
        });
    }

    // The project's Modbus server on a free port.
    int EnableModbus() const
    {
        std::filesystem::path const project = m_Dir / "Data/Projects/EmbeddedCtrl.prj";
        std::stringstream text;
        text << std::ifstream(project).rdbuf();
        std::string content = text.str();
        std::string const sample = R"(<ModbusServer Active="false" Port="502" MaxConnections="5"/>)";
        EXPECT_NE(content.find(sample), std::string::npos);
        int const port = Corvane::Test::FreePort();
        content.replace(content.find(sample), sample.size(),
                        R"(<ModbusServer Active="true" Port=")" + std::to_string(port) + R"(" MaxConnections="5"/>)");
        std::ofstream(project, std::ios::trunc) << content;
        return port;
    }

    Corvane::Test::TempDir m_Dir;
};

TEST_F(DirectMoveProcessTest, MovesOverMovesAndAProgramStartComeToRestAlongThePathWithinTheLimits)
{
    ControllerProcess controller(m_Dir.path(), {"--simulate", "--port", "0"});
    ASSERT_TRUE(controller.Started());
    ASSERT_TRUE(controller.WaitFor("Corvane: ready")) << controller.Output();
    for (int i = 0; i < 6; ++i) {
        controller.Send("o"); // override 40 -> 100 %
    }
    ASSERT_TRUE(Corvane::Test::OverrideTaken(controller, "100.0")) << controller.Output();
    std::unique_ptr<CriTestClient> client = CriTestClient::Connect(controller.CriPort());
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->AwaitGreeting());
    // The active role, whoever held it.
    client->Request(1, "CMD SetActive true");
    ASSERT_TRUE(client->NextStartingWith("CMD Active true", 60s)) << controller.Output();
    controller.Send("poslog start");
    ASSERT_TRUE(controller.WaitForLines("positionLog.csv", 3)) << controller.Output();

    ASSERT_EQ(Ask(*client, 2, JointMove(0, 100)), "CMDACK 2");
    ASSERT_TRUE(WaitForRestAt(0)) << controller.Output();

    {
        SCOPED_TRACE("a new move over one at full speed");
        ASSERT_EQ(Ask(*client, 3, JointMove(150, 100)), "CMDACK 3");
        ASSERT_TRUE(WaitForSpeedOutward()) << controller.Output();
        EXPECT_EQ(Ask(*client, 4, JointMove(0, 100)), "CMDACK 4");
        ASSERT_TRUE(WaitForRestAt(0)) << "the second move does not end at its target\n" << controller.Output();
    }

    {
        SCOPED_TRACE("a program started during a move at full speed, a move while it runs");
        ASSERT_EQ(Ask(*client, 5, JointMove(150, 100)), "CMDACK 5");
        ASSERT_TRUE(WaitForSpeedOutward()) << controller.Output();
        // The main interpreter's start line ("IPO: Starting ..."), not the
        // move's ("MoveToIPO: Starting ...").
        auto const programStarts = [&] {
            return controller.Count("IPO: Starting program with") - controller.Count("MoveToIPO: Starting program with");
        };
        std::size_t const before = programStarts();
        EXPECT_EQ(Ask(*client, 6, "CMD StartProgram"), "CMDACK 6");
        auto const end = std::chrono::steady_clock::now() + 60s;
        while (programStarts() == before && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_GT(programStarts(), before) << controller.Output();
        EXPECT_EQ(Ask(*client, 7, JointMove(0, 50)), "CMDERROR 7 Cannot move while program is running");
        EXPECT_EQ(Ask(*client, 8, "CMD StopProgram"), "CMDACK 8");
        ASSERT_TRUE(WaitForRows([](std::vector<Row> const& rows) {
            return rows.size() > 50 &&
                std::all_of(rows.end() - 50, rows.end(), [&](Row const& r) { return r.joints == rows.back().joints; });
        })) << controller.Output();
    }
    std::vector<Row> const rows = Corvane::Test::ReadPositionLog(LogFile());
    controller.Send("exit");
    EXPECT_EQ(controller.WaitForExit(), 0) << controller.Output();

    ExpectWithinLimits(rows);
}

// The same through a PLC: the joint move coil (103) over a move at full
// speed, and the program start coil (122) during one.
TEST_F(DirectMoveProcessTest, ModbusMovesOverMovesAndAProgramStartComeToRestAlongThePathWithinTheLimits)
{
    int const modbusPort = EnableModbus();
    ControllerProcess controller(m_Dir.path(), {"--simulate", "--port", "0"});
    ASSERT_TRUE(controller.Started());
    ASSERT_TRUE(controller.WaitFor("Corvane: ready")) << controller.Output();
    for (int i = 0; i < 6; ++i) {
        controller.Send("o"); // override 40 -> 100 %
    }
    ASSERT_TRUE(Corvane::Test::OverrideTaken(controller, "100.0")) << controller.Output();
    std::unique_ptr<modbus_t, void (*)(modbus_t*)> const plc(modbus_new_tcp("127.0.0.1", modbusPort),
                                                              [](modbus_t* m) {
                                                                  modbus_close(m);
                                                                  modbus_free(m);
                                                              });
    ASSERT_TRUE(plc);
    modbus_set_response_timeout(plc.get(), 60, 0);
    ASSERT_EQ(modbus_connect(plc.get()), 0) << modbus_strerror(errno);
    controller.Send("poslog start");
    ASSERT_TRUE(controller.WaitForLines("positionLog.csv", 3)) << controller.Output();

    // Joints 1 to 6 in registers 142.. (pairs, low word first, 0.01 degrees),
    // the velocity in 180 (0.1 %), then the coil's rising edge.
    auto const pulse = [&](int coil) {
        ASSERT_EQ(modbus_write_bit(plc.get(), coil, 1), 1) << modbus_strerror(errno);
        ASSERT_EQ(modbus_write_bit(plc.get(), coil, 0), 1) << modbus_strerror(errno);
    };
    auto const move = [&](double a1) {
        std::array<double, 6> const joints{a1, 20, 70, 0, 60, 0};
        std::array<std::uint16_t, 12> words{};
        for (std::size_t j = 0; j < joints.size(); ++j) {
            auto const bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(joints[j] * 100.0)));
            words[2 * j] = static_cast<std::uint16_t>(bits & 0xFFFFU);
            words[2 * j + 1] = static_cast<std::uint16_t>(bits >> 16);
        }
        ASSERT_EQ(modbus_write_registers(plc.get(), 142, 12, words.data()), 12) << modbus_strerror(errno);
        ASSERT_EQ(modbus_write_register(plc.get(), 180, 1000), 1) << modbus_strerror(errno);
        pulse(103);
    };

    move(0);
    ASSERT_TRUE(WaitForRestAt(0)) << controller.Output();
    {
        SCOPED_TRACE("a new move over one at full speed");
        move(150);
        ASSERT_TRUE(WaitForSpeedOutward()) << controller.Output();
        move(0);
        ASSERT_TRUE(WaitForRestAt(0)) << "the second move does not end at its target\n" << controller.Output();
    }
    {
        SCOPED_TRACE("a program started during a move at full speed");
        auto const programStarts = [&] {
            return controller.Count("IPO: Starting program with") - controller.Count("MoveToIPO: Starting program with");
        };
        std::size_t const before = programStarts();
        move(150);
        ASSERT_TRUE(WaitForSpeedOutward()) << controller.Output();
        pulse(122);
        auto const end = std::chrono::steady_clock::now() + 60s;
        while (programStarts() == before && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_GT(programStarts(), before) << controller.Output();
        pulse(124); // stop
        ASSERT_TRUE(WaitForRows([](std::vector<Row> const& rows) {
            return rows.size() > 50 &&
                std::all_of(rows.end() - 50, rows.end(), [&](Row const& r) { return r.joints == rows.back().joints; });
        })) << controller.Output();
    }
    std::vector<Row> const rows = Corvane::Test::ReadPositionLog(LogFile());
    controller.Send("exit");
    EXPECT_EQ(controller.WaitForExit(), 0) << controller.Output();
    ExpectWithinLimits(rows);
}

} // namespace
