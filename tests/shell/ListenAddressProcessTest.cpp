/*
 * Runs the real controller in a temporary copy of the simulation example and checks from outside
 * where it listens and what becomes of an upload that is too large. The start-up and project files
 * are rewritten before the process starts, since the addresses, the Modbus port and the upload
 * limit come from them. The ports in use are then gathered, a CRI client sends the upload, and the
 * sockets are checked in two ways: by connecting to each address, and by the kernel's list of the
 * listeners this process holds.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "shell/ControllerProcess.h"
#include "cri/CriTestClient.h"
#include "support/LoopbackPorts.h"
#include "support/TempDir.h"

// The real controller in simulation with the listen addresses and the
// upload limit of its start-up file: each server takes connections on its
// own address only, and a CRI upload past the limit keeps the old file.

namespace Corvane::Test {
namespace {

using namespace std::chrono_literals;

// True when a TCP connection to the address and port is accepted; it is closed again without
// sending anything. If no socket could be made, connect fails on the descriptor -1, which gives
// false as well.
bool Reachable(char const* host, int port)
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, host, &address.sin_addr);
    bool const connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

// The addresses ("a.b.c.d:port") the process listens on, from the
// kernel's socket tables and the process's own descriptors, so that another
// program listening on this machine cannot count. An IPv6 listener shows as
// "v6 <address>:port".
std::set<std::string> ListeningAddresses(pid_t pid)
{
    std::set<std::string> inodes;
    std::string const proc = "/proc/" + std::to_string(pid);
    for (auto const& fd : std::filesystem::directory_iterator(proc + "/fd")) {
        // The error_code form does not throw: a descriptor of the running process may be closed
        // between the listing and this read, and is then skipped.
        std::error_code error;
        std::string const target = std::filesystem::read_symlink(fd.path(), error).string();
        if (!error && target.rfind("socket:[", 0) == 0) {
            // The link of a socket reads like socket:[12345], 14 characters with 8 before the
            // number and 1 after it, so 14 - 9 = 5 characters from position 8 give the inode
            // 12345.
            inodes.insert(target.substr(8, target.size() - 9));
        }
    }
    std::set<std::string> listening;
    for (std::string const table : {"tcp", "tcp6"}) {
        std::ifstream in(proc + "/net/" + table);
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            std::size_t const colon = local.find(':');
            // State 0A, in hexadecimal, is a listening socket. The table covers the whole network
            // namespace, so the inode is what ties a row to this process.
            if (state != "0A" || colon == std::string::npos || inodes.count(inode) == 0) {
                continue;
            }
            int const port = static_cast<int>(std::stoul(local.substr(colon + 1), nullptr, 16));
            if (table == "tcp") {
                in_addr address{};
                address.s_addr = static_cast<in_addr_t>(std::stoul(local.substr(0, colon), nullptr, 16));
                listening.insert(std::string(inet_ntoa(address)) + ":" + std::to_string(port));
            } else {
                listening.insert("v6 " + local.substr(0, colon) + ":" + std::to_string(port));
            }
        }
    }
    return listening;
}

TEST(ListenAddressProcessTest, EachServerListensOnItsAddressAndUploadsStayWithinTheLimit)
{
    ASSERT_TRUE(std::filesystem::exists(ControllerProcess::BINARY)) << "build the corvane target before this test";
    TempDir dir;
    std::filesystem::copy(CORVANE_SOURCE_DIR "/examples/sim", dir.path(), std::filesystem::copy_options::recursive);
    // The unnamed stream is destroyed at the end of the statement, so the file is written out
    // before the controller starts and reads it.
    std::ofstream(dir / "StartUp.xml", std::ios::trunc)
        << "<StartUp><Project File=\"EmbeddedCtrl.prj\" VelocitySetting=\"0\"/>"
           "<Simulation Enabled=\"true\" StopWhenUnused=\"false\"/>"
           "<Network CRIAddress=\"127.0.0.2\" ModbusAddress=\"127.0.0.3\" AppApiAddress=\"127.0.0.4\"/>"
           "<Limits MaxUploadBytes=\"100\"/></StartUp>";
    std::filesystem::path const project = dir / "Data/Projects/EmbeddedCtrl.prj";
    std::string text;
    {
        std::ifstream in(project);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    int const modbusPort = FreePort();
    std::string const sample = R"(<ModbusServer Active="false" Port="502" MaxConnections="5"/>)";
    std::size_t const at = text.find(sample);
    // Without this exact text the server would stay inactive and the wait for its start would fail
    // much later, so a changed example ends the test here.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, sample.size(),
                 R"(<ModbusServer Active="true" Port=")" + std::to_string(modbusPort) + R"(" MaxConnections="5"/>)");
    std::ofstream(project, std::ios::trunc) << text;
    std::ofstream(dir / "Data/Programs/keep.txt") << "old\n";

    ControllerProcess controller(dir.path(), {"--simulate"});
    ASSERT_TRUE(controller.Started());
    ASSERT_TRUE(controller.WaitFor("Corvane: ready.", 60s)) << controller.Output();
    ASSERT_TRUE(controller.WaitFor("Modbus Server started")) << controller.Output();
    int const criPort = controller.CriPort();
    ASSERT_GT(criPort, 0);
    std::string const output = controller.Output();
    std::string const appLine = "gRPC-Server listening on 127.0.0.4:";
    std::size_t const app = output.find(appLine);
    ASSERT_NE(app, std::string::npos) << output;
    int const appPort = std::atoi(output.c_str() + app + appLine.size());

    // A line past the limit ends the upload; the old file stays. (The
    // first client, so the active one.)
    auto client = CriTestClient::Connect(criPort, "127.0.0.2");
    ASSERT_TRUE(client && client->AwaitGreeting());
    ASSERT_TRUE(client->Request(1, "CMD UploadFileInit Programs/keep.txt 2"));
    ASSERT_TRUE(client->Request(2, "CMD UploadFileLine " + std::string(60, 'a')));
    // The first line's 60 characters fit within 100 bytes, the second brings them to 120. The
    // requests are still expected to succeed; the refusal shows in the log and in the kept file.
    ASSERT_TRUE(client->Request(3, "CMD UploadFileLine " + std::string(60, 'b')));
    ASSERT_TRUE(client->Request(4, "CMD UploadFileFinish"));
    EXPECT_TRUE(controller.WaitFor("CRI-Server: Upload of Programs/keep.txt refused: larger than 100 bytes, the old "
                                   "file is kept"))
        << controller.Output();
    std::ifstream kept(dir / "Data/Programs/keep.txt");
    std::string content((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "old\n");

    EXPECT_TRUE(Reachable("127.0.0.2", criPort));
    EXPECT_TRUE(Reachable("127.0.0.3", modbusPort));
    EXPECT_TRUE(Reachable("127.0.0.4", appPort));
    // Each on its own address only (a connection to 127.0.0.1 could reach
    // another program that took the same port number there).
    std::set<std::string> serverSockets;
    for (std::string const& address : ListeningAddresses(controller.Pid())) {
        std::string const port = address.substr(address.rfind(':') + 1);
        if (port == std::to_string(criPort) || port == std::to_string(modbusPort) || port == std::to_string(appPort)) {
            serverSockets.insert(address);
        }
    }
    EXPECT_EQ(serverSockets, (std::set<std::string>{"127.0.0.2:" + std::to_string(criPort),
                                                    "127.0.0.3:" + std::to_string(modbusPort),
                                                    "127.0.0.4:" + std::to_string(appPort)}));
}

} // namespace
} // namespace Corvane::Test
