#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "apps/AppDeclarations.h"
#include "apps/AppManager.h"
#include "apps/CommandApp.h"
#include "programs/CommandTestSupport.h"
#include "programs/ProgramMemory.h"

using namespace Corvane;

namespace {

// The app reports on its own thread while the control thread steps the
// command, abandons calls and starts new ones; the command keeps finishing
// calls and the shared run state stays free of data races.
TEST(CommandAppConcurrencyTest, ReportsFromTheAppThreadMeetTheControlCycle)
{
    std::shared_ptr<Apps::App> app = Corvane::Test::MakeApp("Worker", {Corvane::Test::Declare("Work")});
    app->Start();
    Apps::AppManager apps;
    apps.InstallApp(app);

    std::atomic<bool> stop{false};
    std::thread reporter([&] {
        while (!stop.load()) {
            for (long id = 0; id < 8; ++id) {
                if (app->IsAppFunctionRunning(id)) {
                    app->FunctionIsDone(id);
                }
            }
            std::this_thread::yield();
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
    stop = true;
    reporter.join();
    EXPECT_EQ(completed, 200);
}

} // namespace
