#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "app/ControllerProcess.h"
#include "foundation/Filesystem.h"
#include "support/TempDir.h"

// The real controller, started in simulation on a fresh copy of the sample
// working directory and driven through its console and signals. Its CRI
// server listens on a port the system picks ("--port 0"), so controllers
// started side by side never compete for one.

namespace {

using namespace std::chrono_literals;
using Corvane::Test::ControllerProcess;

class ControllerProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(ControllerProcess::BINARY)) << "build the corvane target before this test";
        std::filesystem::copy(CORVANE_SOURCE_DIR "/examples/sim", m_Dir.path(),
                              std::filesystem::copy_options::recursive);
    }

    std::string ProjectFile() const
    {
        return Corvane::Filesystem::ReadFile((m_Dir / "Data/Projects/EmbeddedCtrl.prj").string());
    }

    std::string Counters() const { return Corvane::Filesystem::ReadFile((m_Dir / "variableStorage.xml").string()); }

    // The main loop runs once it has acted on a console command: position
    // logging writes its header and then one line per control cycle.
    static bool MainLoopRuns(ControllerProcess& controller)
    {
        controller.Send("poslog start");
        return controller.WaitForLines("positionLog.csv", 3);
    }

    Corvane::Test::TempDir m_Dir;
};

TEST_F(ControllerProcessTest, ConsoleDrivesTheSimulatedArmUntilExit)
{
    ControllerProcess controller(m_Dir.path(), {"--simulate", "--port", "0"});
    ASSERT_TRUE(controller.Started());
    // Typed during start-up: it waits for the console.
    controller.Send("help");
    ASSERT_TRUE(MainLoopRuns(controller)) << controller.Output();
    // The console takes a line every 100 ms, the main loop a command every
    // pass (about 30 ms): none replaces another.
    for (char const* line : {"o", "o", "l", "5"}) {
        controller.Send(line);
    }
    ASSERT_TRUE(controller.WaitFor("Starting Program")) << controller.Output();
    controller.Send("exit");
    EXPECT_EQ(controller.WaitForExit(), 0) << controller.Output();

    std::string const out = controller.Output();
    for (char const* expected : {
             "Starting timer with precision mode \"Simulation\"",
             "Setting referencing mandatory: false",
             "You entered: \"help\"\n",
             "You entered: \"o\"\n",
             "You entered: \"l\"\n",
             "You entered: \"5\"\n",
             "You entered: \"exit\"\n",
             "Software shutdown...",
             "IPO:    Stopping Program by",
             "Shutdown complete",
         }) {
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
    }
    // Only for "help": start-up ends with the ready line instead.
    EXPECT_EQ(controller.Count("Keyboard Commands:"), 1U) << out;
    // The console's override went 50, 60, 50; the shutdown saved it.
    EXPECT_NE(ProjectFile().find("Override=\"50\""), std::string::npos) << ProjectFile();
    // The orderly shutdown ends the process; main never returns meanwhile.
    EXPECT_EQ(out.find("Corvane: Exiting..."), std::string::npos) << out;
    EXPECT_EQ(out.find("MAIN LOOP EXCEPTION"), std::string::npos) << out;
}

// A fresh start of the sample: no error and no warning, the ready line
// once start-up has finished, and the console answers what it cannot show.
TEST_F(ControllerProcessTest, FreshSampleStartsCleanAndSaysWhenReady)
{
    ControllerProcess controller(m_Dir.path(), {"--simulate"});
    ASSERT_TRUE(controller.WaitFor("Corvane: ready.")) << controller.Output();
    for (char const* line : {"o", "l", "l", "q", "a", "xyz"}) {
        controller.Send(line);
    }
    ASSERT_TRUE(controller.WaitFor("You entered: \"xyz\"")) << controller.Output();
    // Reference all: the sample's sequence references every joint once.
    controller.Send("9");
    ASSERT_TRUE(controller.WaitFor("Referencing joint 5")) << controller.Output();
    controller.Send("exit");
    EXPECT_EQ(controller.WaitForExit(), 0) << controller.Output();

    std::string const out = controller.Output();
    // Whether the control cycle may have real-time priority, and whether a
    // pendant is plugged in, is the machine's matter, not the sample's.
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        bool const complaint = line.find("\tERROR:") != std::string::npos ||
            line.find("\tFATAL:") != std::string::npos || line.find("\tWARN:") != std::string::npos;
        bool const machine = line.find("Could not set real time priority") != std::string::npos ||
            line.find("\tWARN:\tDisplay 4DS: ") != std::string::npos;
        EXPECT_FALSE(complaint && !machine) << line;
    }
    EXPECT_EQ(controller.Count("Corvane: ready. Type \"help\" and Enter for the console commands.\n"), 1U) << out;
    std::size_t const ready = out.find("Corvane: ready.");
    for (char const* before : {"Setting referencing mandatory: false", "Starting timer with precision mode",
                               "RobotMaster: Enabling Motors", "Simulation: connected"}) {
        std::size_t const at = out.find(before);
        EXPECT_NE(at, std::string::npos) << before << "\n" << out;
        EXPECT_LT(at, ready) << before << "\n" << out;
    }
    EXPECT_EQ(out.find("Keyboard Commands:"), std::string::npos) << "no help unless asked for\n" << out;
    for (int joint = 0; joint < 6; ++joint) {
        EXPECT_EQ(controller.Count("Referencing joint " + std::to_string(joint) + "\n"), 1U) << joint << "\n" << out;
    }
    EXPECT_EQ(out.find("Referencing joint 6"), std::string::npos) << out;
    for (char const* answer : {
             "Override: 50 %",
             "Override: 40 %",
             "Override: 30 %",
             "Jog axis 1: 10 %",
             "Jog axis 1: 0 %",
             "Unknown command \"xyz\". Type \"help\" for the list of commands.",
         }) {
        // The log writer may print between the echo and the answer.
        EXPECT_NE(out.find("\n" + std::string(answer) + "\n"), std::string::npos) << answer << "\n" << out;
    }
}

TEST_F(ControllerProcessTest, SigtermOnlyEndsTheMainLoop)
{
    std::string const project = ProjectFile();
    std::string const counters = Counters();
    ControllerProcess controller(m_Dir.path(), {"--simulate", "--port", "0"});
    ASSERT_TRUE(MainLoopRuns(controller)) << controller.Output();
    controller.Send("5");
    ASSERT_TRUE(controller.WaitFor("Starting Program")) << controller.Output();
    // A project change is pending, but not due yet.
    controller.Send("o");
    ASSERT_TRUE(controller.WaitFor("You entered: \"o\"")) << controller.Output();
    std::this_thread::sleep_for(100ms);

    controller.Signal(SIGTERM);
    EXPECT_EQ(controller.WaitForExit(), 0) << controller.Output();

    std::string const out = controller.Output();
    std::size_t const received = out.find("SIGTERM received.");
    ASSERT_NE(received, std::string::npos) << out;
    EXPECT_NE(out.find("Corvane: Exiting...", received), std::string::npos) << out;
    EXPECT_EQ(out.find("Software shutdown..."), std::string::npos) << out;
    EXPECT_EQ(ProjectFile(), project);
    EXPECT_EQ(Counters(), counters);
}

TEST_F(ControllerProcessTest, SigintShutsDownInOrder)
{
    std::string const counters = Counters();
    ControllerProcess controller(m_Dir.path(), {"--simulate", "--port", "0"});
    ASSERT_TRUE(MainLoopRuns(controller)) << controller.Output();
    controller.Send("5");
    ASSERT_TRUE(controller.WaitFor("Starting Program")) << controller.Output();
    controller.Send("o");
    ASSERT_TRUE(controller.WaitFor("You entered: \"o\"")) << controller.Output();
    std::this_thread::sleep_for(100ms);

    controller.Signal(SIGINT);
    EXPECT_EQ(controller.WaitForExit(), 0) << controller.Output();

    std::string const out = controller.Output();
    std::size_t const received = out.find("SIGINT received.");
    ASSERT_NE(received, std::string::npos) << out;
    std::size_t const shutdown = out.find("Software shutdown...", received);
    ASSERT_NE(shutdown, std::string::npos) << out;
    std::size_t const stopped = out.find("IPO:    Stopping Program by", shutdown);
    EXPECT_NE(stopped, std::string::npos) << out;
    EXPECT_NE(out.find("Shutdown complete", shutdown), std::string::npos) << out;
    EXPECT_EQ(out.find("Corvane: Exiting..."), std::string::npos) << out;
    EXPECT_NE(Counters(), counters) << "the counters are written at the shutdown";
    EXPECT_NE(ProjectFile().find("Override=\"50\""), std::string::npos) << ProjectFile();
}

// A console change reaches the project file by the debounced save while the
// controller runs, and the next start reads it back.
TEST_F(ControllerProcessTest, DebouncedSaveWhileRunningAndTheNextStartReadsIt)
{
    {
        ControllerProcess controller(m_Dir.path(), {"--simulate", "--port", "0"});
        ASSERT_TRUE(MainLoopRuns(controller)) << controller.Output();
        controller.Send("o");
        ASSERT_TRUE(controller.WaitFor("You entered: \"o\"")) << controller.Output();
        // Due 3 s after the request, looked at every 160 main-loop passes.
        auto const limit = std::chrono::steady_clock::now() + 30s;
        while (ProjectFile().find("Override=\"50\"") == std::string::npos &&
               std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_NE(ProjectFile().find("Override=\"50\""), std::string::npos) << ProjectFile();
        // SIGTERM saves nothing: what is in the file came from the running controller.
        controller.Signal(SIGTERM);
        EXPECT_EQ(controller.WaitForExit(), 0) << controller.Output();
    }
    std::filesystem::remove(m_Dir / "positionLog.csv"); // MainLoopRuns waits for a fresh one
    ControllerProcess again(m_Dir.path(), {"--simulate", "--port", "0"});
    EXPECT_TRUE(again.WaitFor("override 50.0")) << again.Output();
    // The signal handlers come last in start-up.
    ASSERT_TRUE(MainLoopRuns(again)) << again.Output();
    again.Signal(SIGTERM);
    EXPECT_EQ(again.WaitForExit(), 0) << again.Output();
}

TEST_F(ControllerProcessTest, MissingProjectKeepsReportingAndNeverStartsTheCycle)
{
    ControllerProcess controller(m_Dir.path(), {"--simulate", "--port", "0", "-p", "Missing"});
    ASSERT_TRUE(controller.Started());
    ASSERT_TRUE(
        controller.WaitFor("Project: Could not find project file " + (m_Dir / "Data/Projects/Missing.prj").string()))
        << controller.Output();
    // The reader's reason, then once per main-loop pass, every 2 s.
    auto const start = std::chrono::steady_clock::now();
    ASSERT_TRUE(controller.WaitFor("4 project file not found", 10s, 3)) << controller.Output();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3900ms);
    // Commands are not taken while the failure stands.
    controller.Send("poslog start");
    controller.Send("5");
    std::this_thread::sleep_for(300ms);

    controller.Signal(SIGINT);
    EXPECT_EQ(controller.WaitForExit(), 0) << controller.Output();
    std::string const out = controller.Output();
    EXPECT_EQ(out.find("Starting timer"), std::string::npos) << out;
    EXPECT_EQ(out.find("Starting Program"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(m_Dir / "positionLog.csv"));
    EXPECT_NE(out.find("Shutdown: Could not write configuration, no robot master"), std::string::npos) << out;
    EXPECT_NE(out.find("Shutdown complete"), std::string::npos) << out;
}

} // namespace
