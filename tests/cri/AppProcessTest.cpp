/*
 * Runs the controller as a separate process on a temporary working directory and checks what its
 * CRI clients receive, what it logs and what it changes on disk. SetUp prepares one installed app
 * and a zip package with a second one. The single test then walks through the life of these apps
 * in blocks that build on each other: the lists expected later contain the flags and apps left by
 * earlier blocks, so the blocks cannot be reordered or run alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "shell/ControllerProcess.h"
#include "cri/CriTestClient.h"
#include "support/TempDir.h"

// The app messages of the real controller in simulation: a copy of the
// sample working directory with one app installed, two CRI clients over
// 127.0.0.1 (the first active, the second passive).

namespace Corvane::Test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The app is called Echoer while its folder is echoer; requests use the former and the file checks
// the latter. Registration sends this text on to the clients unchanged, so it is also part of an
// expected reply.
constexpr char const* DESCRIPTION = R"(<App name="Echoer"><executable path="app.py"/></App>)";

// Turns a missing frame into a text that equals no expected reply, so a timeout shows as a
// readable mismatch instead of an access to an empty optional.
std::string Text(std::optional<CriTestClient::Frame> const& frame) { return frame ? frame->text : "<nothing>"; }

void WriteFile(fs::path const& file, std::string const& text)
{
    // A stream does not create folders, so they have to exist before the file is opened.
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

class AppProcessTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(ControllerProcess::BINARY)) << "build the corvane target before this test";
        // Work on a copy keeps the installs and removals below out of the source tree.
        fs::copy(CORVANE_SOURCE_DIR "/examples/sim", m_Dir.path(), fs::copy_options::recursive);
        WriteFile(m_Dir / "Data/Apps/echoer/cvapp.xml", DESCRIPTION);
        // Sleeping for a minute keeps the process alive while the blocks below look at the enabled
        // app.
        WriteFile(m_Dir / "Data/Apps/echoer/app.py", "import time\ntime.sleep(60)\n");
        // The owner needs the execute right for the script to be started as a program, and a newly
        // written file does not have it.
        fs::permissions(m_Dir / "Data/Apps/echoer/app.py", fs::perms::owner_all);
        // A package with a second app, as a client would upload it.
        WriteFile(m_Package / "second/cvapp.xml", R"(<App name="Second"/>)");
        // Changing into the package folder first makes the paths in the archive start with second/
        // instead of the full temporary path.
        std::string const zip = "cd '" + m_Package.path().string() + "' && zip -qr '" +
                                (m_Dir / "Data/second.zip").string() + "' second";
        ASSERT_EQ(std::system(zip.c_str()), 0);
    }

    // The reply to an "APP List" request.
    static std::string List(CriTestClient& client)
    {
        // The reply is found by its text, not by the number, so all list requests can share 500.
        client.Request(500, "APP List");
        return Text(client.NextStartingWith("APP List", 30s));
    }

    // Lists until the list reads `expected`.
    static bool ListBecomes(CriTestClient& client, std::string const& expected)
    {
        // The limit is checked only between requests. Each List may itself wait up to 30 s, so a
        // silent controller can hold this loop longer than 10 s.
        auto const end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            if (List(client) == expected) {
                return true;
            }
        }
        return false;
    }

    TempDir m_Dir;
    TempDir m_Package;
};

namespace {

TEST_F(AppProcessTest, ClientsListEnableBackUpInstallAndRemoveApps)
{
    ControllerProcess controller(m_Dir.path(), {"--simulate"});
    ASSERT_TRUE(controller.Started());
    ASSERT_TRUE(controller.WaitFor("Simulation: connected")) << controller.Output();
    std::smatch match;
    // The match keeps iterators into this string, so it needs a name and has to live as long as
    // match is read.
    std::string const output = controller.Output();
    ASSERT_TRUE(std::regex_search(output, match, std::regex("CRIServerManager: port (\\d+)")));
    int const port = std::stoi(match[1]);

    // The order matters: the first client to connect becomes the active one, and the second is
    // told "CMD Active false".
    auto active = CriTestClient::Connect(port);
    ASSERT_TRUE(active);
    auto passive = CriTestClient::Connect(port);
    ASSERT_TRUE(passive);
    ASSERT_EQ(Text(passive->NextReply()), "CMD Active false");

    std::string const idle = R"(APP List APP "Echoer" 0 0 0 PROC ""app.py"" 0)";
    EXPECT_EQ(List(*active), idle);
    EXPECT_EQ(List(*passive), idle);

    {
        SCOPED_TRACE("requests that change nothing");
        // From the passive client, Enable counts as an unknown command and Install is even looked
        // up as the name of an app, so the log shows "Install" as an unknown app.
        passive->Request(1, "APP Echoer Enable");
        passive->Request(2, "APP Install second.zip");
        active->Request(3, "APP Ghost Enable");
        active->Request(4, "APP Ghost Backup");
        active->Request(5, "APP Echoer Launch");
        EXPECT_EQ(List(*passive), idle);
        EXPECT_EQ(List(*active), idle);
        // Waits for two such lines, one for Enable and one for Backup of the app that does not
        // exist.
        EXPECT_TRUE(controller.WaitFor("App \"Ghost\" unknown!", 5s, 2)) << controller.Output();
        EXPECT_TRUE(controller.WaitFor("App \"Install\" unknown!")) << controller.Output();
        EXPECT_TRUE(controller.WaitFor("App command \"Enable\" unknown!")) << controller.Output();
        EXPECT_TRUE(controller.WaitFor("App command \"Launch\" unknown!")) << controller.Output();
        EXPECT_FALSE(fs::exists(m_Dir / "Data/Apps/second"));
    }

    {
        SCOPED_TRACE("enabling announces the app to every client");
        active->Request(6, "APP Echoer Enable");
        std::string const registration = std::string("APP Echoer Register ") + DESCRIPTION;
        EXPECT_EQ(Text(active->NextStartingWith("APP Echoer")), registration);
        EXPECT_EQ(Text(passive->NextStartingWith("APP Echoer")), registration);
        // Polled rather than read once, because the process may show up in the list a little after
        // the registration. Enabling turns 0 0 0 into 1 1 0 and the digit behind app.py into 1;
        // SplitScreen then sets the third flag.
        EXPECT_TRUE(ListBecomes(*passive, R"(APP List APP "Echoer" 1 1 0 PROC ""app.py"" 1)"));
        active->Request(7, "APP Echoer SplitScreen true");
        EXPECT_EQ(List(*active), R"(APP List APP "Echoer" 1 1 1 PROC ""app.py"" 1)");
    }

    {
        SCOPED_TRACE("results reach the requesting client only");
        active->Request(8, "APP Echoer Backup");
        std::string const backup = Text(active->NextStartingWith("APP Echoer Backup"));
        // rfind with position 0 gives 0 only if the text starts with the prefix. The check has to
        // stop the test, since the next line cuts that prefix off to get a path below Data.
        ASSERT_EQ(backup.rfind("APP Echoer Backup Apps/Temp/", 0), 0u) << backup;
        EXPECT_TRUE(fs::is_regular_file(m_Dir / "Data" / backup.substr(std::string("APP Echoer Backup ").size())));

        active->Request(9, "APP Install second.zip");
        EXPECT_EQ(Text(active->NextStartingWith("APP Install")), "APP Install success");
        // The same package again: the folder made by the first install now stands in the way.
        active->Request(10, "APP Install second.zip");
        EXPECT_EQ(Text(active->NextStartingWith("APP Install")),
                  "APP Install failed Could not install app directory \"second\", it already exists");
        active->Request(11, "APP Update missing.zip");
        EXPECT_EQ(Text(active->NextStartingWith("APP Update")),
                  "APP Update failed Could not install app: package \"missing.zip\" is not a file in the data folder");
        // Had any of these reached the passive client, it would precede its list.
        EXPECT_EQ(List(*passive), R"(APP List APP "Echoer" 1 1 1 PROC ""app.py"" 1 APP "Second" 0 0 0)")
            << controller.Output();
    }

    {
        SCOPED_TRACE("one package job at a time");
        // Packing this takes the winner of the two backups well over a
        // second; the other one is refused at once.
        std::string const blob = "head -c 24000000 /dev/urandom > '" + (m_Dir / "Data/Apps/echoer/blob").string() + "'";
        ASSERT_EQ(std::system(blob.c_str()), 0);
        // Both requests go out in a single send, so the second is there while the first is still
        // being packed.
        ASSERT_TRUE(active->Send("CRISTART 20 APP Echoer Backup CRIEND\nCRISTART 21 APP Echoer Backup CRIEND\n"));
        std::vector<std::string> replies;
        for (int i = 0; i < 2; ++i) {
            replies.push_back(Text(active->NextStartingWith("APP Echoer Backup", 30s)));
        }
        // The refusal can arrive before the finished backup. Sorting puts them in a fixed order,
        // as the capital A of Apps/Temp/ comes before the f of failed.
        std::sort(replies.begin(), replies.end());
        EXPECT_EQ(replies[0].rfind("APP Echoer Backup Apps/Temp/", 0), 0u) << replies[0];
        EXPECT_EQ(replies[1], "APP Echoer Backup failed another app is still being processed");
    }

    {
        SCOPED_TRACE("UI events of either client are taken");
        active->Request(12, R"(APP Echoer UIEvent field text "Hello world")");
        passive->Request(13, "APP Echoer UIEvent go click true");
        // The third event has an unknown element type and leaves a log line to wait for. The list
        // after it shows that the passive connection is still served.
        active->Request(14, "APP Echoer UIEvent field colour red");
        EXPECT_TRUE(controller.WaitFor("App command \"UIEvent\" element type \"colour\" unknown!"))
            << controller.Output();
        EXPECT_EQ(List(*passive).rfind("APP List", 0), 0u);
    }

    {
        SCOPED_TRACE("disabling withdraws the app from every client, then it can go");
        active->Request(15, "APP Echoer Disable");
        EXPECT_EQ(Text(active->NextStartingWith("APP Echoer")), "APP Echoer Unregister");
        EXPECT_EQ(Text(passive->NextStartingWith("APP Echoer")), "APP Echoer Unregister");
        active->Request(16, "APP Echoer Remove");
        EXPECT_EQ(List(*active), R"(APP List APP "Second" 0 0 0)");
        EXPECT_FALSE(fs::exists(m_Dir / "Data/Apps/echoer"));
    }

    {
        SCOPED_TRACE("a request missing a word ends only its own connection");
        // Neither element name nor type is given. This comes last because the passive client
        // cannot be used once its connection is closed.
        passive->Request(17, "APP Second UIEvent");
        EXPECT_TRUE(passive->WaitClosed());
        EXPECT_EQ(List(*active), R"(APP List APP "Second" 0 0 0)");
    }
}

} // namespace
} // namespace Corvane::Test

} // namespace
