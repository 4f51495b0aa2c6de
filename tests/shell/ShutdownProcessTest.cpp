// SIGTERM (what a service manager sends) and SIGINT (a console's Ctrl+C)
// while a program moves the arm at full speed, in the real controller
// (simulation, a copy of the sample working directory): both are the one
// orderly shutdown. The arm comes to rest along its path within the sample
// arm's limits (read back from the position log), the pending project change
// and the persistent counters are written, and the process ends with 0.

#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cri/CriTestClient.h"
#include "foundation/Filesystem.h"
#include "shell/ConsoleOverride.h"
#include "shell/ControllerProcess.h"
#include "shell/PositionLogFile.h"
#include "support/TempDir.h"

namespace {

using Corvane::Test::ControllerProcess;
using Corvane::Test::CriTestClient;
using namespace std::chrono_literals;
using Corvane::Test::PositionLogRow;
using Corvane::Test::SampleArm;

// The log's six decimals differenced twice over one cycle.
constexpr double SHUTDOWN_ROUNDING = 5.0;

std::string const SHUTDOWN_PROGRAM = R"(<?xml version="1.0"?>
<Program>
  <Header Software="Corvane" RobotType="SimArm6" RobotName="SimArm" GripperType="SimGripper.xml" VelocitySetting="0"/>
  <Joint Nr="1" Source="numerical" velPercent="50" acc="100" smooth="0" AbortCondition="false" a1="0" a2="20" a3="70" a4="0" a5="60" a6="0" e1="0" e2="0" e3="0"/>
  <Loop Nr="2" Mode="Count" Times="1000"/>
  <Joint Nr="3" Source="numerical" velPercent="100" acc="100" smooth="0" AbortCondition="false" a1="150" a2="20" a3="70" a4="0" a5="60" a6="0" e1="0" e2="0" e3="0"/>
  <Joint Nr="4" Source="numerical" velPercent="100" acc="100" smooth="0" AbortCondition="false" a1="0" a2="20" a3="70" a4="0" a5="60" a6="0" e1="0" e2="0" e3="0"/>
  <EndLoop/>
</Program>
)";

struct ShutdownSignalCase {
    char const* name;
    int signal;
    char const* received;
};

class ShutdownProcessTest : public ::testing::TestWithParam<ShutdownSignalCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(ControllerProcess::BINARY)) << "build the corvane target before this test";
        std::filesystem::copy(CORVANE_SOURCE_DIR "/examples/sim", m_Dir.path(),
                              std::filesystem::copy_options::recursive);
        std::ofstream(m_Dir / "Data/Programs/SamplePickPlace.xml") << SHUTDOWN_PROGRAM;
    }

    std::string Read(std::string const& file) const
    {
        return std::filesystem::exists(m_Dir / file) ? Corvane::Filesystem::ReadFile((m_Dir / file).string()) : "";
    }

    Corvane::Test::TempDir m_Dir;
};

TEST_P(ShutdownProcessTest, StopsOnTheRampSavesEverythingAndExitsZero)
{
    ShutdownSignalCase const& c = GetParam();
    std::string const counters = Read("variableStorage.xml");
    ControllerProcess controller(m_Dir.path(), {"--simulate", "--port", "0"});
    ASSERT_TRUE(controller.Started());
    ASSERT_TRUE(controller.WaitFor("Corvane: ready")) << controller.Output();
    // 40 -> 100 %.
    for (int i = 0; i < 6; ++i) {
        controller.Send("o");
    }
    ASSERT_TRUE(Corvane::Test::OverrideTaken(controller, "100.0")) << controller.Output();
    controller.Send("poslog start");
    ASSERT_TRUE(controller.WaitForLines("positionLog.csv", 3)) << controller.Output();
    // At speed, outward, with most of the move ahead.
    ASSERT_TRUE(controller.StartProgram([&] {
        std::vector<PositionLogRow> const rows = Corvane::Test::ReadPositionLog(m_Dir / "positionLog.csv");
        if (rows.size() < 2) {
            return false;
        }
        PositionLogRow const& before = rows[rows.size() - 2];
        PositionLogRow const& now = rows.back();
        return now.joints[0] > 10.0 && now.joints[0] < 70.0 &&
            now.joints[0] - before.joints[0] > SampleArm::JOINT_VEL[0] * SampleArm::CYCLE * 0.95;
    })) << controller.Output();
    // A project change, saved 3 s after it unless the shutdown saves it.
    controller.Send("l");
    ASSERT_TRUE(Corvane::Test::OverrideTaken(controller, "90.0")) << controller.Output();
    controller.Signal(c.signal);
    EXPECT_EQ(controller.WaitForExit(), 0) << controller.Output();

    std::string const out = controller.Output();
    std::size_t const received = out.find(c.received);
    ASSERT_NE(received, std::string::npos) << out;
    std::size_t const shutdown = out.find("Software shutdown...", received);
    ASSERT_NE(shutdown, std::string::npos) << out;
    EXPECT_NE(out.find("IPO:    Stopping Program by SHUTDOWN", shutdown), std::string::npos) << out;
    EXPECT_EQ(out.find("did not come to rest in time"), std::string::npos) << out;
    EXPECT_NE(out.find("Shutdown complete", shutdown), std::string::npos) << out;
    EXPECT_NE(Read("Data/Projects/EmbeddedCtrl.prj").find("Override=\"90\""), std::string::npos)
        << Read("Data/Projects/EmbeddedCtrl.prj");
    EXPECT_NE(Read("variableStorage.xml"), counters) << "the counters are written at the shutdown";

    // Every cycle within the limits, the stop included, and at rest at the end.
    std::vector<PositionLogRow> const rows = Corvane::Test::ReadPositionLog(m_Dir / "positionLog.csv");
    ASSERT_GT(rows.size(), 3u);
    for (std::size_t i = 2; i < rows.size(); ++i) {
        for (std::size_t j = 0; j < 6; ++j) {
            double const v0 = (rows[i - 1].joints[j] - rows[i - 2].joints[j]) / SampleArm::CYCLE;
            double const v1 = (rows[i].joints[j] - rows[i - 1].joints[j]) / SampleArm::CYCLE;
            ASSERT_LE(std::fabs(v1), SampleArm::JOINT_VEL[j] * 1.001 + 0.1) << "row " << i << ", joint " << j;
            ASSERT_LE(std::fabs(v1 - v0) / SampleArm::CYCLE, SampleArm::JOINT_ACC[j] * 1.001 + SHUTDOWN_ROUNDING)
                << "row " << i << ", joint " << j;
        }
    }
    EXPECT_EQ(rows[rows.size() - 1].joints, rows[rows.size() - 2].joints) << "still moving at the end";
}

INSTANTIATE_TEST_SUITE_P(Signals, ShutdownProcessTest,
                         ::testing::Values(ShutdownSignalCase{"Sigterm", SIGTERM, "SIGTERM received."},
                                           ShutdownSignalCase{"Sigint", SIGINT, "SIGINT received."}),
                         [](::testing::TestParamInfo<ShutdownSignalCase> const& info) { return info.param.name; });

// How often `text` occurs in `out` before `end`.
std::size_t CountBefore(std::string const& out, std::string const& text, std::size_t end)
{
    std::size_t count = 0;
    for (std::size_t at = out.find(text); at != std::string::npos && at < end; at = out.find(text, at + 1)) {
        ++count;
    }
    return count;
}

// A signal while clients connect and leave, one uploads and one loads a
// program of many commands: every server and worker thread ends before the
// process does, so nothing runs on into what is torn down (a sanitizer build
// reports any use after the end; the exit status and the output show it). A
// load under way is ended ("load ended, the controller shuts down") and its
// thread waited for: every load the log shows started has its end logged
// before "Shutdown complete". An upload under way leaves its file whole or
// absent. Eight exits in a suite run (a sanitizer build
// takes some 7 s an exit); CORVANE_SHUTDOWN_EXITS=50 for the long run before
// a change to the shutdown lands.
TEST(ShutdownUnderTraffic, EveryExitIsCleanWhileClientsComeAndGoUploadAndLoad)
{
    ASSERT_TRUE(std::filesystem::exists(ControllerProcess::BINARY)) << "build the corvane target before this test";
    char const* const exitsSetting = std::getenv("CORVANE_SHUTDOWN_EXITS");
    int const EXITS = exitsSetting != nullptr ? std::max(1, std::atoi(exitsSetting)) : 8;
    // Long enough to load that most signals find a load under way.
    std::string big = "<?xml version=\"1.0\"?>\n<Program>\n";
    for (int i = 1; i <= 50'000; ++i) {
        big += "<Wait Nr=\"" + std::to_string(i) + "\" Type=\"Time\" Seconds=\"0\"/>\n";
    }
    big += "</Program>\n";
    constexpr int UPLOAD_LINES = 200;
    std::string uploaded;
    for (int i = 0; i < UPLOAD_LINES; ++i) {
        uploaded += "line " + std::to_string(i) + "\n";
    }
    int loadsUnderWay = 0;
    for (int run = 0; run < EXITS; ++run) {
        Corvane::Test::TempDir dir;
        std::filesystem::copy(CORVANE_SOURCE_DIR "/examples/sim", dir.path(), std::filesystem::copy_options::recursive);
        std::ofstream(dir / "Data/Programs/big.xml") << big;
        ControllerProcess controller(dir.path(), {"--simulate"});
        ASSERT_TRUE(controller.Started());
        // The signal handlers are installed last in start-up.
        ASSERT_TRUE(controller.WaitFor("Corvane: ready", 60s)) << controller.Output();
        int const port = controller.CriPort();
        auto active = CriTestClient::Connect(port);
        ASSERT_TRUE(active && active->AwaitGreeting()) << controller.Output();
        std::atomic<bool> stop{false};
        std::atomic<int> connects{0};
        // Clients that come and go, with a request each.
        std::thread churn([&] {
            while (!stop.load()) {
                if (auto client = CriTestClient::Connect(port)) {
                    ++connects;
                    client->Request(1, "CMD GetVersion");
                    (void)client->NextStartingWith("INFO Version", 200ms);
                }
            }
        });
        // The active client (it connects first): it loads a long program,
        // uploads a file while the load runs, and again.
        std::thread work([&] {
            for (int n = 0; !stop.load(); ++n) {
                active->Request(1, n % 4 == 3 ? "CMD LoadProgram SamplePickPlace.xml" : "CMD LoadProgram big.xml");
                (void)active->NextStartingWith("CMD", 200ms);
                active->Request(2, "CMD UploadFileInit Programs/up.txt " + std::to_string(UPLOAD_LINES) + " 0");
                for (int i = 0; i < UPLOAD_LINES && !stop.load(); ++i) {
                    active->Request(3, "CMD UploadFileLine line " + std::to_string(i));
                }
                active->Request(4, "CMD UploadFileFinish");
            }
        });
        // The signal comes as a load of the long program has begun (the
        // first, second or third of this run).
        auto const ceiling = std::chrono::steady_clock::now() + 60s;
        while ((connects.load() < 3 + run % 5 || controller.Count("Programs/big.xml") < 1U + run % 3) &&
               std::chrono::steady_clock::now() < ceiling) {
            std::this_thread::sleep_for(1ms);
        }
        controller.Signal(run % 2 == 0 ? SIGTERM : SIGINT);
        int const status = controller.WaitForExit();
        stop.store(true);
        churn.join();
        work.join();
        std::string const out = controller.Output();
        ASSERT_EQ(status, 0) << "exit " << run << "\n" << out;
        ASSERT_EQ(out.find("Sanitizer"), std::string::npos) << "exit " << run << "\n" << out;
        std::size_t const complete = out.find("Shutdown complete");
        ASSERT_NE(complete, std::string::npos) << "exit " << run << "\n" << out;
        std::size_t const signalled = out.find(run % 2 == 0 ? "SIGTERM received." : "SIGINT received.");
        ASSERT_LT(signalled, complete) << out;
        std::size_t const started = CountBefore(out, "Starting to read program from", complete);
        std::size_t const ended =
            CountBefore(out, " commands\n", complete) + CountBefore(out, "Could not parse program", complete);
        ASSERT_EQ(started, ended) << "a load still ran as the process ended, exit " << run << "\n" << out;
        loadsUnderWay += CountBefore(out, "load ended, the controller shuts down", complete) > 0 ? 1 : 0;
        std::filesystem::path const up = dir / "Data/Programs/up.txt";
        if (std::filesystem::exists(up)) {
            EXPECT_EQ(Corvane::Filesystem::ReadFile(up.string()), uploaded) << "exit " << run;
        }
    }
    // Each signal comes as a load begins, which takes seconds: the shutdown
    // ends it rather than wait for it (and for what its client does next).
    std::printf("%d of %d exits ended a load under way\n", loadsUnderWay, EXITS);
    EXPECT_GT(loadsUnderWay, 0);
}

} // namespace
