// The confirmed SDO transfers of the command sequences: one outstanding
// request per node, ended by its own answer, an abort or the time-out.
#include <gtest/gtest.h>

#include <chrono>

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

} // namespace
