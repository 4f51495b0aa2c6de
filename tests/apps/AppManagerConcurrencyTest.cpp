#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "apps/AppManager.h"
#include "foundation/Compression.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

using namespace Corvane;

namespace {

// Results reported by the worker threads, waited for with a deadline.
class Reports {
public:
    void Add(std::string text)
    {
        std::lock_guard lock(m_Mutex);
        m_Texts.push_back(std::move(text));
        m_Changed.notify_all();
    }
    std::vector<std::string> WaitFor(std::size_t count)
    {
        std::unique_lock lock(m_Mutex);
        m_Changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_Texts.size() >= count; });
        return m_Texts;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<std::string> m_Texts;
};

// One install or backup at a time: while one job reports (its callbacks run
// with the job still holding the manager), a second is refused with the busy
// text; afterwards jobs run again.
// An "unzip" first on this process's PATH: while the variable
// CORVANE_HELD_UNZIP names a folder it marks that it started there and waits
// (bounded) until the test opens the gate, then fails; otherwise it is the
// real one. Programs are looked up once per process, so it stays in place
// for the process's other tests.
class HeldUnzip {
public:
    HeldUnzip()
    {
        static bool const installed = [] {
            std::filesystem::path const bin = std::filesystem::path(CORVANE_BINARY_DIR) / "tests" / "held-unzip";
            std::filesystem::create_directories(bin);
            std::filesystem::path const fresh = bin / ("unzip." + std::to_string(::getpid()));
            {
                std::ofstream(fresh)
                    << "#!/bin/sh\n"
                       "if [ -n \"$CORVANE_HELD_UNZIP\" ]; then\n"
                       "  touch \"$CORVANE_HELD_UNZIP/started\"\n"
                       "  for i in $(seq 2000); do [ -e \"$CORVANE_HELD_UNZIP/gate\" ] && exit 1; sleep 0.01; done\n"
                       "  exit 1\n"
                       "fi\n"
                       "exec /usr/bin/unzip \"$@\"\n";
            }
            std::filesystem::permissions(fresh, std::filesystem::perms::owner_all);
            std::filesystem::rename(fresh, bin / "unzip"); // whole, also for test processes side by side
            char const* const path = std::getenv("PATH");
            ::setenv("PATH", (bin.string() + ":" + (path != nullptr ? path : "")).c_str(), 1);
            return true;
        }();
        (void)installed;
        ::setenv("CORVANE_HELD_UNZIP", m_Dir.path().c_str(), 1);
    }
    ~HeldUnzip() { Release(); }
    HeldUnzip(HeldUnzip const&) = delete;
    HeldUnzip& operator=(HeldUnzip const&) = delete;
    bool Started() const { return std::filesystem::exists(m_Dir / "started"); }
    void Open() const { std::ofstream(m_Dir / "gate") << "open"; }
    // Once the held install has ended: unzip is the real one again.
    void Release() { ::unsetenv("CORVANE_HELD_UNZIP"); }

private:
    Corvane::Test::TempDir m_Dir;
};

TEST(AppManagerConcurrencyTest, SecondJobWhileOneRunsIsRefused)
{
    Corvane::Test::TempDir data;
    std::filesystem::create_directories(data / "Apps");
    std::ofstream(data / "pkg.zip") << "not opened by the held unzip";
    Reports reports;
    {
        HeldUnzip unzip;
        Apps::AppManager apps(data / "Apps");
        apps.InstallAppAsync(
            "pkg.zip", [&] { reports.Add("installed"); },
            [&](std::filesystem::path const& package, std::string const&) {
                reports.Add("install failed " + package.string());
            },
            false);
        // The install holds the work until the gate opens: a backup meanwhile
        // is refused at once.
        ASSERT_TRUE(Corvane::Test::WaitUntil([&] { return unzip.Started(); }));
        apps.BackupAppAsync(
            "Welder", [&](std::string const& name, std::string const&) { reports.Add("backup " + name); },
            [&](std::string const& name, std::string const& message) {
                reports.Add("backup failed " + name + ": " + message);
            });
        EXPECT_THAT(reports.WaitFor(1),
                    testing::ElementsAre("backup failed Welder: another app is still being processed"));
        unzip.Open();
        ASSERT_EQ(reports.WaitFor(2).size(), 2U);
        unzip.Release();

        // Once the install has let go and reported, the next job runs.
        apps.BackupAppAsync(
            "Welder", [&](std::string const&, std::string const&) { reports.Add("backup"); },
            [&](std::string const& name, std::string const& message) {
                reports.Add("backup failed " + name + ": " + message);
            });
        EXPECT_THAT(reports.WaitFor(3),
                    testing::ElementsAre(
                        "backup failed Welder: another app is still being processed", "install failed pkg.zip",
                        "backup failed Welder: Could not create backup of app \"Welder\": does not exist or is not "
                        "loaded"));
    }
}

// A package installed on the worker thread: success is reported there and
// the app is in the registry, disabled, when it is.
TEST(AppManagerConcurrencyTest, InstallReportsSuccessFromItsThread)
{
    Corvane::Test::TempDir directory;
    std::filesystem::create_directories(directory / "stage" / "tool");
    std::ofstream(directory / "stage" / "tool" / "cvapp.xml") << R"(<App name="Tool"/>)";
    std::filesystem::create_directories(directory / "Data");
    Compression::Zip(directory / "stage", directory / "stage", directory / "Data" / "tool.zip");
    Apps::AppManager apps(directory / "Data" / "Apps");
    Reports reports;
    apps.InstallAppAsync(
        "tool.zip",
        [&] {
            auto const app = apps.GetApp("Tool");
            reports.Add(app && !app->IsEnabled() ? "installed" : "missing");
        },
        [&](std::filesystem::path const&, std::string const& message) { reports.Add("failed: " + message); }, false);
    EXPECT_EQ(reports.WaitFor(1), std::vector<std::string>{"installed"});
}

} // namespace
