/*
 * Feeds failures to RepeatedFailureLog and checks which of them get a full line, a line with a
 * count or none.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "hardware/RepeatedFailureLog.h"

using namespace Corvane::Hardware;

namespace {

TEST(RepeatedFailureLogTest, FullFirstThenCountsAtTenTwentyFiveAndEveryFifty)
{
    RepeatedFailureLog log;
    std::vector<int> countsLogged;
    int fullLines = 0;
    // Goes one past 150, so the last expected count is reached and one more call adds nothing.
    for (int i = 0; i < 151; ++i) {
        int count = 0;
        switch (log.Failure(EPIPE, count)) {
        case RepeatedFailureLog::Line::Full:
            ++fullLines;
            break;
        case RepeatedFailureLog::Line::WithCount:
            countsLogged.push_back(count);
            break;
        case RepeatedFailureLog::Line::None:
            break;
        }
    }
    EXPECT_EQ(fullLines, 1);
    EXPECT_EQ(countsLogged, (std::vector<int>{10, 25, 50, 100, 150}));

    int count = 0;
    // A different errno starts over with a full line, and so does the same errno after Success().
    EXPECT_EQ(log.Failure(EAGAIN, count), RepeatedFailureLog::Line::Full); // another errno
    EXPECT_EQ(log.Failure(EAGAIN, count), RepeatedFailureLog::Line::None);
    log.Success();
    EXPECT_EQ(log.Failure(EAGAIN, count), RepeatedFailureLog::Line::Full);
}

} // namespace
