#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <cstdio>
#include <string>
#include <thread>

#include "foundation/SpscRing.h"

using Corvane::Foundation::SpscRing;

namespace {

// An item whose two halves must always agree: a torn copy shows.
struct Item {
    std::uint64_t number = 0;
    std::uint64_t check = 0;
    char text[40] = {};
};

Item Make(std::uint64_t n)
{
    Item item;
    item.number = n;
    item.check = ~n;
    std::snprintf(item.text, sizeof(item.text), "item %llu", static_cast<unsigned long long>(n));
    return item;
}

} // namespace

TEST(SpscRingConcurrencyTest, FullRingRefusesAndCountsWhileOrderAndWrapAroundHold)
{
    EXPECT_THROW(SpscRing<Item>(0), std::invalid_argument);
    EXPECT_THROW(SpscRing<Item>(6), std::invalid_argument);

    SpscRing<Item> ring(4);
    EXPECT_EQ(ring.Front(), nullptr);
    std::uint64_t next = 0;
    std::uint64_t expected = 0;
    // Several rounds past the end of the slots: the oldest comes first,
    // the fifth of a full ring is refused and counted.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(ring.Push(Make(next++)));
        }
        EXPECT_FALSE(ring.Push(Make(999)));
        EXPECT_EQ(ring.Claim(), nullptr);
        EXPECT_EQ(ring.Lost(), static_cast<std::uint64_t>(2 * (round + 1)));
        for (int i = 0; i < 3; ++i) {
            Item* front = ring.Front();
            ASSERT_NE(front, nullptr);
            EXPECT_EQ(front->number, expected++);
            ring.PopFront();
        }
        // Room again for one: it goes behind the one still queued.
        ASSERT_TRUE(ring.Push(Make(next++)));
        for (int i = 0; i < 2; ++i) {
            ASSERT_NE(ring.Front(), nullptr);
            EXPECT_EQ(ring.Front()->number, expected++);
            ring.PopFront();
        }
        EXPECT_EQ(ring.Front(), nullptr);
    }
    EXPECT_EQ(ring.Published(), next);
}

// A producer faster than its consumer: every item arrives whole and in
// order, or is counted as lost; nothing is lost while there is room.
TEST(SpscRingConcurrencyTest, ItemsArriveWholeAndInOrderOrAreCounted)
{
    constexpr std::uint64_t ITEMS = 200000;
    SpscRing<Item> ring(64);
    std::uint64_t pushed = 0;
    std::thread producer([&] {
        for (std::uint64_t n = 0; n < ITEMS; ++n) {
            if (Item* slot = ring.Claim()) {
                *slot = Make(n);
                ring.Publish();
                ++pushed;
            }
        }
    });
    std::uint64_t received = 0;
    std::uint64_t last = 0;
    bool first = true;
    bool whole = true;
    bool ordered = true;
    auto const take = [&] {
        while (Item* item = ring.Front()) {
            whole = whole && item->check == ~item->number && Make(item->number).text == std::string(item->text);
            ordered = ordered && (first || item->number > last);
            first = false;
            last = item->number;
            ++received;
            ring.PopFront();
        }
    };
    while (received + ring.Lost() < ITEMS) {
        take();
    }
    producer.join();
    take();
    EXPECT_TRUE(whole);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(received, pushed);
    EXPECT_EQ(received + ring.Lost(), ITEMS);
}
