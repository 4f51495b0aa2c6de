#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/ControllerProcess.h"
#include "foundation/Filesystem.h"
#include "foundation/Version.h"
#include "support/TempDir.h"

// Runs the real corvane program as a child process in a temporary working
// directory. Options that only print or write end the program at once; any
// other start runs the controller, which a test ends with SIGTERM once it
// has seen what it looks for.

namespace {

struct Result {
    int exitCode = -1;
    std::string output;
};

Result RunCorvane(std::filesystem::path const& dir, std::string const& args)
{
    std::string const command =
        "cd '" + dir.string() + "' && '" CORVANE_BINARY_DIR "/src/corvane' " + args + " 2>&1 </dev/null";
    Result result;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.output.append(buffer, n);
    }
    int const status = ::pclose(pipe);
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

// Starts the controller, waits until it has printed its start-up
// configuration (no project here: it then reports the missing project in
// its main loop) and ends it with SIGTERM.
Result RunController(std::filesystem::path const& dir, std::vector<std::string> const& args)
{
    Corvane::Test::ControllerProcess controller(dir, args);
    Result result;
    if (controller.WaitFor("4 project file not found")) {
        controller.Signal(SIGTERM);
        result.exitCode = controller.WaitForExit();
    }
    result.output = controller.Output();
    return result;
}

class CorvaneProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(CORVANE_BINARY_DIR "/src/corvane"))
            << "build the corvane target before this test";
    }
    Corvane::Test::TempDir m_Dir;
};

} // namespace

namespace {

// Help and version answer before the log starts: nothing else is printed
// and no log file is written.
TEST_F(CorvaneProgramTest, VersionPrintsVersionAndEnds)
{
    Result const r = RunCorvane(m_Dir.path(), "-v");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, Corvane::Version::GetSoftwareVersion() + "\n");
    EXPECT_FALSE(std::filesystem::exists(m_Dir / "StartUp.xml"));
    EXPECT_FALSE(std::filesystem::exists(m_Dir / "log01.txt"));
}

TEST_F(CorvaneProgramTest, WrittenStartUpFileIsReadOnTheNextStart)
{
    Result const write = RunCorvane(m_Dir.path(), "-s --velocity 2 -p cells\\\\gripper -w");
    EXPECT_EQ(write.exitCode, 0) << write.output;
    EXPECT_EQ(Corvane::Filesystem::ReadFile((m_Dir / "StartUp.xml").string()),
              "<StartUp>\n"
              "    <Project File=\"cells/gripper.prj\" VelocitySetting=\"2\"/>\n"
              "    <Simulation Enabled=\"true\" StopWhenUnused=\"false\"/>\n"
              "    <Debug Enabled=\"false\" IgnoreReferencing=\"false\"/>\n"
              "</StartUp>\n");

    Result const start = RunController(m_Dir.path(), {"--port", "4100", "-d"});
    EXPECT_EQ(start.exitCode, 0) << start.output;
    EXPECT_NE(start.output.find("Startup configuration: project file \"cells/gripper.prj\", velocity setting 2 "
                                "(48V), CRI-port 4100, simulation mode, debug mode\n"),
              std::string::npos)
        << start.output;
    EXPECT_NE(start.output.find("Executed as:  \"" CORVANE_BINARY_DIR "/src/corvane\" \"--port\" \"4100\" \"-d\""),
              std::string::npos)
        << start.output;
    EXPECT_TRUE(std::filesystem::exists(m_Dir / "log01.txt"));
}

TEST_F(CorvaneProgramTest, MissingStartUpFileIsOnlyLogged)
{
    Result const r = RunController(m_Dir.path(), {});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Could not read startup configuration file 'StartUp.xml'"), std::string::npos);
    EXPECT_NE(r.output.find("Startup configuration: project file \"EmbeddedCtrl.prj\", velocity setting 0 (24V), "
                            "CRI-port 3920\n"),
              std::string::npos)
        << r.output;
}

TEST_F(CorvaneProgramTest, UnwritableStartUpFileFailsTheWrite)
{
    std::filesystem::create_directory(m_Dir / "StartUp.xml");
    Result const r = RunCorvane(m_Dir.path(), "-w");
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(std::filesystem::is_directory(m_Dir / "StartUp.xml"));
}

TEST_F(CorvaneProgramTest, PrintingOptionsEndBeforeTheControllerStarts)
{
    struct Case {
        char const* args;
        std::string expected;
    };
    std::string const version = Corvane::Version::GetSoftwareVersion() + "\n";
    for (Case const& c : {
             Case{"-h", "Commandline parameters:\n"},
             Case{"--help -s", "  -s --simulate\t\t\tEnable simulation mode, no hardware communication\n"},
             Case{"-p cell -v", version},
             Case{"-v -h", version},
         }) {
        Result const r = RunCorvane(m_Dir.path(), c.args);
        EXPECT_EQ(r.exitCode, 0) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << c.args << "\n" << r.output;
        EXPECT_EQ(r.output.find("INFO:"), std::string::npos) << c.args << "\n" << r.output;
        EXPECT_FALSE(std::filesystem::exists(m_Dir / "log01.txt")) << c.args;
    }
    // "-v -h" prints only the version; "-h -v" both.
    EXPECT_EQ(RunCorvane(m_Dir.path(), "-v -h").output, version);
    Result const both = RunCorvane(m_Dir.path(), "-h -v");
    EXPECT_TRUE(both.output.starts_with("Commandline parameters:\n")) << both.output;
    EXPECT_TRUE(both.output.ends_with(version)) << both.output;

    // With "-w" the start-up file is written as before, and logged.
    Result const write = RunCorvane(m_Dir.path(), "-h -w");
    EXPECT_NE(write.output.find("Commandline parameters:\n"), std::string::npos) << write.output;
    EXPECT_NE(write.output.find("Startup configuration written to"), std::string::npos) << write.output;
    EXPECT_TRUE(std::filesystem::exists(m_Dir / "StartUp.xml"));
}

} // namespace
