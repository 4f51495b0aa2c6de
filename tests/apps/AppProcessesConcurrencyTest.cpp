/*
 * Starts apps whose executables are real child processes and judges them mainly by the log lines
 * they cause. A test writes scripts into the app folder, builds the app around them, starts it and
 * polls the log, because the children run alongside the test's thread. Lines taken from the log
 * capture are gathered in m_Lines, so later checks still see earlier ones. After a stop, a wait
 * whose condition is true at once fetches the last lines.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/AppDeclarations.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace Corvane;
using namespace Corvane::Test;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Apps whose executables are real children: shell scripts and Python files
// in an app folder of the temp dir; the log lines they cause, collected.
class AppProcessesTest : public testing::Test {
protected:
    // The tests share the app name "Tool", so a line left by an earlier test could satisfy a wait
    // too soon.
    void SetUp() override { TakeLogLines(); }

    void Script(std::string const& name, std::string const& text)
    {
        std::filesystem::path const path = m_Folder / name;
        std::filesystem::create_directories(m_Folder);
        std::ofstream(path) << text;
        // This replaces the mode with 0700, so a child running as another user needs more rights
        // added.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

    // The names are not checked against the folder, which lets a test pass an executable that does
    // not exist.
    std::shared_ptr<Apps::App> Make(std::vector<std::string> const& executables)
    {
        std::vector<std::filesystem::path> paths;
        for (std::string const& name : executables) {
            paths.push_back(m_Folder / name);
        }
        auto app = MakeApp("Tool", {Declare("f")}, paths, m_Folder);
        Apps::ProcessSettings settings;
        settings.python = "/usr/bin/python3";
        // A short grace time keeps the stop of a child that ignores SIGTERM short as well.
        settings.stopGrace = std::chrono::milliseconds(300);
        settings.apiPort = m_Port;
        app->SetProcessSettings(settings);
        return app;
    }

    // Waits (at most 20 s) until the lines logged so far satisfy done.
    bool WaitForLog(std::function<bool(std::vector<LogLine> const&)> const& done)
    {
        // The steady clock is not moved by changes of the system time.
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (true) {
            // Taking the lines removes them from the capture, so they are appended here and the
            // condition sees those of earlier calls too.
            for (auto& line : TakeLogLines()) {
                m_Lines.push_back(std::move(line));
            }
            // The condition is tested before the deadline, so it gets at least one look at the
            // fetched lines.
            if (done(m_Lines)) {
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    bool WaitForLine(Logging::LogLevel level, std::string const& text)
    {
        return WaitForLog([&](std::vector<LogLine> const& lines) {
            return std::find(lines.begin(), lines.end(), LogLine{level, text}) != lines.end();
        });
    }
    // Builds the prefix a child's output carries in the log: Out("run", "abc") gives [app: "Tool"
    // exec: "run"]: abc.
    std::string Out(std::string const& executable, std::string const& text) const
    {
        return "[app: \"Tool\" exec: \"" + executable + "\"]: " + text;
    }

    TempDir m_Dir;
    std::filesystem::path m_Folder = m_Dir / "Apps" / "tool";
    std::shared_ptr<std::atomic<int>> m_Port = std::make_shared<std::atomic<int>>(5001);
    std::vector<LogLine> m_Lines;
};

namespace {

// Each executable runs in the app folder with the API address as its only
// argument and standard input from /dev/null (so no pipe it opens becomes
// its standard input); its output lines reach the log at
// their levels, a line without line feed once the child's output ends.
TEST_F(AppProcessesTest, ExecutablesRunWithTheApiAddressAndTheirOutputIsLogged)
{
    // The last printf pair covers the line splitting: "ab" and "c" come in two writes and must be
    // logged as "abc" without the carriage return, two blank lines follow, and "def" has no line
    // feed. The exec replaces the shell, so the stop signal reaches the sleep directly.
    Script("run",
           "#!/bin/sh\n"
           "echo \"args: $*\"\n"
           "echo \"cwd: $(pwd)\"\n"
           "if read line; then echo 'stdin open'; else echo 'stdin closed'; fi\n"
           "echo \"stdin: $(readlink /proc/self/fd/0)\"\n"
           "echo oops >&2\n"
           "printf 'ab'; printf 'c\\r\\n   \\n\\ndef'\n"
           "exec sleep 60\n");
    // This file has no interpreter line, so it depends on the configured Python. The flush is
    // needed because Python buffers output to a pipe, and the sleep outlasts the 20 s wait.
    Script("main.py", "import sys\nprint('py', sys.argv[1:])\nsys.stdout.flush()\nimport time\ntime.sleep(60)\n");
    // The upper-case ending with a shell script inside shows that this name is run directly;
    // Python would reject the text.
    Script("tool.PY", "#!/bin/sh\necho direct $*\nexec sleep 60\n");
    auto const app = Make({"run", "main.py", "tool.PY"});
    app->Start();
    EXPECT_TRUE(app->IsRunning());
    std::string const cwd = std::filesystem::canonical(m_Folder).string();
    ASSERT_TRUE(WaitForLog([&](std::vector<LogLine> const& lines) {
        int found = 0;
        // Three children write at their own pace, so the eight lines are counted wherever they
        // stand and no order is expected.
        for (auto const& wanted :
             {LogLine{Logging::APP_INFO, Out("run", "args: localhost:5001")},
              LogLine{Logging::APP_INFO, Out("run", "cwd: " + cwd)},
              LogLine{Logging::APP_INFO, Out("run", "stdin closed")},
              LogLine{Logging::APP_INFO, Out("run", "stdin: /dev/null")}, LogLine{Logging::APP_ERROR, Out("run", "oops")},
              LogLine{Logging::APP_INFO, Out("run", "abc")},
              LogLine{Logging::APP_INFO, Out("main.py", "py ['localhost:5001']")},
              LogLine{Logging::APP_INFO, Out("tool.PY", "direct localhost:5001")}}) {
            found += std::find(lines.begin(), lines.end(), wanted) != lines.end();
        }
        return found == 8;
    })) << testing::PrintToString(m_Lines);
    // The states are expected sorted by name, not in the order given to Make.
    EXPECT_THAT(app->ExecutableStates(),
                ElementsAre(std::pair<std::string, bool>("main.py", true), std::pair<std::string, bool>("run", true),
                            std::pair<std::string, bool>("tool.PY", true)));

    app->Stop();
    EXPECT_FALSE(app->IsRunning());
    // Fetches what was logged during the stop; "def" is logged only once the child's output ends.
    WaitForLog([](auto const&) { return true; });
    EXPECT_THAT(m_Lines, Contains(LogLine{Logging::APP_INFO, Out("run", "def")}));
    EXPECT_THAT(m_Lines, Contains(LogLine{Logging::INFO, "Stopping executable \"run\" of app \"Tool\"."}));
    for (auto const& [name, running] : app->ExecutableStates()) {
        EXPECT_FALSE(running) << name;
    }
    // Blank lines are not logged.
    for (auto const& [level, text] : m_Lines) {
        EXPECT_NE(text, Out("run", "")) << text;
    }
}

// With a user configured the children run as that user, never as the
// controller's.
TEST_F(AppProcessesTest, ExecutablesRunAsTheConfiguredUser)
{
    if (::getuid() != 0) {
        GTEST_SKIP() << "changing the user needs root";
    }
    // The other user must be able to pass through the temporary folder to reach the script, hence
    // 0755.
    std::filesystem::permissions(m_Dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                    std::filesystem::perms::group_exec |
                                                    std::filesystem::perms::others_read |
                                                    std::filesystem::perms::others_exec);
    Script("who", "#!/bin/sh\necho \"user: $(id -un)\"\nexec sleep 60\n");
    // Read permission is needed besides execute, because the shell opens the script itself. Adding
    // to the mode keeps the owner's rights.
    std::filesystem::permissions(m_Folder / "who", std::filesystem::perms::others_read |
                                                       std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    auto const app = Make({"who"});
    // A fresh settings object does not carry over what Make set, so the grace time and the port
    // are given again.
    Apps::ProcessSettings settings;
    settings.stopGrace = std::chrono::milliseconds(300);
    settings.apiPort = m_Port;
    settings.user = "nobody";
    app->SetProcessSettings(settings);
    app->Start();
    EXPECT_TRUE(WaitForLine(Logging::APP_INFO, Out("who", "user: nobody"))) << testing::PrintToString(m_Lines);
    app->Stop();
}

// A child that ignores SIGTERM is killed after the grace time and reaped;
// stopping never hangs on it.
TEST_F(AppProcessesTest, ChildIgnoringTermIsKilled)
{
    // The pid is written before "ready", so the file is complete once that line is logged. The
    // loop keeps the shell alive if a single sleep ends.
    Script("stubborn", "#!/bin/sh\ntrap '' TERM\necho $$ > pid\necho ready\nwhile true; do sleep 1; done\n");
    auto const app = Make({"stubborn"});
    app->Start();
    ASSERT_TRUE(WaitForLine(Logging::APP_INFO, Out("stubborn", "ready")));
    int pid = 0;
    std::ifstream(m_Folder / "pid") >> pid;
    // A file that could not be read leaves no positive pid, and kill with pid 0 would address the
    // test's own process group.
    ASSERT_GT(pid, 0);

    app->Stop();
    // Signal 0 sends nothing and just checks that the process exists. A zombie still counts as
    // existing, so the failure shows that it was reaped.
    EXPECT_EQ(::kill(pid, 0), -1); // gone and reaped, no zombie left
    EXPECT_EQ(errno, ESRCH);
    WaitForLog([](auto const&) { return true; });
    EXPECT_THAT(m_Lines, Contains(LogLine{Logging::WARN, "Killing executable \"stubborn\" of app \"Tool\"."}));
}

// An executable that cannot run keeps its app's calls from waiting: they end
// with false; it is tried again and reported each time.
TEST_F(AppProcessesTest, DeadExecutableEndsTheCallsInFlight)
{
    auto const app = Make({"missing"});
    auto const call = std::make_shared<corvaneapp::AppFunction const>(Declare("f"));
    std::atomic<int> results{0};
    // Starts as true, so a false seen later must come from the callback.
    std::atomic<bool> finished{true};
    app->Start();
    // The call is made only after the first failed start is logged. Just the beginning of the line
    // is compared, as the reason follows it.
    ASSERT_TRUE(WaitForLog([](std::vector<LogLine> const& lines) {
        for (auto const& [level, text] : lines) {
            if (level == Logging::ERROR && text.starts_with("Error with executable \"missing\" of app \"Tool\": ")) {
                return true;
            }
        }
        return false;
    }));
    app->StartAppFunction(call, [&](bool done) {
        // Stored before the counter goes up, so the loop that sees the count also sees the result.
        finished = done;
        ++results;
    });
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (results == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(results, 1);
    EXPECT_FALSE(finished);
    app->Stop();
    // Stopping must not end the same call a second time.
    EXPECT_EQ(results, 1);
}

// A child that dies is started again; one that writes without line feeds is
// logged in bounded pieces.
TEST_F(AppProcessesTest, DyingChildIsRestartedAndEndlessLinesAreCut)
{
    // Writes 70,000 characters without a line feed and exits, so one script covers both the
    // restart and the cutting.
    Script("flaky", "#!/bin/sh\necho started\nhead -c 70000 /dev/zero | tr '\\0' x\nexit 3\n");
    auto const app = Make({"flaky"});
    app->Start();
    // A second "started" can only come from a second run of the script.
    ASSERT_TRUE(WaitForLog([&](std::vector<LogLine> const& lines) {
        return std::count(lines.begin(), lines.end(), LogLine{Logging::APP_INFO, Out("flaky", "started")}) >= 2;
    }));
    app->Stop();
    bool cut = false;
    for (auto const& [level, text] : m_Lines) {
        if (text.starts_with("[app: \"Tool\" exec: \"flaky\"] (partial line): xxx")) {
            cut = true;
            // The text includes the prefix, 44 characters here, so the limit lies above
            // MAX_PARTIAL_LINE itself.
            EXPECT_LE(text.size(), Apps::App::MAX_PARTIAL_LINE + 2048 + 64);
        }
    }
    // Without this the loop would also pass when no partial line had been logged at all.
    EXPECT_TRUE(cut);
    EXPECT_GE(std::count(m_Lines.begin(), m_Lines.end(),
                         LogLine{Logging::INFO, "Started executable \"flaky\" of app \"Tool\"."}),
              2);
}

// Without executables the monitor only waits for the stop.
TEST_F(AppProcessesTest, AppWithoutExecutablesStartsAndStops)
{
    auto const app = Make({});
    app->Start();
    // A second start while running and a second stop below must both be harmless, and the app must
    // start again after a stop.
    app->Start();
    EXPECT_TRUE(app->IsRunning());
    app->Stop();
    EXPECT_FALSE(app->IsRunning());
    app->Stop();
    app->Start();
    // The app goes out of scope while running, so its destructor is exercised on a started app
    // too.
    EXPECT_TRUE(app->IsRunning());
}

} // namespace

} // namespace
