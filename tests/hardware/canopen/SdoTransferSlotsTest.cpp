// The SDO channel of each node: one outstanding request per node, ended by
// its own answer, an abort or the time-out, whether a command sequence
// waits for it, the cycle reads it later or it came from the node's queue.
#include <gtest/gtest.h>

#include <chrono>
#include <utility>
#include <vector>

#include "hardware/canopen/SdoTransferSlots.h"
#include "hardware/canopen/support/CanOpenBus.h"

using namespace Corvane;
using namespace Corvane::Hardware;
using namespace std::chrono_literals;
using Outcome = SdoTransferSlots::Outcome;

namespace {

TEST(SdoTransferSlotsTest, OneRequestPerNodeEndedByItsOwnAnswer)
{
    SdoTransferSlots slots;
    SdoTransferSlots::TimePoint const t0{};
    ASSERT_TRUE(slots.Begin(3, 0x1A00, 1, t0));
    EXPECT_FALSE(slots.Begin(3, 0x1A00, 2, t0)) << "one outstanding request per node";
    EXPECT_TRUE(slots.Begin(4, 0x1A00, 1, t0)) << "other nodes have their own";

    // Answers to another object or with a command byte that ends nothing.
    EXPECT_FALSE(slots.OnAnswer(3, Corvane::Test::Answer(3, {0x60, 0x00, 0x1A, 0x02, 0, 0, 0, 0})));
    EXPECT_FALSE(slots.OnAnswer(3, Corvane::Test::Answer(3, {0x20, 0x00, 0x1A, 0x01, 0, 0, 0, 0})));
    EXPECT_EQ(slots.Poll(3, t0 + 99ms).outcome, Outcome::Pending);

    EXPECT_TRUE(slots.OnAnswer(3, Corvane::Test::Answer(3, {0x60, 0x00, 0x1A, 0x01, 0, 0, 0, 0})));
    EXPECT_EQ(slots.Poll(3, t0 + 99ms).outcome, Outcome::Confirmed);
    EXPECT_FALSE(slots.Busy(3)) << "a finished request frees the slot";

    ASSERT_TRUE(slots.Begin(3, 0x6041, 0, t0));
    EXPECT_TRUE(slots.OnAnswer(3, Corvane::Test::UploadAnswer(3, 0x6041, 0, 0x0237)));
    auto const upload = slots.Poll(3, t0);
    EXPECT_EQ(upload.outcome, Outcome::Confirmed);
    EXPECT_EQ(upload.value, 0x0237u);
}

TEST(SdoTransferSlotsTest, AbortsAndTimeOuts)
{
    SdoTransferSlots slots;
    SdoTransferSlots::TimePoint const t0{};
    ASSERT_TRUE(slots.Begin(5, 0x1600, 1, t0));
    EXPECT_TRUE(slots.OnAnswer(5, Corvane::Test::Answer(5, {0x80, 0x00, 0x16, 0x01, 0x41, 0x00, 0x04, 0x06})));
    auto const aborted = slots.Poll(5, t0);
    EXPECT_EQ(aborted.outcome, Outcome::Aborted);
    EXPECT_EQ(aborted.abortCode, 0x06040041u);

    ASSERT_TRUE(slots.Begin(5, 0x1600, 1, t0));
    EXPECT_EQ(slots.Poll(5, t0 + SdoTransferSlots::TIMEOUT - 1ms).outcome, Outcome::Pending);
    EXPECT_EQ(slots.Poll(5, t0 + SdoTransferSlots::TIMEOUT).outcome, Outcome::TimedOut);
    EXPECT_FALSE(slots.Busy(5));
    EXPECT_FALSE(slots.OnAnswer(5, Corvane::Test::Answer(5, {0x60, 0x00, 0x16, 0x01, 0, 0, 0, 0})))
        << "a late answer ends nothing";
    EXPECT_FALSE(slots.Begin(0, 0x1600, 1, t0));
    EXPECT_FALSE(slots.Begin(128, 0x1600, 1, t0));
}

// The cycle's transfers nobody waits for: the answer or the time-out frees
// the slot by itself, and the end is reported once.
TEST(SdoTransferSlotsTest, UnattendedTransfersFreeTheirSlotThemselves)
{
    SdoTransferSlots slots;
    SdoTransferSlots::TimePoint const t0{};
    EXPECT_EQ(slots.TakeUnattended(2, t0).outcome, Outcome::NotSent) << "nothing to report";
    ASSERT_TRUE(slots.BeginUnattended(2, 0x6040, 0, t0));
    EXPECT_FALSE(slots.Begin(2, 0x6060, 0, t0)) << "still one request per node";
    EXPECT_EQ(slots.TakeUnattended(2, t0).outcome, Outcome::Pending);
    EXPECT_TRUE(slots.OnAnswer(2, Corvane::Test::Answer(2, {0x80, 0x40, 0x60, 0x00, 0x22, 0x00, 0x00, 0x08})));
    EXPECT_FALSE(slots.Busy(2)) << "free as soon as answered";
    ASSERT_TRUE(slots.Begin(2, 0x6060, 0, t0)) << "a sequence gets the slot without the cycle";
    auto const refused = slots.TakeUnattended(2, t0);
    EXPECT_EQ(refused.outcome, Outcome::Aborted) << "the refusal is still reported";
    EXPECT_EQ(refused.abortCode, 0x08000022u);
    EXPECT_EQ(slots.TakeUnattended(2, t0).outcome, Outcome::NotSent) << "once";
    EXPECT_EQ(slots.Poll(2, t0).outcome, Outcome::Pending) << "the sequence's own transfer goes on";
    slots.End(2);

    ASSERT_TRUE(slots.BeginUnattended(2, 0x6040, 0, t0));
    EXPECT_FALSE(slots.Begin(2, 0x6060, 0, t0 + SdoTransferSlots::TIMEOUT - 1ms));
    EXPECT_TRUE(slots.Begin(2, 0x6060, 0, t0 + SdoTransferSlots::TIMEOUT)) << "an unanswered one times out";
    EXPECT_EQ(slots.TakeUnattended(2, t0 + SdoTransferSlots::TIMEOUT).outcome, Outcome::TimedOut);
    EXPECT_FALSE(slots.OnAnswer(2, Corvane::Test::Answer(2, {0x60, 0x40, 0x60, 0x00, 0, 0, 0, 0})))
        << "its late answer ends nothing";
}

// Queued requests go out once the node's channel is free, one at a time and
// in their order; nobody waits for them, so their refusals are left to the
// answer's parser. A segmented upload holds the channel until its last
// segment, an unanswered request until its time-out.
TEST(SdoTransferSlotsTest, QueuedRequestsGoOutOneAtATime)
{
    using Frame = SdoTransferSlots::Frame;
    using Corvane::Test::Answer;
    SdoTransferSlots slots;
    std::vector<std::pair<int, int>> sent; // node, index
    slots.SetSender([&sent](int node, Frame const& frame) { sent.emplace_back(node, frame[1] | frame[2] << 8); });
    auto upload = [](int index) {
        return Frame{0x40, static_cast<std::uint8_t>(index & 0xFF), static_cast<std::uint8_t>(index >> 8), 0, 0, 0, 0, 0};
    };
    using Sent = std::vector<std::pair<int, int>>;
    SdoTransferSlots::TimePoint const t0{};

    ASSERT_TRUE(slots.Push(3, upload(0x6041), t0));
    ASSERT_TRUE(slots.Push(3, upload(0x6064), t0));
    ASSERT_TRUE(slots.Push(4, upload(0x6041), t0));
    EXPECT_EQ(sent, (Sent{{3, 0x6041}, {4, 0x6041}})) << "one per node at once";
    EXPECT_EQ(slots.Queued(3), 1u);
    EXPECT_FALSE(slots.Begin(3, 0x6060, 0, t0)) << "a sequence waits for the channel too";
    EXPECT_FALSE(slots.OnAnswer(3, Answer(3, {0x80, 0x41, 0x60, 0x00, 0x22, 0x00, 0x00, 0x08})))
        << "nobody waits for a queued request: its refusal is the parser's to log";
    EXPECT_EQ(sent.back(), std::make_pair(3, 0x6064)) << "the next once the channel is free";

    ASSERT_TRUE(slots.Push(3, upload(0x1008), t0));
    ASSERT_TRUE(slots.Push(3, upload(0x6041), t0));
    slots.OnAnswer(3, Corvane::Test::UploadAnswer(3, 0x6064, 0, 5));
    EXPECT_EQ(sent.back(), std::make_pair(3, 0x1008));
    slots.OnAnswer(3, Answer(3, {0x41, 0x08, 0x10, 0x00, 9, 0, 0, 0})); // segmented initiation
    slots.OnAnswer(3, Answer(3, {0x00, 'D', 'R', 'V', '-', '4', '2', '/'}));
    EXPECT_EQ(sent.back(), std::make_pair(3, 0x1008)) << "the upload holds the channel between its segments";
    auto const last = Answer(3, {0x17, 'X', '1', 0, 0, 0, 0, 0});
    slots.OnAnswer(3, last);
    EXPECT_EQ(sent.back(), std::make_pair(3, 0x6041)) << "free after the last segment";

    auto const sentAt = last.m_Timestamp; // the 0x6041 request went out with that answer
    ASSERT_TRUE(slots.Push(3, upload(0x6064), sentAt));
    slots.ServeAll(sentAt + SdoTransferSlots::TIMEOUT - 1ms);
    EXPECT_EQ(sent.back(), std::make_pair(3, 0x6041)) << "unanswered, still outstanding";
    slots.ServeAll(sentAt + SdoTransferSlots::TIMEOUT);
    EXPECT_EQ(sent.back(), std::make_pair(3, 0x6064)) << "free after the time-out";

    std::size_t const before = sent.size();
    for (std::uint32_t k = 0; k < SdoTransferSlots::QUEUE_SIZE; ++k) {
        EXPECT_TRUE(slots.Push(3, upload(0x6041), t0)) << k;
    }
    EXPECT_FALSE(slots.Push(3, upload(0x6041), t0)) << "a full queue takes nothing";
    EXPECT_FALSE(slots.Push(0, upload(0x6041), t0));
    EXPECT_EQ(sent.size(), before) << "nothing sent beside the outstanding request";
}

} // namespace
