#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "shell/ControllerProcess.h"
#include "cri/CriTestClient.h"
#include "foundation/Base64.h"
#include "foundation/Filesystem.h"
#include "support/TempDir.h"

// Files copied into and out of the data directory of the real controller in
// simulation, over CRI on 127.0.0.1.

namespace Corvane::Test {
namespace {

using namespace std::chrono_literals;

std::string CriFileTransferProcessReadFile(std::filesystem::path const& path)
{
    return Filesystem::ReadFile(path.string());
}

std::string CriFileTransferProcessText(std::optional<CriTestClient::Frame> const& frame)
{
    return frame ? frame->text : "<nothing>";
}

class CriFileTransferProcessTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(ControllerProcess::BINARY)) << "build the corvane target before this test";
        std::filesystem::copy(CORVANE_SOURCE_DIR "/examples/sim", m_Dir.path(),
                              std::filesystem::copy_options::recursive);
        std::filesystem::create_directory_symlink(m_Outside.path(), m_Dir / "Data/out");
        std::ofstream(m_Outside / "secret.txt") << "secret";
    }

    // Uploads bytes in Base64 chunks; true once the controller's operator
    // message `report` arrives (other operator messages may come before).
    static bool Upload(CriTestClient& client, std::string const& name, std::string const& bytes,
                       std::string const& report)
    {
        constexpr std::size_t CHUNK = 60'000;
        std::size_t const chunks = (bytes.size() + CHUNK - 1) / CHUNK;
        client.Request(1, "CMD UploadFileInit " + name + " " + std::to_string(chunks) + " 1");
        for (std::size_t i = 0; i < chunks; ++i) {
            std::size_t const size = std::min(CHUNK, bytes.size() - i * CHUNK);
            client.Request(2, "CMD UploadFileChunk " + std::to_string(i) + " " +
                                  Base64::Encode(bytes.data() + i * CHUNK, static_cast<unsigned>(size)));
        }
        client.Request(3, "CMD UploadFileFinish");
        return client.NextWhere([&report](CriTestClient::Frame const& f) { return f.text == "MESSAGE " + report; },
                                10s)
            .has_value();
    }

    // Downloads in Base64; the bytes and the number of chunks.
    static std::pair<std::string, std::size_t> Download(CriTestClient& client, std::string const& name)
    {
        client.Request(4, "CMD DownloadFile 1 " + name);
        EXPECT_EQ(CriFileTransferProcessText(client.NextStartingWith("CMD")), "CMDACK 4");
        EXPECT_EQ(CriFileTransferProcessText(client.NextStartingWith("CMD")), "CMD DownloadFileInit 1");
        std::string bytes;
        for (std::size_t index = 0;; ++index) {
            std::string const frame = CriFileTransferProcessText(client.NextStartingWith("CMD DownloadFile", 20s));
            std::string const chunk = "CMD DownloadFileChunk " + std::to_string(index) + " ";
            if (frame.rfind(chunk, 0) != 0) {
                EXPECT_EQ(frame, "CMD DownloadFileFinished " + std::to_string(index));
                return {bytes, index};
            }
            std::vector<unsigned char> const decoded = Base64::Decode(frame.substr(chunk.size()));
            bytes.append(decoded.begin(), decoded.end());
        }
    }

    TempDir m_Dir;
    TempDir m_Outside;
};

namespace {

TEST_F(CriFileTransferProcessTest, FilesGoInAndOutOfTheDataDirectoryOnly)
{
    ControllerProcess controller(m_Dir.path(), {"--simulate"});
    ASSERT_TRUE(controller.Started());
    ASSERT_TRUE(controller.WaitFor("Simulation: connected")) << controller.Output();
    auto client = CriTestClient::Connect(controller.CriPort());
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->AwaitGreeting());

    std::mt19937 random(5);
    std::string exact(102'400, '\0');
    for (char& c : exact) {
        c = static_cast<char>(random());
    }
    EXPECT_TRUE(Upload(*client, "Programs/up/exact.bin", exact, "Programs/up/exact.bin uploaded, 102400 bytes"));
    // Compared as a whole: a mismatch is not worth printing.
    EXPECT_TRUE(CriFileTransferProcessReadFile(m_Dir / "Data/Programs/up/exact.bin") == exact);
    EXPECT_TRUE(Download(*client, "Programs/up/exact.bin") == std::make_pair(exact, std::size_t{2}));
    EXPECT_TRUE(Upload(*client, "empty.bin", "", "empty.bin uploaded, 0 bytes"));
    EXPECT_EQ(Download(*client, "empty.bin"), std::make_pair(std::string(), std::size_t{1}));

    std::string const data = (m_Dir / "Data").string();
    std::string const absolute = (m_Outside / "abs.bin").string();
    EXPECT_TRUE(Upload(*client, "../../escape.bin", "x",
                       "CRI-Server: Invalid path: " + data + "/../../escape.bin, must not be relative!"));
    EXPECT_TRUE(Upload(*client, absolute, "x", "CRI-Server: Invalid path: " + absolute));
    EXPECT_TRUE(Upload(*client, "out/secret.txt", "x", "CRI-Server: Invalid path: " + data + "/out/secret.txt"));
    EXPECT_EQ(CriFileTransferProcessReadFile(m_Outside / "secret.txt"), "secret");
    EXPECT_FALSE(std::filesystem::exists(m_Outside / "abs.bin"));
    EXPECT_FALSE(std::filesystem::exists(m_Dir / "escape.bin"));
    EXPECT_FALSE(std::filesystem::exists(m_Dir.path().parent_path() / "escape.bin"));

    for (std::string const name : {"out/secret.txt", "../../secret.txt"}) {
        client->Request(5, "CMD DownloadFile 1 " + name);
        EXPECT_EQ(CriFileTransferProcessText(client->NextStartingWith("CMD")), "CMDERROR 5 Invalid file name") << name;
    }
    client->Request(6, "CMD DownloadFile 0 Programs");
    EXPECT_EQ(CriFileTransferProcessText(client->NextStartingWith("CMD")),
              "CMDERROR 6 File \"Programs\" is no regular file.");
    // The controller is still there for its clients.
    client->Request(7, "CMD GetVersion");
    EXPECT_EQ(CriFileTransferProcessText(client->NextStartingWith("INFO Version")), "INFO Version Corvane 17");
}

// A name with a control character is refused at the door of every file
// request: nothing is created, each request gets its CMDERROR, and no line
// of the log or frame of a client begins with what followed the line feed.
TEST_F(CriFileTransferProcessTest, NamesWithControlCharactersAreRefusedAndForgeNoLine)
{
    ControllerProcess controller(m_Dir.path(), {"--simulate"});
    ASSERT_TRUE(controller.Started());
    ASSERT_TRUE(controller.WaitFor("Simulation: connected")) << controller.Output();
    auto client = CriTestClient::Connect(controller.CriPort());
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->AwaitGreeting());
    auto passive = CriTestClient::Connect(controller.CriPort());
    ASSERT_TRUE(passive);
    ASSERT_TRUE(passive->AwaitGreeting());

    // No blank in it: a blank ends a field.
    std::string const forged = "Programs/new\nFATAL:forged.xml";
    struct Case {
        std::string request;
        std::string reply;
    };
    std::vector<Case> const cases{
        {"CMD UploadFileInit " + forged + " 1 0", "CMDERROR 11 Invalid file name"},
        {"CMD DownloadFile 0 " + forged, "CMDERROR 12 Invalid file name"},
        {"CMD LoadProgram " + forged, "CMDERROR 13 invalid program name"},
        {"CMD LoadLogicProgram " + forged, "CMDERROR 14 could not load logic program"},
        {"CMD DeleteProgramFromFileSystem " + forged, "CMDERROR 15 Could not delete program"},
        {"CMD ListFiles " + forged, "CMDERROR 16 path does not exist"},
    };
    int id = 11;
    for (Case const& c : cases) {
        client->Request(id++, c.request);
        EXPECT_EQ(CriFileTransferProcessText(client->NextStartingWith("CMD")), c.reply) << c.request;
    }
    // The upload's lines after the refused start are dropped.
    client->Request(20, "CMD UploadFileLine <Program/>");
    client->Request(21, "CMD UploadFileFinish");
    client->Request(22, "CMD GetVersion");
    EXPECT_EQ(CriFileTransferProcessText(client->NextStartingWith("INFO Version")), "INFO Version Corvane 17");
    for (auto const& entry : std::filesystem::recursive_directory_iterator(m_Dir / "Data")) {
        EXPECT_EQ(entry.path().string().find('\n'), std::string::npos) << entry.path();
    }
    ASSERT_TRUE(controller.WaitFor("CRI-Server: ListFiles refused, control character in file name")) << controller.Output();

    std::istringstream lines(controller.Output());
    for (std::string line; std::getline(lines, line);) {
        // A forged line would begin with what followed the line feed.
        EXPECT_EQ(line.rfind("FATAL:forged", 0), std::string::npos) << line;
    }
    // What the other client was sent carries no line feed either.
    passive->Request(30, "CMD GetVersion");
    auto const frames = [](CriTestClient& c) {
        std::string seen;
        while (std::optional<CriTestClient::Frame> const f = c.Next(200ms)) {
            seen += f->text + "\n";
            if (f->text.rfind("INFO Version", 0) == 0) {
                break;
            }
        }
        return seen;
    };
    std::istringstream sent(frames(*passive));
    for (std::string line; std::getline(sent, line);) {
        EXPECT_EQ(line.rfind("FATAL:forged", 0), std::string::npos) << line;
    }
}

// "CMD DownloadFile 0" without a name: the closing token is no name, and the
// refusal is answered.
TEST_F(CriFileTransferProcessTest, ADownloadWithoutANameIsAnswered)
{
    ControllerProcess controller(m_Dir.path(), {"--simulate"});
    ASSERT_TRUE(controller.Started());
    ASSERT_TRUE(controller.WaitFor("Simulation: connected")) << controller.Output();
    auto client = CriTestClient::Connect(controller.CriPort());
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->AwaitGreeting());
    for (std::string const request : {"CMD DownloadFile 0", "CMD DownloadFile 1  "}) {
        client->Request(8, request);
        EXPECT_EQ(CriFileTransferProcessText(client->NextStartingWith("CMD")), "CMDERROR 8 Invalid file name")
            << request;
    }
}

// Only ALIVEJOG arms the jog watchdog: a client silent after a Base64
// upload stays connected and active.
TEST_F(CriFileTransferProcessTest, AnUploadDoesNotArmTheJogWatchdog)
{
    ControllerProcess controller(m_Dir.path(), {"--simulate"});
    ASSERT_TRUE(controller.Started());
    ASSERT_TRUE(controller.WaitFor("Simulation: connected")) << controller.Output();
    auto client = CriTestClient::Connect(controller.CriPort());
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->AwaitGreeting());
    ASSERT_TRUE(Upload(*client, "quiet.bin", "some bytes", "quiet.bin uploaded, 10 bytes"));
    // The watchdog closes a jogging client after about 2.7 s of silence.
    EXPECT_FALSE(client->WaitClosed(4s));
    EXPECT_EQ(controller.Output().find("(watchdog)"), std::string::npos) << controller.Output();
    client->Request(7, "CMD GetVersion");
    EXPECT_EQ(CriFileTransferProcessText(client->NextStartingWith("INFO Version")), "INFO Version Corvane 17");
}

} // namespace
} // namespace Corvane::Test

} // namespace
