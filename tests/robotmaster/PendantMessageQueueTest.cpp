#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "robotmaster/PendantMessageQueue.h"

using namespace Corvane;
using std::chrono::milliseconds;

namespace {

// Ten texts wait at most; each is in front for at least half a second and
// handed out once more when it leaves. A file name is handed out once.
TEST(PendantMessageQueueTest, HandsOutEachTextForHalfASecond)
{
    PendantMessageQueue queue;
    for (int i = 1; i <= 12; ++i) {
        queue.Push("msg " + std::to_string(i));
    }
    auto const t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    std::string out;
    ASSERT_TRUE(queue.Take(&out, t));
    EXPECT_EQ(out, "msg 3"); // the two oldest were pushed out
    ASSERT_TRUE(queue.Take(&out, t + milliseconds(500)));
    EXPECT_EQ(out, "msg 3");
    ASSERT_TRUE(queue.Take(&out, t + milliseconds(501)));
    EXPECT_EQ(out, "msg 3"); // handed out once more and removed
    ASSERT_TRUE(queue.Take(&out, t + milliseconds(502)));
    EXPECT_EQ(out, "msg 4");

    std::string name = "unchanged";
    EXPECT_FALSE(queue.TakeFilename(&name));
    EXPECT_EQ(name, "unchanged");
    queue.SetFilename("Pick.xml");
    EXPECT_TRUE(queue.TakeFilename(&name));
    EXPECT_EQ(name, "Pick.xml");
    EXPECT_FALSE(queue.TakeFilename(&name));
}

TEST(PendantMessageQueueTest, RunsOnTheHandedInClock)
{
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::seconds(10);
    PendantMessageQueue queue([&now] { return now; });
    std::string out;
    EXPECT_FALSE(queue.Take(&out));
    queue.Push("first");
    queue.Push("second");
    ASSERT_TRUE(queue.Take(&out));
    EXPECT_EQ(out, "first");
    now += milliseconds(500);
    ASSERT_TRUE(queue.Take(&out));
    EXPECT_EQ(out, "first");
    now += milliseconds(1);
    ASSERT_TRUE(queue.Take(&out));
    EXPECT_EQ(out, "first"); // the last time
    ASSERT_TRUE(queue.Take(&out));
    EXPECT_EQ(out, "second");
}

} // namespace
