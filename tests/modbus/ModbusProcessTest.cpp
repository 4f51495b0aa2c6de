// The real controller in simulation with its Modbus server on, driven by
// Debian's mbpoll as a PLC would.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "modbus/ModbusFixture.h"
#include "shell/ControllerProcess.h"
#include "foundation/Filesystem.h"
#include "support/LoopbackPorts.h"
#include "support/Mbpoll.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Corvane::Test::ControllerProcess;
using Corvane::Test::FreePort;
using Corvane::Test::Mbpoll;
using testing::ElementsAre;
using testing::HasSubstr;

// The values of mbpoll's "[address]: value" lines, in order.
std::vector<int> Values(std::string const& output)
{
    std::vector<int> values;
    std::regex const line(R"(\[\d+\]:\s+(-?\d+))");
    for (std::sregex_iterator it(output.begin(), output.end(), line), end; it != end; ++it) {
        values.push_back(std::stoi((*it)[1]));
    }
    return values;
}

// The sample working directory in `dir` with its Modbus server on a free
// port; the port.
int SampleWithModbus(std::filesystem::path const& dir)
{
    std::filesystem::copy(CORVANE_SOURCE_DIR "/examples/sim", dir, std::filesystem::copy_options::recursive);
    std::filesystem::path const project = dir / "Data/Projects/EmbeddedCtrl.prj";
    std::string text = Corvane::Filesystem::ReadFile(project.string());
    int const port = FreePort();
    std::string const sample = R"(<ModbusServer Active="false" Port="502" MaxConnections="5"/>)";
    std::string const enabled =
        R"(<ModbusServer Active="true" Port=")" + std::to_string(port) + R"(" MaxConnections="5"/>)";
    EXPECT_NE(text.find(sample), std::string::npos);
    if (text.find(sample) == std::string::npos) {
        return 0;
    }
    text.replace(text.find(sample), sample.size(), enabled);
    std::ofstream(project, std::ios::trunc) << text;
    return port;
}

// A write's reply leaves once the control cycle has applied it: a read
// sent right after the reply shows the new value, every time.
TEST(ModbusProcessTest, AVariableReadRightAfterItsWriteShowsTheWrite)
{
    ASSERT_TRUE(std::filesystem::exists(ControllerProcess::BINARY)) << "build the corvane target before this test";
    Corvane::Test::TempDir dir;
    int const port = SampleWithModbus(dir.path());
    ASSERT_GT(port, 0);
    ControllerProcess controller(dir.path(), {"--simulate"});
    ASSERT_TRUE(controller.Started());
    ASSERT_TRUE(controller.WaitFor("Corvane: ready.")) << controller.Output();
    Corvane::Test::Client plc(port);
    ASSERT_TRUE(plc.Connected());

    constexpr int ROUNDS = 100;
    int staleNumbers = 0;
    int stalePositions = 0;
    for (int round = 1; round <= ROUNDS; ++round) {
        // "mb_pos_w1": nine joints of whole degrees (x10), x y z A B C, and
        // +15 = 0: joints and pose as written.
        std::vector<std::uint16_t> position(16, 0);
        for (std::size_t j = 0; j < 9; ++j) {
            position[j] = static_cast<std::uint16_t>(10 * ((round + static_cast<int>(j)) % 90));
        }
        ASSERT_EQ(plc.WriteHolding(456, position), 16) << "round " << round;
        std::vector<std::uint16_t> const joints = plc.Holding(456, 9);
        ASSERT_EQ(plc.m_Result, 9);
        stalePositions += std::vector<std::uint16_t>(position.begin(), position.begin() + 9) != joints ? 1 : 0;

        auto const number = static_cast<std::uint16_t>(round);
        ASSERT_EQ(plc.WriteHolding(440, {number}), 1) << "round " << round;
        std::vector<std::uint16_t> const read = plc.Holding(440, 1);
        ASSERT_EQ(plc.m_Result, 1);
        staleNumbers += read[0] != number ? 1 : 0;
    }
    EXPECT_EQ(stalePositions, 0) << "of " << ROUNDS << " position writes read back old joints";
    EXPECT_EQ(staleNumbers, 0) << "of " << ROUNDS << " number writes read back the old value";

    controller.Send("exit");
    EXPECT_EQ(controller.WaitForExit(), 0) << controller.Output();
}

TEST(ModbusProcessTest, PlcReadsAndCommandsTheSimulatedController)
{
    ASSERT_TRUE(std::filesystem::exists(ControllerProcess::BINARY)) << "build the corvane target before this test";
    ASSERT_EQ(std::system("command -v mbpoll > /dev/null"), 0) << "mbpoll is installed by scripts/setup";
    Corvane::Test::TempDir dir;
    std::filesystem::copy(CORVANE_SOURCE_DIR "/examples/sim", dir.path(), std::filesystem::copy_options::recursive);
    std::filesystem::path const project = dir.path() / "Data/Projects/EmbeddedCtrl.prj";
    std::string text = Corvane::Filesystem::ReadFile(project.string());
    int const port = FreePort();
    std::string const sample = R"(<ModbusServer Active="false" Port="502" MaxConnections="5"/>)";
    std::string const enabled =
        R"(<ModbusServer Active="true" Port=")" + std::to_string(port) + R"(" MaxConnections="5"/>)";
    ASSERT_NE(text.find(sample), std::string::npos);
    text.replace(text.find(sample), sample.size(), enabled);
    std::ofstream(project, std::ios::trunc) << text;

    ControllerProcess controller(dir.path(), {"--simulate"});
    ASSERT_TRUE(controller.Started());
    ASSERT_TRUE(controller.WaitFor("Modbus Server started")) << controller.Output();
    // The ready line comes after the start-up: the project's program is
    // loading by then.
    ASSERT_TRUE(controller.WaitFor("Corvane: ready.")) << controller.Output();

    EXPECT_THAT(Values(Mbpoll(port, "-t 3 -r 0 -c 4")), ElementsAre(980, 14, 2, 2));
    EXPECT_THAT(Values(Mbpoll(port, "-t 3 -r 20 -c 1")), ElementsAre(6)) << "six robot axes";
    // The modules as the robot master reports them: robot axes present, the
    // simulated bus connected, every joint referenced (the simulation starts
    // so), six robot axes each referenced and no external axis.
    EXPECT_THAT(Values(Mbpoll(port, "-t 1 -r 10 -c 1")), ElementsAre(1));
    EXPECT_THAT(Values(Mbpoll(port, "-t 1 -r 50 -c 1")), ElementsAre(1));
    EXPECT_THAT(Values(Mbpoll(port, "-t 1 -r 60 -c 8")), ElementsAre(1, 1, 1, 1, 1, 1, 1, 0));
    // The loaded program's name, two characters per register.
    std::vector<int> const name = Values(Mbpoll(port, "-t 4 -r 267 -c 3"));
    ASSERT_EQ(name.size(), 3U);
    EXPECT_EQ(name[0], 'S' | ('a' << 8));
    EXPECT_EQ(name[1], 'm' | ('p' << 8));

    // Zero torque, which the sample robot allows on no joint: the PLC is
    // told so (exception 4), and nothing changes.
    EXPECT_THAT(Mbpoll(port, "-t 0 -r 111", "1"), HasSubstr("Slave device or server failure"));
    EXPECT_TRUE(controller.WaitFor("Modbus: Zero torque mode requested")) << controller.Output();
    // The referencing program, which the sample does not set: refused the same.
    EXPECT_THAT(Mbpoll(port, "-t 0 -r 74", "1"), HasSubstr("Slave device or server failure"));
    EXPECT_TRUE(controller.WaitFor("Could not start referencing program: no referencing program set"))
        << controller.Output();

    // Override 50 % and start the program on coil 122.
    Mbpoll(port, "-t 4 -r 187", "5000");
    Mbpoll(port, "-t 0 -r 122", "1");
    EXPECT_TRUE(controller.WaitFor("Modbus: Start program requested")) << controller.Output();
    EXPECT_TRUE(controller.WaitFor("Starting Program")) << controller.Output();
    EXPECT_THAT(Values(Mbpoll(port, "-t 4 -r 187 -c 1")), ElementsAre(5000));

    controller.Send("exit");
    EXPECT_EQ(controller.WaitForExit(), 0) << controller.Output();
    std::string const saved = Corvane::Filesystem::ReadFile(project.string());
    EXPECT_NE(saved.find("Override=\"50\""), std::string::npos) << saved;
    std::string const kept =
        R"(<ModbusServer Active="True" Port=")" + std::to_string(port) + R"(" MaxConnections="5"/>)";
    EXPECT_NE(saved.find(kept), std::string::npos) << saved;
}

} // namespace
