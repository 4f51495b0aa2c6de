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
