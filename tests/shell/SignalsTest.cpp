/*
 * Checks that SIGINT and SIGTERM lead to an orderly shutdown that runs outside the signal handler
 * and that main waits for. The first test starts this program again as a child that plays main;
 * the two talk through files in a shared directory, "ready" from the child before the signal and
 * "saved" as proof of the finished save. The other tests stay in this process, with an exit hook
 * that only takes notes.
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "shell/Shutdown.h"
#include "shell/Signals.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

// POSIX leaves this declaration to the program. The child's environment is copied from it.
extern char** environ;

using namespace Corvane;
using namespace Corvane::Shell;
using namespace std::chrono_literals;

namespace {

// Asks done() before looking at the clock, so a condition that already holds succeeds even with a
// limit of zero. Gives false once the limit has passed.
template <typename Predicate> bool WaitFor(Predicate done, std::chrono::milliseconds limit = 5000ms)
{
    auto const end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class SignalsTest : public ::testing::Test {
protected:
    // Signal handlers, hooks and flagStop belong to the whole process. The hooks refer to local
    // variables of the finished test, and a flagStop left true would spoil the next test's check.
    void TearDown() override
    {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        Shutdown::SetProcess({});
        flagStop.store(false);
    }
};

// Runs this test program again with one test that plays main: signal
// handlers installed, then waiting for the stop flag. Returns the exit
// status after the signal.
int RunChildAndSignal(std::filesystem::path const& dir, int signal)
{
    std::string const self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string const filter = "--gtest_filter=SignalsChild.DISABLED_PlaysMain";
    std::string const env = "CORVANE_SIGNAL_DIR=" + dir.string();
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
        envp.push_back(*e);
    }
    // envp holds bare pointers, so env has to live until the spawn is done. The same goes for self
    // and filter in argv.
    envp.push_back(const_cast<char*>(env.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()),
                    const_cast<char*>("--gtest_also_run_disabled_tests"), nullptr};
    pid_t pid = 0;
    // The results -100 and -200 lie outside the range 0 to 255 of real exit statuses, so a failed
    // start or a child killed by a signal cannot pass for an exit.
    if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
        return -100;
    }
    if (!WaitFor([&] { return std::filesystem::exists(dir / "ready"); }, 20000ms)) {
        ::kill(pid, SIGKILL);
    } else {
        ::kill(pid, signal);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -200;
}

} // namespace

namespace {

// The child's part of the signal tests (runs only when started by them).
TEST(SignalsChild, DISABLED_PlaysMain)
{
    char const* dirText = std::getenv("CORVANE_SIGNAL_DIR");
    ASSERT_NE(dirText, nullptr);
    std::filesystem::path const dir = dirText;
    // No exit hook is set, so the shutdown ends this process for real. The parent expects status 0
    // from it; the 7 below would show that main got past the wait.
    Shutdown::Process process;
    process.writeVariables = [dir] {
        // A slow save: main must not end the process meanwhile.
        std::this_thread::sleep_for(300ms);
        std::ofstream(dir / "saved") << "counters";
    };
    Shutdown::SetProcess(process);
    InstallSignalHandlers();
    // Written only after the handlers are in place: a signal arriving earlier would kill the child
    // by default action.
    std::ofstream(dir / "ready") << "ready";
    while (!flagStop.load(std::memory_order_acquire)) {
        std::this_thread::sleep_for(5ms);
    }
    WaitForOrderlyShutdown();
    std::_Exit(7); // main returned
}

// SIGINT and SIGTERM are the same orderly shutdown.
TEST_F(SignalsTest, BothSignalsShutDownInOrderAndMainWaitsForIt)
{
    for (int const signal : {SIGINT, SIGTERM}) {
        // A new directory for each signal, so the "ready" file of the first child cannot be taken
        // for the second one's.
        Corvane::Test::TempDir dir;
        EXPECT_EQ(RunChildAndSignal(dir.path(), signal), 0) << "the orderly shutdown ended the process, not main";
        EXPECT_TRUE(std::filesystem::exists(dir / "saved")) << signal;
    }
}

TEST_F(SignalsTest, HandlersHandTheWorkToTheSignalThread)
{
    std::atomic<bool> exited{false};
    // Not atomic, but written before exited is stored and read after exited was seen true, which
    // orders the two threads. A nonzero exit code stores false and lets the wait time out.
    std::thread::id exitThread;
    Shutdown::Process process;
    process.exit = [&](int code) {
        exitThread = std::this_thread::get_id();
        exited.store(code == 0);
    };
    Shutdown::SetProcess(process);
    InstallSignalHandlers();

    Corvane::Test::LogCapture info(Logging::INFO);
    std::raise(SIGTERM);
    ASSERT_TRUE(WaitFor([&] { return exited.load(); }));
    EXPECT_NE(exitThread, std::this_thread::get_id()) << "not inside the handler";
    EXPECT_TRUE(flagStop.load());

    // Both flags are cleared before the second signal, otherwise its checks would pass on what
    // SIGTERM left behind.
    flagStop.store(false);
    exited.store(false);
    std::raise(SIGINT);
    ASSERT_TRUE(WaitFor([&] { return exited.load(); }));
    EXPECT_NE(exitThread, std::this_thread::get_id()) << "not inside the handler";
    EXPECT_TRUE(flagStop.load());
    EXPECT_EQ(info.Lines(),
              (std::vector<std::string>{"SIGTERM received.", "Software shutdown...", "Shutdown complete",
                                        "SIGINT received.", "Software shutdown...", "Shutdown complete"}));
}

TEST_F(SignalsTest, ShutdownApplicationStopsTheLoopAndShutsDown)
{
    Corvane::Test::LogCapture info(Logging::INFO);
    // A plain int is enough here, as ShutdownApplication is expected to have called the hook by
    // the time it returns.
    int exits = 0;
    Shutdown::Process process;
    process.exit = [&](int) { ++exits; };
    Shutdown::SetProcess(process);
    ShutdownApplication();
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(flagStop.load());
    EXPECT_EQ(info.Lines(),
              (std::vector<std::string>{"Shutdown requested...", "Software shutdown...", "Shutdown complete"}));
}

} // namespace
