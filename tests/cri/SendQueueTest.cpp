#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>

#include "cri/SendQueue.h"

namespace {

using namespace std::chrono_literals;
using Corvane::Cri::SendQueue;

TEST(SendQueueTest, TakesWholeQueuesAndKeepsTheWritersBacklog)
{
    SendQueue queue;
    std::deque<SendQueue::Message> normal;
    std::deque<SendQueue::Message> low;
    EXPECT_FALSE(queue.Take(normal, low, 1ms));

    queue.PushLowPrio(-1, "d1");
    queue.PushLowPrio(-1, "d2");
    queue.Push(-1, "s1");
    queue.Push(5, "s2");
    ASSERT_TRUE(queue.Take(normal, low, 1ms));
    ASSERT_EQ(normal.size(), 2U);
    EXPECT_EQ(normal[1], SendQueue::Message(5, "s2"));
    EXPECT_EQ(low.size(), 2U);

    // The writer still holds download lines: new ones wait in the queue,
    // new normal messages are taken once the writer's own are out.
    normal.clear();
    low.pop_front();
    queue.PushLowPrio(-1, "d3");
    queue.Push(-1, "s3");
    ASSERT_TRUE(queue.Take(normal, low, 1ms));
    ASSERT_EQ(normal.size(), 1U);
    ASSERT_EQ(low.size(), 1U);
    EXPECT_EQ(low.front().second, "d2");
    EXPECT_EQ(queue.QueuedBytes(), 2U);
}

TEST(SendQueueTest, CapsBothQueuesInBytes)
{
    SendQueue queue(SendQueue::Limits{.normalBytes = 10, .lowPrioBytes = 6});
    EXPECT_EQ(queue.Push(-1, "12345"), SendQueue::PushResult::Queued);
    EXPECT_EQ(queue.Push(-1, "12345"), SendQueue::PushResult::Queued);
    EXPECT_FALSE(queue.Overflowed());
    EXPECT_EQ(queue.Push(-1, "1"), SendQueue::PushResult::Full);
    EXPECT_TRUE(queue.Overflowed());
    EXPECT_EQ(queue.QueuedBytes(), 10U);

    // A full low-priority queue refuses the line and asks again later.
    EXPECT_EQ(queue.PushLowPrio(-1, "1234"), SendQueue::PushResult::Queued);
    EXPECT_EQ(queue.PushLowPrio(-1, "1234"), SendQueue::PushResult::Full);
    std::deque<SendQueue::Message> normal;
    std::deque<SendQueue::Message> low;
    queue.Take(normal, low, 1ms);
    EXPECT_EQ(queue.PushLowPrio(-1, "1234"), SendQueue::PushResult::Queued);
}

TEST(SendQueueTest, WakeEndsAWaitingTake)
{
    SendQueue queue;
    std::deque<SendQueue::Message> normal;
    std::deque<SendQueue::Message> low;
    queue.Wake();
    auto const start = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.Take(normal, low, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

} // namespace
