// The interpreter's step tells the operator what happens to the program
// without allocating: every allocation of the test's thread is counted.

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "motion/IpoTestHarness.h"
#include "support/AllocationCounter.h"

using namespace Corvane;
using namespace Corvane::Test;

namespace {

// The latest operator message, kept without an allocation.
struct KeptMessage {
    std::array<char, 64> text{};
    std::size_t length = 0;
    int count = 0;

    std::string_view Text() const { return {text.data(), length}; }
};
KeptMessage g_Kept;

void Keep(std::string_view text)
{
    g_Kept.length = text.copy(g_Kept.text.data(), g_Kept.text.size());
    ++g_Kept.count;
}

// The texts the step sends ("Program done, restarting", "Stopping Program")
// are longer than a string keeps in place: they reach the operator messages
// as views of the step's own text, which a sink that queues them copies.
TEST(IpoAllocationTest, TheStepTellsTheOperatorWithoutAllocating)
{
    struct Case {
        char const* name;
        IPO::ReplayMode mode;
        // Runs on the stepping thread while allocations are counted.
        std::function<void(TestIpo&, CycleHarness&)> act;
        char const* message;
    };
    Case const cases[] = {
        {"program restarts", IPO::REPEAT,
         [](TestIpo&, CycleHarness& cycle) {
             // Each pass ends at once; a restart waits MIN_REPEAT_PERIOD.
             int const restarts = 2;
             for (int step = 0; step < 1000 && g_Kept.count < restarts; ++step) {
                 cycle.Step();
             }
         },
         "Program done, restarting"},
        {"program stopped on the step's thread", IPO::SINGLE,
         [](TestIpo& ipo, CycleHarness&) { ipo.Stop(IPO::USER, ""); }, "Stopping Program"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFiles files;
        TestIpo ipo;
        Motion::IpoServices services = ipo.Services();
        services.messages.toClients = &Keep;
        services.messages.toDisplayAndClients = &Keep;
        ipo.SetServices(services);
        ipo.SetReplayMode(c.mode);
        // One command: it ends each pass of a repeated program, and holds a
        // single run where it is.
        int const result = c.mode == IPO::REPEAT ? -100 : Command::RESULT_BUSY;
        ipo.SetPrograms({Chain("main.xml", {std::make_shared<ScriptedCommand>(Command::LOGIC, result)})});
        ASSERT_EQ(ipo.Start(), Motion::IpoResult::Ok);
        CycleHarness cycle(ipo, 4);
        cycle.Step();
        g_Kept = {};

        long const before = Allocations();
        c.act(ipo, cycle);
        long const allocations = Allocations() - before;

        EXPECT_EQ(allocations, 0);
        EXPECT_GE(g_Kept.count, 1);
        EXPECT_EQ(g_Kept.Text(), c.message);
    }
}

} // namespace
