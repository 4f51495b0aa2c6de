#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "apps/AppDeclarations.h"
#include "apps/AppManager.h"
#include "apps/CommandApp.h"
#include "programs/ProgramMemory.h"
#include "programs/CommandTestSupport.h"

using namespace Corvane;

namespace {

// The app reports on its own thread while the control thread steps the
// command, abandons calls and starts new ones; the command keeps finishing
// calls and the shared run state stays free of data races.
TEST(CommandAppConcurrencyTest, ReportsFromTheAppThreadMeetTheControlCycle)
{
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::uint64_t> calls;
    bool stop = false;
    std::shared_ptr<Apps::App> app = std::make_shared<Apps::App>(
        "Worker", std::vector<corvaneapp::AppFunction>{Corvane::Test::Declare("Work")},
        [&](std::uint64_t id, std::shared_ptr<corvaneapp::AppFunction const> const&) {
            std::lock_guard lock(mutex);
            calls.push_back(id);
            arrived.notify_one();
        });
    app->Start();
    Apps::AppManager apps;
    apps.InstallApp(app);

    std::thread reporter([&] {
        std::unique_lock lock(mutex);
        while (true) {
            arrived.wait(lock, [&] { return stop || !calls.empty(); });
            if (calls.empty()) {
                return;
            }
            std::uint64_t const id = calls.front();
            calls.pop_front();
            lock.unlock();
            app->CompleteAppFunction(id, true);
            lock.lock();
        }
    });

    Programs::ProgramMemory memory;
    Programs::CommandApp command(apps);
    Corvane::Test::ReadInto(command, R"(<App Nr="1" App="Worker" Name="Work"/>)", true);
    command.m_Memory = &memory;
    command.m_Successor[0] = 1;
    DataTypes::RobotState state;
    int completed = 0;
    for (int cycle = 0; completed < 200; ++cycle) {
        if (cycle % 7 == 3) {
            command.Init(); // the program was stopped and started again
        }
        int const result = command.Interpolate(1, 100.0f, &state);
        ASSERT_TRUE(result == -1 || result == 1);
        if (result == 1) {
            ++completed;
        }
        std::this_thread::yield();
    }
    {
        std::lock_guard lock(mutex);
        stop = true;
        arrived.notify_one();
    }
    reporter.join();
    EXPECT_EQ(completed, 200);
}

} // namespace
