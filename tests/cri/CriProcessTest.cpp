#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/ControllerProcess.h"
#include "cri/CriTestClient.h"
#include "support/LoopbackPorts.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

// The real controller in simulation on a copy of the sample working
// directory, driven by CRI clients over 127.0.0.1. One controller serves
// the whole session and ends by itself once the last client has gone.

namespace Corvane::Test {
namespace {

using namespace std::chrono_literals;

long ResidentKilobytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// The actual value of joint 1 in the last line of the position log
// (semicolons, decimal commas).
double LastJointOne(std::filesystem::path const& file)
{
    std::ifstream in(file);
    std::string last;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            last = line;
        }
    }
    std::replace(last.begin(), last.end(), ',', '.');
    std::istringstream fields(last);
    std::string field;
    for (int column = 0; column <= 8 && std::getline(fields, field, ';'); ++column) {
    }
    return std::stod(field);
}

std::string CriProcessText(std::optional<CriTestClient::Frame> const& frame)
{
    return frame ? frame->text : "<nothing>";
}

class CriProcessTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(ControllerProcess::BINARY)) << "build the corvane target before this test";
        std::filesystem::copy(CORVANE_SOURCE_DIR "/examples/sim", m_Dir.path(),
                              std::filesystem::copy_options::recursive);
        // A directory whose listing is large, and a link out of the data tree.
        std::filesystem::create_directories(m_Dir / "Data/Many");
        for (int i = 0; i < 200; ++i) {
            std::ofstream(m_Dir / "Data/Many" / ("file-with-a-rather-long-name-for-the-listing-" + std::to_string(i)));
        }
        std::filesystem::create_directory_symlink(m_Outside.path(), m_Dir / "Data/out");
        // Freed memory is handed back at once, so resident memory shows what is held.
        std::string options = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
        ::setenv("ASAN_OPTIONS", (options + (options.empty() ? "" : ":") + "quarantine_size_mb=1").c_str(), 1);
    }

    // Unanswered: the next reply is the answer to a version query sent after it.
    static bool Unanswered(CriTestClient& client, int id, std::string const& body)
    {
        client.Request(id, body);
        client.Request(9999, "CMD GetVersion");
        return CriProcessText(client.NextReply()) == "INFO Version Corvane 17";
    }

    std::string ProjectFile() const
    {
        std::ifstream in(m_Dir / "Data/Projects/EmbeddedCtrl.prj");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TempDir m_Dir;
    TempDir m_Outside;
};

namespace {

TEST_F(CriProcessTest, ClientsDriveTheSimulatedControllerUntilItStopsUnused)
{
    HeldPort held;
    ControllerProcess controller(
        m_Dir.path(), {"--simulate", "--port", std::to_string(held.Port()), "--autodetectport", "--stop-when-unused"});
    ASSERT_TRUE(controller.Started());
    ASSERT_TRUE(controller.WaitFor(", max 5 clients")) << controller.Output();
    std::smatch match;
    std::string const output = controller.Output();
    ASSERT_TRUE(std::regex_search(output, match, std::regex("CRIServerManager: port (\\d+), max 5 clients")));
    int const port = std::stoi(match[1]);
    EXPECT_GT(port, held.Port());
    EXPECT_LT(port, held.Port() + 20);
    // Clients are served once start-up is over.
    ASSERT_TRUE(controller.WaitFor("Simulation: connected")) << controller.Output();

    auto active = CriTestClient::Connect(port);
    ASSERT_TRUE(active);
    ASSERT_TRUE(active->AwaitGreeting());
    active->Request(1, "CMD GSIG 3 true");
    EXPECT_EQ(CriProcessText(active->NextReply()), "CMDACK 1");
    auto passive = CriTestClient::Connect(port);
    ASSERT_TRUE(passive);
    EXPECT_EQ(CriProcessText(passive->NextReply()), "CMD Active false");
    // Its greeting tells the role once more.
    ASSERT_TRUE(passive->AwaitGreeting());

    {
        SCOPED_TRACE("requests and the passive gate");
        active->Request(2, "CMD Override 70");
        EXPECT_EQ(CriProcessText(active->NextReply()), "CMDACK 2");
        EXPECT_TRUE(Unanswered(*passive, 3, "CMD Override 20"));
        passive->Request(4, "CMD GetReferencingInfo");
        EXPECT_EQ(CriProcessText(passive->NextReply()),
                  "INFO ReferencingInfo 1 Joints 1 1 1 1 1 1 0 0 0 0 0 0Mandatory 0 RefWithProg 0 0");
        active->Request(5, "CMD ListFiles Programs");
        auto const list = active->NextReply();
        ASSERT_TRUE(list);
        EXPECT_EQ(list->number, 5);
        EXPECT_EQ(list->text, "INFO FileList Programs Programs/SamplePickPlace.xml");
        for (std::string const name : {"..", "/etc", "out", "Programs/../../Data/.."}) {
            active->Request(6, "CMD ListFiles " + name);
            EXPECT_EQ(CriProcessText(active->NextReply()), "CMDERROR 6 path does not exist") << name;
        }
        active->Request(7, "CMD ListFiles " + std::string(2000, 'x'));
        EXPECT_EQ(CriProcessText(active->NextReply()), "CMDERROR 7 invalid format");
        // The simulated arm has six joints: a seventh is refused to the client.
        active->Request(7, "CMD ReferenceSingleJoint A6");
        EXPECT_EQ(CriProcessText(active->NextReply()), "CMDERROR 7 no such axis");
        // The sample sets no referencing program: the client hears why none runs.
        active->Request(7, "CMD ReferenceWithProg");
        EXPECT_EQ(CriProcessText(active->NextReply()), "CMDERROR 7 no referencing program set");
    }

    {
        SCOPED_TRACE("the pending request and interpreter events");
        active->Request(8, "CMD ProgramReplayMode 1");
        EXPECT_EQ(CriProcessText(active->NextReply()), "CMDACK 8");
        // The main loop applies it and saves the project.
        auto const limit = std::chrono::steady_clock::now() + 30s;
        while (ProjectFile().find("Repeat=\"True\"") == std::string::npos && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_NE(ProjectFile().find("Repeat=\"True\""), std::string::npos) << ProjectFile();
        controller.Send("5");
        // The start reports command 0 as it begins; command 1 is reached running.
        EXPECT_TRUE(active->NextStartingWith("EXECACK 1 ", 20s));
        // The program repeats: outputs are refused while it runs.
        active->Request(9, "CMD DOUT 3 true");
        EXPECT_EQ(CriProcessText(active->NextStartingWith("CMD")),
                  "CMDERROR 9 can not set DOut while program is running")
            << controller.Output();
        controller.Send("7");
        EXPECT_TRUE(active->NextStartingWith("EXECEND ", 10s));
    }

    {
        SCOPED_TRACE("a client that never reads");
        long const before = ResidentKilobytes(controller.Pid());
        auto stalled = CriTestClient::Connect(port);
        ASSERT_TRUE(stalled);
        int const small = 4096;
        ::setsockopt(stalled->Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        std::string burst;
        for (int i = 0; i < 100; ++i) {
            burst += "CRISTART " + std::to_string(i) + " CMD ListFiles Many CRIEND";
        }
        // About 10 kB of answer per request.
        auto const end = std::chrono::steady_clock::now() + 30s;
        bool closed = false;
        for (int round = 0; round < 60 && !closed && std::chrono::steady_clock::now() < end; ++round) {
            // Whole requests only, however slowly the controller reads them
            // on a busy machine: a request cut short would be closed for
            // that instead.
            closed = !stalled->Send(burst, 60s);
            auto const asked = std::chrono::steady_clock::now();
            active->Request(10, "CMD GetVersion");
            EXPECT_EQ(CriProcessText(active->NextReply(2s)), "INFO Version Corvane 17");
            EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
        }
        // Either way of closing it, however far behind the bursts the
        // controller's reading is when the last one went out.
        ASSERT_TRUE(WaitUntil(
            [&] {
                return controller.Count("CRI-Server: Client does not read its messages, closing connection") > 0 ||
                    controller.Count("CRI-Server: Could not write to stream, closing connection") > 0;
            },
            120s))
            << controller.Output();
        long const after = ResidentKilobytes(controller.Pid());
        EXPECT_LT(after - before, 40 * 1024) << before << " kB before, " << after << " kB after";
    }

    {
        SCOPED_TRACE("a sixth client waits for a free slot");
        // Every slot holds a client that has spoken (a silent one would give
        // its slot to the newcomer).
        std::vector<std::unique_ptr<CriTestClient>> more;
        for (int i = 0; i < 3; ++i) {
            more.push_back(CriTestClient::Connect(port));
            ASSERT_TRUE(more.back());
            EXPECT_EQ(CriProcessText(more.back()->NextReply()), "CMD Active false") << controller.Output();
            more.back()->Request(20 + i, "CMD GetVersion");
            ASSERT_TRUE(more.back()->NextStartingWith("INFO Version", 10s)) << controller.Output();
        }
        auto sixth = CriTestClient::Connect(port);
        ASSERT_TRUE(sixth);
        sixth->Request(11, "CMD GetVersion");
        EXPECT_FALSE(sixth->NextReply(500ms));
        more.front().reset();
        EXPECT_EQ(CriProcessText(sixth->NextReply()), "CMD Active false");
        // Its greeting repeats the role, before or after the answer.
        EXPECT_EQ(CriProcessText(sixth->NextWhere([](CriTestClient::Frame const& f) {
                      return !CriTestClient::IsGreeting(f.text) && !CriTestClient::IsPublished(f.text) &&
                             f.text.rfind("LOGMSG ", 0) != 0;
                  })),
                  "INFO Version Corvane 17");
    }

    {
        SCOPED_TRACE("jogging from the active client");
        controller.Send("poslog start");
        ASSERT_TRUE(controller.WaitForLines("positionLog.csv", 3)) << controller.Output();
        double const before = LastJointOne(m_Dir / "positionLog.csv");
        // The client repeats its jog values as a PC program does, every 100 ms.
        for (int i = 0; i < 15; ++i) {
            active->Request(20 + i, "ALIVEJOG 100 0 0 0 0 0 0 0 0");
            std::this_thread::sleep_for(100ms);
        }
        active->Request(40, "ALIVEJOG 0 0 0 0 0 0 0 0 0");
        double const after = LastJointOne(m_Dir / "positionLog.csv");
        controller.Send("poslog stop");
        EXPECT_GT(std::abs(after - before), 0.5) << before << " -> " << after;
        // No more ALIVEJOG: the main loop's watchdog ends the connection.
        EXPECT_TRUE(active->WaitClosed(20s));
        EXPECT_TRUE(controller.WaitFor("CRI-Server: client does not send anymore (watchdog), closing connection"));
    }

    // The last clients leave: 30 s later the controller saves and ends.
    active.reset();
    passive.reset();
    EXPECT_EQ(controller.WaitForExit(60s), 0) << controller.Output();
    EXPECT_TRUE(controller.WaitFor("No CRI connection 30 seconds after last connection, shutting down", 1s));
    EXPECT_NE(ProjectFile().find("Override=\"70\""), std::string::npos) << ProjectFile();
}

TEST_F(CriProcessTest, PublishesStatusEveryPassWithItsSubCyclesAtTheirOffsets)
{
    ControllerProcess controller(m_Dir.path(), {"--simulate"});
    ASSERT_TRUE(controller.Started());
    ASSERT_TRUE(controller.WaitFor("Simulation: connected")) << controller.Output();
    std::smatch match;
    std::string const output = controller.Output();
    ASSERT_TRUE(std::regex_search(output, match, std::regex("CRIServerManager: port (\\d+), max 5 clients")));
    auto client = CriTestClient::Connect(std::stoi(match[1]));
    ASSERT_TRUE(client);

    // The published messages in order, up to the thirteenth STATUS.
    std::vector<std::string> words;
    int statusLines = 0;
    while (statusLines < 14) {
        auto const frame = client->NextWhere([](auto const& f) { return CriTestClient::IsPublished(f.text); });
        ASSERT_TRUE(frame) << controller.Output();
        std::string const word = frame->text.substr(0, frame->text.find(' '));
        statusLines += word == "STATUS" ? 1 : 0;
        words.push_back(word);
    }
    std::vector<std::string> expected{"STATUS", "OPINFO", "VARIABLES"};
    for (int pass = 2; pass <= 14; ++pass) {
        expected.push_back("STATUS");
        if (pass == 5) {
            expected.insert(expected.end(), {"RUNSTATE", "RUNSTATE"});
        } else if (pass == 9) {
            expected.push_back("GRIPPERSTATE");
        } else if (pass == 13) {
            expected.push_back("CYCLESTAT");
        }
    }
    EXPECT_EQ(words, expected);

    // A signal set through the robot master shows in a later STATUS.
    client->Request(1, "CMD GSIG 3 true");
    EXPECT_EQ(CriProcessText(client->NextReply()), "CMDACK 1");
    auto const status = client->NextWhere(
        [](auto const& f) { return f.text.rfind("STATUS ", 0) == 0 && f.text.find(" GSIG 08 ") != std::string::npos; },
        5s);
    ASSERT_TRUE(status) << controller.Output();
    EXPECT_NE(status->text.find(" POSCARTPLATTFORM 0.0 0.0 0.0 OVERRIDE "), std::string::npos) << status->text;
    EXPECT_NE(status->text.find(" FRAMEROBOT #base "), std::string::npos) << status->text;
}

TEST_F(CriProcessTest, SavesByOtherPartsAndSimulatedInputsReachTheClients)
{
    ASSERT_EQ(std::system("command -v mbpoll > /dev/null"), 0) << "mbpoll is installed by scripts/setup";
    std::filesystem::path const project = m_Dir / "Data/Projects/EmbeddedCtrl.prj";
    std::string text;
    {
        std::ifstream in(project);
        std::stringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    int const modbusPort = FreePort();
    std::string const sample = R"(<ModbusServer Active="false" Port="502" MaxConnections="5"/>)";
    ASSERT_NE(text.find(sample), std::string::npos);
    text.replace(text.find(sample), sample.size(),
                 R"(<ModbusServer Active="true" Port=")" + std::to_string(modbusPort) + R"(" MaxConnections="5"/>)");
    std::ofstream(project, std::ios::trunc) << text;

    ControllerProcess controller(m_Dir.path(), {"--simulate"});
    ASSERT_TRUE(controller.WaitFor("Modbus Server started")) << controller.Output();
    ASSERT_TRUE(controller.WaitFor("Simulation: connected")) << controller.Output();
    auto active = CriTestClient::Connect(controller.CriPort());
    ASSERT_TRUE(active);
    ASSERT_TRUE(active->AwaitGreeting());
    auto passive = CriTestClient::Connect(controller.CriPort());
    ASSERT_TRUE(passive);
    ASSERT_TRUE(passive->AwaitGreeting());

    {
        SCOPED_TRACE("a simulated input shows in the next STATUS lines");
        active->Request(2, "CMD DIN 2 true");
        EXPECT_EQ(CriProcessText(active->NextReply()), "CMDACK 2");
        auto const status = active->NextWhere(
            [](auto const& f) { return f.text.rfind("STATUS ", 0) == 0 && f.text.find(" DIN 4 DOUT ") != std::string::npos; },
            10s);
        EXPECT_TRUE(status) << controller.Output();
        active->Request(3, "CMD DIN 2 false");
        EXPECT_EQ(CriProcessText(active->NextReply()), "CMDACK 3");
        EXPECT_TRUE(active->NextWhere(
            [](auto const& f) { return f.text.rfind("STATUS ", 0) == 0 && f.text.find(" DIN 0 DOUT ") != std::string::npos; },
            10s));
    }

    {
        SCOPED_TRACE("a save a PLC caused is announced to a client");
        std::string const command = "timeout 20 mbpoll -m tcp -a 1 -0 -1 -o 5 -p " + std::to_string(modbusPort) +
            " -t 4 -r 187 127.0.0.1 5000 > /dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        auto const saved = [&project] {
            std::ifstream in(project);
            std::stringstream all;
            all << in.rdbuf();
            return all.str().find("Override=\"50\"") != std::string::npos;
        };
        for (auto const end = std::chrono::steady_clock::now() + 30s;
             !saved() && std::chrono::steady_clock::now() < end;) {
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(saved()) << controller.Output();
        // The first connection asked after the save tells its client; the
        // two are read in turns until one has the line.
        std::string const line = "CONFIG ProjectFile Data/Projects/EmbeddedCtrl.prj";
        auto const announced = [&line](CriTestClient& client) {
            return client.NextWhere([&line](auto const& f) { return f.text == line; }, 200ms).has_value();
        };
        bool told = false;
        for (auto const end = std::chrono::steady_clock::now() + 20s;
             !told && std::chrono::steady_clock::now() < end;) {
            told = announced(*active) || announced(*passive);
        }
        EXPECT_TRUE(told) << controller.Output();
    }
}

} // namespace
} // namespace Corvane::Test

} // namespace
