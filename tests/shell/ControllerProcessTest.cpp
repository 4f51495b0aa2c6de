#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/ConsoleOverride.h"
#include "shell/ControllerProcess.h"
#include "shell/PositionLogFile.h"
#include "foundation/Filesystem.h"
#include "support/LoopbackPorts.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

// The real controller, started in simulation on a fresh copy of the sample
// working directory and driven through its console and signals. Its CRI
// server listens on a port the system picks ("--port 0"), so controllers
// started side by side never compete for one.

namespace {

using namespace std::chrono_literals;
using Corvane::Test::ControllerProcess;
using Corvane::Test::OverrideTaken;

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

    // The controller's own time of the first log line holding text
    // ("hh:mm:ss.mmm" at its start), so the test measures what the
    // controller did, not how fast the test saw it; -1 s when none.
    static std::chrono::milliseconds LoggedAt(std::string const& output, std::string const& text)
    {
        std::size_t const found = output.find(text);
        if (found == std::string::npos) {
            return -1s;
        }
        std::size_t const line = output.rfind('\n', found) + 1; // npos + 1 is 0
        int hours = 0;
        int minutes = 0;
        int seconds = 0;
        int millis = 0;
        if (std::sscanf(output.c_str() + line, "%d:%d:%d.%d", &hours, &minutes, &seconds, &millis) != 4) {
            return -1s;
        }
        return std::chrono::hours(hours) + std::chrono::minutes(minutes) + std::chrono::seconds(seconds) +
            std::chrono::milliseconds(millis);
    }

    Corvane::Test::TempDir m_Dir;
};

namespace {

TEST_F(ControllerProcessTest, ConsoleDrivesTheSimulatedArmUntilExit)
{
    ControllerProcess controller(m_Dir.path(), {"--simulate", "--port", "0"});
    ASSERT_TRUE(controller.Started());
    // Typed during start-up: it waits for the console.
    controller.Send("help");
    ASSERT_TRUE(MainLoopRuns(controller)) << controller.Output();
    // The console keeps one pending command and reads the next line once the
    // main loop took it. The overrides carry their value whole (40 -> 30,
    // 40, 50): the last one shows 50 %.
    for (char const* line : {"l", "o", "o"}) {
        controller.Send(line);
    }
    ASSERT_TRUE(OverrideTaken(controller, "50.0")) << controller.Output();
    ASSERT_TRUE(controller.StartProgram("Starting program with")) << controller.Output();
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
    // The console's override went 30, 40, 50; the shutdown saved it.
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
    // Cartesian jogging: the answer names the tool's axis.
    controller.Send("8");
    ASSERT_TRUE(controller.WaitFor("Changing motion mode to ROBOT-CART-BASE")) << controller.Output();
    controller.Send("w");
    ASSERT_TRUE(controller.WaitFor("Jog Y: 10 %")) << controller.Output();
    controller.Send("s");
    // Reference all: the sample's sequence references every joint once.
    controller.Send("9");
    ASSERT_TRUE(controller.WaitFor("Referencing joint 6")) << controller.Output();
    // A PC client that connects, asks and closes with the status stream
    // still unread (its close resets the connection) has left normally.
    bool connected = false;
    int const client = Corvane::Test::ConnectLoopback(controller.CriPort(), 0, connected);
    ASSERT_TRUE(connected) << controller.Output();
    std::string const request = "CRISTART 1 SYSTEM GetProjectFile CRIEND\n";
    ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    pollfd streaming{client, POLLIN, 0};
    ASSERT_EQ(::poll(&streaming, 1, 10000), 1);
    ASSERT_TRUE(controller.WaitFor("CRIServerManager: Client connected")) << controller.Output();
    ::close(client);
    ASSERT_TRUE(controller.WaitFor("CRI-Server: connection closed")) << controller.Output();
    controller.Send("exit");
    EXPECT_EQ(controller.WaitForExit(), 0) << controller.Output();

    std::string const out = controller.Output();
    // Joints are numbered 1 to 6 in every log line, as in the help and the
    // key answers.
    std::regex const numbered("[Jj]oint ([0-9]+)(:|$| despite)");
    std::istringstream logLines(out);
    int numberedLines = 0;
    for (std::string line; std::getline(logLines, line);) {
        std::smatch joint;
        if (std::regex_search(line, joint, numbered)) {
            ++numberedLines;
            int const number = std::stoi(joint[1]);
            EXPECT_TRUE(number >= 1 && number <= 6) << line;
        }
    }
    EXPECT_GE(numberedLines, 24) << out;
    // Whether the control cycle may have real-time priority is the machine's
    // matter, and so is a pendant port that exists but does not answer; in
    // simulation a missing pendant port is no complaint.
    bool const pendantPort = std::filesystem::exists("/dev/ttyO1");
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        bool const complaint = line.find("\tERROR:") != std::string::npos ||
            line.find("\tFATAL:") != std::string::npos || line.find("\tWARN:") != std::string::npos;
        bool const machine = line.find("Could not set real time priority") != std::string::npos ||
            (pendantPort && line.find("\tWARN:\tDisplay 4DS: ") != std::string::npos);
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
    EXPECT_EQ(controller.Count("Display 4DS: No pendant port /dev/ttyO1, pendant off (simulation)"),
              pendantPort ? 0U : 1U)
        << out;
    for (int joint = 1; joint <= 6; ++joint) {
        EXPECT_EQ(controller.Count("Referencing joint " + std::to_string(joint) + "\n"), 1U) << joint << "\n" << out;
    }
    EXPECT_EQ(out.find("Referencing joint 0"), std::string::npos) << out;
    EXPECT_EQ(out.find("Referencing joint 7"), std::string::npos) << out;
    for (char const* answer : {
             "Override: 50 %",
             "Override: 40 %",
             "Override: 30 %",
             "Jog axis 1: 10 %",
             "Jog axis 1: 0 %",
             "Unknown command \"xyz\". Type \"help\" for the list of commands.",
         }) {
        // The log writer may print between the echo and the answer.
        EXPECT_NE(out.find(std::string("\n").append(answer).append("\n")), std::string::npos) << answer << "\n" << out;
    }
}

// The nice value of the process's thread `tid` (field 19 of its stat,
// after the name in parentheses); the name in `name`.
int ThreadNice(pid_t pid, std::string const& tid, std::string& name)
{
    std::string const stat = Corvane::Filesystem::ReadFile("/proc/" + std::to_string(pid) + "/task/" + tid + "/stat");
    std::size_t const open = stat.find('(');
    std::size_t const close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) {
        return 0;
    }
    name = stat.substr(open + 1, close - open - 1);
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    // From the state (field 3) to the nice value (field 19).
    for (int i = 3; i <= 19 && fields >> field; ++i) {}
    return std::stoi(field);
}

// The main loop publishes to every client: a thread that serves one
// connection never shares the processor with it as an equal, so a client
// that floods its connection cannot starve the others' status lines.
TEST_F(ControllerProcessTest, TheMainLoopRunsAboveTheThreadsOfTheConnections)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "raising a thread's priority needs the privilege to";
    }
    ControllerProcess controller(m_Dir.path(), {"--simulate", "--port", "0"});
    ASSERT_TRUE(controller.WaitFor("Corvane: ready.")) << controller.Output();
    bool connected = false;
    int const client = Corvane::Test::ConnectLoopback(controller.CriPort(), 0, connected);
    ASSERT_TRUE(connected) << controller.Output();
    ASSERT_TRUE(controller.WaitFor("CRIServerManager: Client connected")) << controller.Output();
    // The connection's threads name themselves once they run, which may be
    // after the line above.
    std::filesystem::path const tasks = "/proc/" + std::to_string(controller.Pid()) + "/task";
    ASSERT_TRUE(Corvane::Test::WaitUntil([&tasks] {
        for (auto const& task : std::filesystem::directory_iterator(tasks)) {
            // A thread that ended meanwhile has no name to read.
            std::string comm;
            std::ifstream(task.path() / "comm") >> comm;
            if (comm == "cri-reader") {
                return true;
            }
        }
        return false;
    })) << "no cri-reader thread";
    std::string name;
    int const mainLoop = ThreadNice(controller.Pid(), std::to_string(controller.Pid()), name);
    std::vector<std::string> servers;
    for (auto const& task : std::filesystem::directory_iterator("/proc/" + std::to_string(controller.Pid()) + "/task")) {
        int const nice = ThreadNice(controller.Pid(), task.path().filename().string(), name);
        if (name.rfind("cri-", 0) == 0 || name.rfind("grpc", 0) == 0 || name.rfind("modbus", 0) == 0) {
            servers.push_back(name);
            EXPECT_GT(nice, mainLoop) << name;
        }
    }
    EXPECT_NE(std::find(servers.begin(), servers.end(), "cri-reader"), servers.end()) << servers.size();
    ::close(client);
    controller.Send("exit");
    EXPECT_EQ(controller.WaitForExit(), 0) << controller.Output();
}

TEST_F(ControllerProcessTest, SigtermShutsDownInOrderAfterTheConsoleInputEnded)
{
    std::string const project = ProjectFile();
    std::string const counters = Counters();
    ControllerProcess controller(m_Dir.path(), {"--simulate", "--port", "0"});
    ASSERT_TRUE(MainLoopRuns(controller)) << controller.Output();
    ASSERT_TRUE(controller.StartProgram("Starting program with")) << controller.Output();
    // A project change is pending, but not due yet.
    controller.Send("o");
    ASSERT_TRUE(OverrideTaken(controller, "50.0")) << controller.Output();
    // The end of the console's input ends only the console's reading (it
    // sees it within its 100 ms pause): the cycle goes on and the signal
    // still shuts the controller down in order.
    controller.CloseInput();
    std::ifstream logged(m_Dir / "positionLog.csv");
    std::size_t const lines = static_cast<std::size_t>(
        std::count(std::istreambuf_iterator<char>(logged), std::istreambuf_iterator<char>(), '\n'));
    ASSERT_TRUE(controller.WaitForLines("positionLog.csv", lines + 50)) << controller.Output();

    controller.Signal(SIGTERM);
    EXPECT_EQ(controller.WaitForExit(), 0) << controller.Output();

    std::string const out = controller.Output();
    std::size_t const received = out.find("SIGTERM received.");
    ASSERT_NE(received, std::string::npos) << out;
    std::size_t const shutdown = out.find("Software shutdown...", received);
    ASSERT_NE(shutdown, std::string::npos) << out;
    EXPECT_NE(out.find("Shutdown complete", shutdown), std::string::npos) << out;
    EXPECT_NE(ProjectFile(), project);
    EXPECT_NE(ProjectFile().find("Override=\"50\""), std::string::npos) << ProjectFile();
    EXPECT_NE(Counters(), counters) << "the counters are written at the shutdown";
}

TEST_F(ControllerProcessTest, SigintShutsDownInOrder)
{
    std::string const counters = Counters();
    ControllerProcess controller(m_Dir.path(), {"--simulate", "--port", "0"});
    ASSERT_TRUE(MainLoopRuns(controller)) << controller.Output();
    ASSERT_TRUE(controller.StartProgram("Starting program with")) << controller.Output();
    controller.Send("o");
    ASSERT_TRUE(OverrideTaken(controller, "50.0")) << controller.Output();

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
        // Due 3 s after the request; the main loop looks on every pass, so
        // the save follows within a pass or two, not at the next status
        // line (up to 4 s later).
        ASSERT_TRUE(controller.WaitFor("ProjectManager: Project file ", 120s)) << controller.Output();
        EXPECT_NE(ProjectFile().find("Override=\"50\""), std::string::npos) << ProjectFile();
        std::string const out = controller.Output();
        std::chrono::milliseconds const asked = LoggedAt(out, "Operator: Changing override to 50%");
        std::chrono::milliseconds const saved = LoggedAt(out, "ProjectManager: Project file ");
        ASSERT_GE(asked, 0ms) << out;
        EXPECT_GT(saved - asked, 3000ms) << out;
        EXPECT_LT(saved - asked, 4000ms) << out;
        // What is in the file came from the running controller (the shutdown
        // at SIGTERM finds nothing pending).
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
    // The reason is logged by the first main-loop pass, then after 1, 2, 4,
    // ... passes of 2 s: the third line comes 6 s after the first, not 4 s.
    ASSERT_TRUE(controller.WaitFor("4 project file not found", 120s, 1)) << controller.Output();
    auto const start = std::chrono::steady_clock::now();
    // Commands are not taken while the failure stands: the main loop passes
    // once more after the console has read them.
    controller.Send("poslog start");
    controller.Send("5");
    ASSERT_TRUE(controller.WaitFor("You entered: \"5\"")) << controller.Output();
    std::size_t const reported = controller.Count("4 project file not found");
    ASSERT_TRUE(controller.WaitFor("4 project file not found", 120s, std::max<std::size_t>(3, reported + 1)))
        << controller.Output();
    if (reported < 3) {
        EXPECT_GE(std::chrono::steady_clock::now() - start, 5900ms);
    }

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

TEST_F(ControllerProcessTest, OneControllerPerWorkingDirectoryAndStaleTemporariesRemoved)
{
    // What a save killed between writing and renaming leaves beside the project.
    std::filesystem::path const stale = m_Dir / "Data/Projects/EmbeddedCtrl.prj.4242.3.0123456789abcdef.tmp";
    std::filesystem::path const startupStale = m_Dir / "StartUp.xml.77.0.fedcba9876543210.tmp";
    for (auto const& file : {stale, startupStale}) {
        std::ofstream(file) << "<ProjectFile>";
    }

    ControllerProcess first(m_Dir.path(), {"--simulate"});
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(MainLoopRuns(first)) << first.Output();
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_FALSE(std::filesystem::exists(startupStale));
    EXPECT_TRUE(first.WaitFor("Start-up: removed stale temporary file " + stale.string())) << first.Output();

    std::string const logBefore = Corvane::Filesystem::ReadFile((m_Dir / "log01.txt").string());
    ControllerProcess second(m_Dir.path(), {"--simulate"}, "second-output.txt");
    ASSERT_TRUE(second.Started());
    EXPECT_EQ(second.WaitForExit(), 1) << second.Output();
    EXPECT_NE(second.Output().find("Corvane: not started: another controller already runs in working directory"),
              std::string::npos)
        << second.Output();
    // The second start touched nothing: no log rotation, no project read.
    EXPECT_EQ(second.Output().find("Brenmoor"), std::string::npos) << second.Output();
    EXPECT_TRUE(std::filesystem::exists(m_Dir / "log01.txt"));
    EXPECT_EQ(Corvane::Filesystem::ReadFile((m_Dir / "log01.txt").string()).rfind(logBefore, 0), 0U);

    // The first runs on: it still takes commands and writes its position log.
    ASSERT_TRUE(first.StartProgram("Starting program with")) << first.Output();
    first.Send("exit");
    EXPECT_EQ(first.WaitForExit(), 0) << first.Output();

    // Once it has ended, the directory is free again.
    ControllerProcess third(m_Dir.path(), {"--simulate"}, "third-output.txt");
    ASSERT_TRUE(third.Started());
    ASSERT_TRUE(MainLoopRuns(third)) << third.Output();
    third.Send("exit");
    EXPECT_EQ(third.WaitForExit(), 0) << third.Output();
}

// --- Programs that must not move the arm ---------------------------------------------------------

struct BadProgramCase {
    char const* name;
    // The elements after the sample's header (line 3 onwards).
    std::string body;
    // What the user sees: the line in the log.
    std::string error;
    // Refused when loaded (starting then finds no program), or only when the
    // path to the target is planned.
    bool refusedAtLoad;
};

void PrintTo(BadProgramCase const& c, std::ostream* os) { *os << c.name; }

class BadProgramProcessTest : public ControllerProcessTest, public ::testing::WithParamInterface<BadProgramCase> {};

// The target joint values of every line of the position log.
std::vector<std::vector<double>> TargetJoints(std::filesystem::path const& file)
{
    std::vector<std::vector<double>> rows;
    for (auto const& row : Corvane::Test::ReadPositionLog(file)) {
        rows.emplace_back(row.joints.begin(), row.joints.end());
    }
    return rows;
}

TEST_P(BadProgramProcessTest, IsRefusedBeforeTheArmMoves)
{
    BadProgramCase const& c = GetParam();
    std::ofstream(m_Dir / "Data/Programs/SamplePickPlace.xml")
        << "<Program>\n"
           "  <Header Software=\"Corvane\" RobotType=\"SimArm6\" RobotName=\"SimArm\" GripperType=\"SimGripper.xml\" "
           "VelocitySetting=\"0\"/>\n"
        << c.body << "\n</Program>\n";

    ControllerProcess controller(m_Dir.path(), {"--simulate"});
    ASSERT_TRUE(controller.Started());
    ASSERT_TRUE(MainLoopRuns(controller)) << controller.Output();
    if (c.refusedAtLoad) {
        ASSERT_TRUE(controller.WaitFor(c.error)) << controller.Output();
    }
    ASSERT_TRUE(controller.StartProgram(c.refusedAtLoad ? "IPO:    Cannot start, no Program loaded" : c.error))
        << controller.Output();
    // Half a second of control cycles after the refusal.
    std::size_t const lines = TargetJoints(m_Dir / "positionLog.csv").size();
    ASSERT_TRUE(controller.WaitForLines("positionLog.csv", lines + 100)) << controller.Output();
    controller.Send("exit");
    EXPECT_EQ(controller.WaitForExit(), 0) << controller.Output();

    std::vector<std::vector<double>> const rows = TargetJoints(m_Dir / "positionLog.csv");
    ASSERT_GT(rows.size(), 100U);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        for (std::size_t j = 0; j < 6; ++j) {
            ASSERT_NEAR(rows[i][j], rows[0][j], 1e-6) << "cycle " << i << ", joint A" << j + 1;
        }
    }
}

std::string const LOAD_ERROR = "Could not parse program SamplePickPlace.xml: Unknown or invalid command ";
std::string const JOINTS_REST = R"( a3="70" a4="0" a5="60" a6="0" e1="0" e2="0" e3="0")";

INSTANTIATE_TEST_SUITE_P(
    Table, BadProgramProcessTest,
    ::testing::Values(
        BadProgramCase{"MissingCoordinate",
                       R"(  <Joint Nr="1" velPercent="50" acc="100" smooth="0" AbortCondition="false" a1="0" a4="0"
                          a5="60" a6="0" e1="0" e2="0" e3="0"/>)",
                       LOAD_ERROR + "'Joint' in program, line 3: attribute 'a2' is missing", true},
        BadProgramCase{"NonFiniteValue",
                       R"(  <Linear Nr="1" UserFrame="#base" x="532.6" y="nan" z="380" a="180" b="30" c="180" e1="0"
                          e2="0" e3="0" vel="100" acc="100" smooth="0" AbortCondition="false"/>)",
                       LOAD_ERROR + "'Linear' in program, line 3: attribute 'y' is not a number", true},
        BadProgramCase{"HugeAcceleration",
                       R"(  <Linear Nr="1" UserFrame="#base" x="532.6" y="0" z="380" a="180" b="30" c="180" e1="0"
                          e2="0" e3="0" vel="100" acc="1e30" smooth="0" AbortCondition="false"/>)",
                       LOAD_ERROR + "'Linear' in program, line 3: attribute 'acc' must be greater than 0 and at most 100",
                       true},
        BadProgramCase{"ZeroAcceleration",
                       R"(  <Joint Nr="1" velPercent="50" acc="0" smooth="0" AbortCondition="false" a1="0" a2="20")" +
                           JOINTS_REST + "/>",
                       LOAD_ERROR + "'Joint' in program, line 3: attribute 'acc' must be greater than 0 and at most 100",
                       true},
        BadProgramCase{"LiteralPastTheSoftLimit",
                       R"(  <Joint Nr="1" velPercent="50" acc="100" smooth="0" AbortCondition="false" a1="300" a2="20")" +
                           JOINTS_REST + "/>",
                       LOAD_ERROR + "'Joint' in program, line 3: joint target a1 = 300.00 is outside the soft limits "
                                    "-170.00 to 170.00",
                       true},
        BadProgramCase{"VariablePastTheSoftLimit",
                       R"(  <Store Nr="1" Type="position" Name="far" Value="0 0 0 0 0 0" ValueJoints="300 20 70 0 60 0 0 0 0"/>
  <Joint Nr="2" Source="variable" VariableName="far" velPercent="50" acc="100" smooth="0" AbortCondition="false"/>)",
                       "joint target a1 = 300.00 is outside the soft limits -170.00 to 170.00", false}),
    [](auto const& info) { return std::string(info.param.name); });

} // namespace
