#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "apps/AppManager.h"
#include "foundation/Compression.h"
#include "support/TempDir.h"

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
TEST(AppManagerConcurrencyTest, SecondJobWhileOneRunsIsRefused)
{
    Apps::AppManager apps;
    Reports reports;
    std::mutex gate;
    std::unique_lock held(gate);

    apps.BackupAppAsync(
        "Welder", [&](std::string const& name, std::string const&) { reports.Add("backup " + name); },
        [&](std::string const& name, std::string const& message) {
            reports.Add("backup failed " + name + ": " + message);
            std::lock_guard wait(gate); // holds the job until the test opens the gate
        });
    ASSERT_EQ(reports.WaitFor(1).size(), 1U);

    apps.InstallAppAsync(
        "pkg.zip", [&] { reports.Add("installed"); },
        [&](std::filesystem::path const& package, std::string const& message) {
            reports.Add("install failed " + package.string() + ": " + message);
        },
        false);
    ASSERT_EQ(reports.WaitFor(2).size(), 2U);
    held.unlock();

    // Once the first job has let go, jobs run again.
    std::string third;
    for (std::size_t count = 3; count < 100; ++count) {
        apps.BackupAppAsync(
            "Welder", [&](std::string const&, std::string const&) { reports.Add("backup"); },
            [&](std::string const& name, std::string const& message) {
                reports.Add("backup failed " + name + ": " + message);
            });
        auto const texts = reports.WaitFor(count);
        ASSERT_EQ(texts.size(), count);
        third = texts.back();
        if (third.find(Apps::AppManager::BUSY_MESSAGE) == std::string::npos) {
            break;
        }
    }
    EXPECT_EQ(third,
              "backup failed Welder: Could not create backup of app \"Welder\": does not exist or is not loaded");
    auto const all = reports.WaitFor(2);
    ASSERT_GE(all.size(), 2U);
    EXPECT_EQ(all[0], third);
    EXPECT_EQ(all[1], "install failed pkg.zip: another app is still being processed");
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
