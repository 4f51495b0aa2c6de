#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Timer.h"
#include "support/LogCapture.h"

using namespace Corvane;
using namespace std::chrono_literals;
using Corvane::Test::TakeLogTexts;

namespace {

// Polls until `done` holds; false after a generous limit.
template <typename Condition> bool WaitUntil(Condition done)
{
    auto const limit = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

} // namespace

// The owner drops its timer from inside the control cycle: the destructor runs
// on the timer thread itself, which can neither wait for itself nor go on
// using the destroyed timer afterwards.
TEST(TimerRelease, TimerReleasedFromItsOwnCallbackEndsItsThread)
{
    for (auto const precision : {Timer::Simulation, Timer::Normal, Timer::BusyWaitTimeSlot}) {
        SCOPED_TRACE(Timer::TimerPrecisionToString(precision));
        TakeLogTexts();
        // The callback's captures live as long as some copy of the callback does,
        // and the timer thread keeps one until it ends.
        auto token = std::make_shared<int>(0);
        std::weak_ptr<int> const callbackAlive = token;
        std::atomic<int> calls{0};
        std::atomic<bool> released{false};
        std::shared_ptr<Timer> timer;
        timer = Timer::Create([&timer, &calls, &released, token = std::move(token)] {
            if (++calls == 3) {
                timer.reset();
                released = true;
            }
        });
        timer->m_Period = 2'000'000;
        timer->m_Precision = precision;
        timer->Start();

        ASSERT_TRUE(WaitUntil([&] { return released.load(); }));
        ASSERT_TRUE(WaitUntil([&] { return callbackAlive.expired(); })) << "the timer thread did not end";
        std::this_thread::sleep_for(10ms);
        EXPECT_EQ(calls.load(), 3) << "callbacks after the timer was released";
        auto const lines = TakeLogTexts();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Stopping the timing loop..."), lines.end());
    }
}

// Stop from inside the callback returns without waiting for the thread; the
// loop ends when the callback returns, and the owner may start it again.
TEST(TimerRelease, StopFromItsOwnCallbackEndsTheLoop)
{
    std::atomic<int> calls{0};
    Timer* self = nullptr;
    auto timer = Timer::Create([&self, &calls] {
        if (++calls % 2 == 0) {
            self->Stop();
        }
    });
    self = timer.get();
    timer->m_Period = 2'000'000;
    timer->m_Precision = Timer::Simulation;
    timer->Start();
    ASSERT_TRUE(WaitUntil([&] { return calls.load() >= 2; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(calls.load(), 2);

    timer->Stop(); // waits for the ended thread
    timer->Start();
    ASSERT_TRUE(WaitUntil([&] { return calls.load() >= 4; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(calls.load(), 4);
}
