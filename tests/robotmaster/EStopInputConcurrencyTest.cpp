#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "robotmaster/EStopInput.h"

// The emergency-stop input is updated and replaced by the control cycle while
// clients ask it (a motors-enable request decides on it at once): under the
// thread sanitizer a plain field here is a race.

namespace {

using Corvane::EStopInput;

TEST(EStopInputConcurrencyTest, ClientsAskWhileTheCycleUpdatesAndReplacesIt)
{
    constexpr int ESTOP = 5;
    EStopInput input(ESTOP, false);
    std::atomic<bool> done{false};
    std::atomic<long> asked{0};
    std::thread client([&] {
        while (!done.load()) {
            (void)input.IsDetected();
            (void)input.IsInputHigh();
            (void)input.IsMonitored();
            asked.fetch_add(1);
        }
    });
    bool inputs[64] = {};
    for (int cycle = 0; cycle < 3000 || asked.load() < 100; ++cycle) {
        inputs[ESTOP] = cycle % 3 != 0;
        input.Update(inputs);
        if (cycle % 500 == 499) {
            // A new robot file read on the cycle.
            input = EStopInput(ESTOP, false);
        }
    }
    inputs[ESTOP] = true;
    input.Update(inputs);
    done = true;
    client.join();
    EXPECT_TRUE(input.IsInputHigh());
    EXPECT_FALSE(input.IsDetected());
}

} // namespace
