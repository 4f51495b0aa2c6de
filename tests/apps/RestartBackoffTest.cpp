/*
 * Drives RestartBackoff with made-up times, so the tests never wait. A run is the time between two
 * Started() calls: short ones raise the exponent and with it the delay, long ones lower it a step
 * at a time. Due() and Deadline() are checked against the latest start.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "apps/RestartBackoff.h"

using namespace Corvane;
using Apps::RestartBackoff;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

using Time = RestartBackoff::Clock::time_point;

TEST(RestartBackoffTest, QuickFailuresGrowTheDelayUpToTheCap)
{
    RestartBackoff backoff;
    Time now = Time() + std::chrono::hours(1);
    EXPECT_TRUE(backoff.Due(now));
    backoff.Started(now); // the first start follows no run
    EXPECT_EQ(backoff.Exponent(), 0U);
    EXPECT_TRUE(backoff.Due(now)); // a child that dies at once is restarted at once

    struct Step {
        unsigned exponent;
        long long delayMs;
    };
    // The delay doubles from 1 s; the sixth step would be 32 s and is held at 30 s, the exponent
    // at 6.
    for (Step const step : {Step{1, 1000}, Step{2, 2000}, Step{3, 4000}, Step{4, 8000}, Step{5, 16000}, Step{6, 30000},
                            Step{6, 30000}, Step{6, 30000}}) {
        SCOPED_TRACE(step.exponent);
        now = backoff.Deadline() + milliseconds(1);
        ASSERT_TRUE(backoff.Due(now));
        backoff.Started(now); // the last run was shorter than healthy
        EXPECT_EQ(backoff.Exponent(), step.exponent);
        EXPECT_EQ(backoff.Delay(), milliseconds(step.delayMs));
        EXPECT_FALSE(backoff.Due(now + milliseconds(step.delayMs)));
        EXPECT_TRUE(backoff.Due(now + milliseconds(step.delayMs + 1)));
        EXPECT_EQ(backoff.Deadline(), now + milliseconds(step.delayMs));
    }
}

TEST(RestartBackoffTest, RunsThatLastedShrinkTheDelay)
{
    RestartBackoff backoff;
    Time now = Time() + std::chrono::hours(1);
    backoff.Started(now);
    for (int i = 0; i < 3; ++i) {
        now += seconds(1);
        backoff.Started(now);
    }
    ASSERT_EQ(backoff.Exponent(), 3U);
    // Healthy after 5 s x 2^n: 40 s at n = 3.
    now += milliseconds(39999);
    // One millisecond short of 40 s still counts as a quick failure.
    backoff.Started(now);
    EXPECT_EQ(backoff.Exponent(), 4U);
    // At exponent 4 healthy means 80 s, so 81 s takes one step back.
    now += seconds(81);
    backoff.Started(now);
    EXPECT_EQ(backoff.Exponent(), 3U);
    // Three runs reach 0; two more show it stops there.
    for (int i = 0; i < 5; ++i) {
        now += std::chrono::hours(1);
        backoff.Started(now);
    }
    EXPECT_EQ(backoff.Exponent(), 0U);
    EXPECT_TRUE(backoff.Due(now));
}

} // namespace
