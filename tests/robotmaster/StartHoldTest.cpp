#include <gtest/gtest.h>

#include <cstdint>

#include "robotmaster/StartHold.h"

using Corvane::StartHold;

namespace {

// Asks the hold cycles times; how many of them held.
int CyclesHeld(StartHold& hold, int cycles)
{
    int held = 0;
    for (int i = 0; i < cycles; ++i) {
        held += hold.HoldsThisCycle() ? 1 : 0;
    }
    return held;
}

TEST(StartHoldTest, AClientThatNeverAnswersHoldsTheProgramForTheHoldCyclesOnly)
{
    StartHold hold;
    EXPECT_FALSE(hold.HoldsThisCycle());
    hold.Hold();
    EXPECT_EQ(CyclesHeld(hold, StartHold::HOLD_CYCLES + 5), StartHold::HOLD_CYCLES);
    EXPECT_FALSE(hold.Pending());
    // A new start counts afresh.
    hold.Hold();
    EXPECT_TRUE(hold.Pending());
    EXPECT_EQ(CyclesHeld(hold, StartHold::HOLD_CYCLES + 1), StartHold::HOLD_CYCLES);
}

TEST(StartHoldTest, TheAnswerLetsGoOfItsOwnStartOnly)
{
    StartHold hold;
    std::uint64_t const first = hold.Hold();
    EXPECT_EQ(CyclesHeld(hold, 3), 3);
    hold.Release(first);
    EXPECT_FALSE(hold.Pending());
    EXPECT_FALSE(hold.HoldsThisCycle());

    // A client answered late (its start was let go, another one made since)
    // or one that made no start leaves the new start held.
    std::uint64_t const second = hold.Hold();
    EXPECT_NE(second, first);
    EXPECT_NE(second, 0U);
    hold.Release(first);
    hold.Release(0);
    EXPECT_TRUE(hold.Pending());
    EXPECT_TRUE(hold.HoldsThisCycle());
    hold.Release(second);
    EXPECT_FALSE(hold.HoldsThisCycle());
}

} // namespace
