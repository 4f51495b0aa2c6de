/*
 * Plays both sides of a SendQueue: a test pushes messages as the producer, then takes them into
 * two deques of its own as the writer would. Those deques live on between calls, because what is
 * left in them is the writer's backlog and decides what the next Take moves. Written messages go
 * back through Recycle or LowPrioSent, which frees their strings for reuse and, for download
 * lines, lowers the backlog a producer waits on. Wake ends either kind of wait early.
 */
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
    // The size is asserted first, since indexing a shorter deque below would be undefined.
    ASSERT_EQ(normal.size(), 2U);
    EXPECT_EQ(normal[1], SendQueue::Message(5, "s2"));
    EXPECT_EQ(low.size(), 2U);

    // The writer still holds download lines: new ones wait in the queue,
    // new normal messages are taken once the writer's own are out.
    normal.clear();
    // Leaves "d2" in the writer's hands, so low is not empty when Take is called again.
    low.pop_front();
    queue.PushLowPrio(-1, "d3");
    queue.Push(-1, "s3");
    ASSERT_TRUE(queue.Take(normal, low, 1ms));
    ASSERT_EQ(normal.size(), 1U);
    ASSERT_EQ(low.size(), 1U);
    EXPECT_EQ(low.front().second, "d2");
    // Only "d3" is still queued. The two bytes are its text: the number sent with a message does
    // not count.
    EXPECT_EQ(queue.QueuedBytes(), 2U);
}

TEST(SendQueueTest, CapsBothQueuesInBytes)
{
    // The limits are inclusive: 5 + 5 bytes fill the normal queue to exactly 10, and one byte more
    // is refused. Being full is not yet an overflow; the refused push is what sets it.
    SendQueue queue(SendQueue::Limits{.normalBytes = 10, .lowPrioBytes = 6});
    EXPECT_EQ(queue.Push(-1, "12345"), SendQueue::PushResult::Queued);
    EXPECT_EQ(queue.Push(-1, "12345"), SendQueue::PushResult::Queued);
    EXPECT_FALSE(queue.Overflowed());
    EXPECT_EQ(queue.Push(-1, "1"), SendQueue::PushResult::Full);
    EXPECT_TRUE(queue.Overflowed());
    // A refused message leaves nothing behind, so the count stays at 10 and not 11.
    EXPECT_EQ(queue.QueuedBytes(), 10U);

    // A full low-priority queue refuses the line and asks again later.
    EXPECT_EQ(queue.PushLowPrio(-1, "1234"), SendQueue::PushResult::Queued);
    EXPECT_EQ(queue.PushLowPrio(-1, "1234"), SendQueue::PushResult::Full);
    std::deque<SendQueue::Message> normal;
    std::deque<SendQueue::Message> low;
    // Moves the four waiting bytes out to the writer. The cap covers only what waits in the queue,
    // so the next four fit although the writer still holds the first four.
    queue.Take(normal, low, 1ms);
    EXPECT_EQ(queue.PushLowPrio(-1, "1234"), SendQueue::PushResult::Queued);
}

TEST(SendQueueTest, CopiedMessagesReuseSentStringsUnderTheSameCap)
{
    SendQueue queue(SendQueue::Limits{.normalBytes = 2000, .lowPrioBytes = 6});
    std::deque<SendQueue::Message> normal;
    std::deque<SendQueue::Message> low;
    // Long enough to live on the heap. A short string may be stored inside the string object, and
    // its data pointer would then say nothing about reuse.
    std::string const line(600, 's');
    EXPECT_EQ(queue.PushCopy(-1, line), SendQueue::PushResult::Queued);
    ASSERT_TRUE(queue.Take(normal, low, 1ms));
    char const* sent = normal.front().second.data();
    queue.Recycle(normal);
    EXPECT_TRUE(normal.empty());

    // The next copy lands in the sent message's buffer, in order with the others.
    EXPECT_EQ(queue.Push(3, "reply"), SendQueue::PushResult::Queued);
    // 500 characters fit in the 600 already allocated, so the copy needs no new buffer and the
    // pointer compared below stays the same.
    EXPECT_EQ(queue.PushCopy(-1, std::string(500, 't')), SendQueue::PushResult::Queued);
    ASSERT_TRUE(queue.Take(normal, low, 1ms));
    ASSERT_EQ(normal.size(), 2U);
    EXPECT_EQ(normal[0], SendQueue::Message(3, "reply"));
    EXPECT_EQ(normal[1].second, std::string(500, 't'));
    EXPECT_EQ(normal[1].second.data(), sent);

    // Three copies make 1800 of the 2000 bytes allowed; a fourth would need 2400 and is refused,
    // recycled buffer or not.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(queue.PushCopy(-1, line), SendQueue::PushResult::Queued);
    }
    EXPECT_FALSE(queue.Overflowed());
    EXPECT_EQ(queue.PushCopy(-1, line), SendQueue::PushResult::Full);
    EXPECT_TRUE(queue.Overflowed());
    EXPECT_EQ(queue.QueuedBytes(), 1800U);
}

TEST(SendQueueTest, WakeEndsAWaitingTake)
{
    SendQueue queue;
    std::deque<SendQueue::Message> normal;
    std::deque<SendQueue::Message> low;
    // Wake comes before the wait, so the queue has to remember it. If it were lost, Take would run
    // its full 10 seconds and break the 5 second bound.
    queue.Wake();
    auto const start = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.Take(normal, low, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(SendQueueTest, DownloadBacklogCountsLinesUntilTheyAreSent)
{
    SendQueue queue;
    std::deque<SendQueue::Message> normal;
    std::deque<SendQueue::Message> low;
    ASSERT_EQ(queue.PushLowPrio(-1, std::string(100, 'a')), SendQueue::PushResult::Queued);
    ASSERT_EQ(queue.PushLowPrio(-1, std::string(50, 'b')), SendQueue::PushResult::Queued);
    ASSERT_TRUE(queue.Take(normal, low, 0ms));
    // Taken by the writer is not yet sent.
    EXPECT_EQ(queue.QueuedBytes(), 0U);
    EXPECT_EQ(queue.LowPrioBacklog(), 150U);
    // The backlog is still 150 bytes against the 100 asked for, so this wait times out. Reporting
    // the first line as sent takes off its 100 bytes and leaves 50.
    EXPECT_FALSE(queue.WaitForLowPrioRoom(100, 1ms));
    queue.LowPrioSent(low, 1);
    EXPECT_EQ(low, (std::deque<SendQueue::Message>{{-1, std::string(50, 'b')}}));
    EXPECT_TRUE(queue.WaitForLowPrioRoom(100, 0ms));
    // A producer waiting for room is ended by Wake (closing).
    std::thread waker([&queue] { queue.Wake(); });
    auto const start = std::chrono::steady_clock::now();
    // With 50 bytes unsent a limit of 0 cannot be met, which leaves Wake or the timeout to end the
    // wait. The thread may call Wake before or after the wait begins.
    EXPECT_FALSE(queue.WaitForLowPrioRoom(0, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // A thread that is still joinable when destroyed ends the program, so only non-fatal checks
    // stand between its start and this join.
    waker.join();
}

// Once the producer takes spares, the strings of sent download lines come
// back to it, two at most, with their room kept, until it drops them: then
// those kept and those sent afterwards are freed.
TEST(SendQueueTest, SentDownloadLinesLeaveTheirBuffersForTheNextOnes)
{
    // Well above the capacity of an empty string, so the capacity alone tells a kept buffer from a
    // fresh string.
    constexpr std::size_t LONG = 4096;
    SendQueue queue;
    std::deque<SendQueue::Message> normal;
    std::deque<SendQueue::Message> low;
    auto const sendThree = [&] {
        for (char const c : {'a', 'b', 'c'}) {
            ASSERT_EQ(queue.PushLowPrio(-1, std::string(LONG, c)), SendQueue::PushResult::Queued);
        }
        ASSERT_TRUE(queue.Take(normal, low, 0ms));
        queue.LowPrioSent(low, 3);
        EXPECT_TRUE(low.empty());
        EXPECT_EQ(queue.LowPrioBacklog(), 0U);
    };
    sendThree();
    // This call gets nothing, but it is also what makes the queue start keeping the strings of
    // lines sent from now on.
    EXPECT_LT(queue.TakeLowPrioSpare().capacity(), LONG) << "none kept before the producer asks";
    sendThree();
    for (int spare = 0; spare < 2; ++spare) {
        EXPECT_GE(queue.TakeLowPrioSpare().capacity(), LONG) << spare;
    }
    EXPECT_LT(queue.TakeLowPrioSpare().capacity(), LONG) << "two kept";
    // Fills the spares again so that the drop has something to free. The round after it shows that
    // later lines are not kept either.
    sendThree();
    queue.DropLowPrioSpares();
    sendThree();
    EXPECT_LT(queue.TakeLowPrioSpare().capacity(), LONG) << "none kept once dropped";
}

} // namespace
