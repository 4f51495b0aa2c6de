#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/CommandMailbox.h"
#include "support/SyncCallCounter.h"

using Corvane::Foundation::CommandMailbox;

namespace {

// A record whose two halves must always agree: a torn copy shows.
struct Record {
    int producer = 0;
    std::uint64_t number = 0;
    std::uint64_t check = 0;
};

Record Make(int producer, std::uint64_t n) { return {producer, n, ~n}; }

} // namespace

TEST(CommandMailboxConcurrencyTest, RecordsComeInOrderAFullMailboxRefusesAndAWithdrawnRecordIsPassedOver)
{
    EXPECT_THROW(CommandMailbox<Record>(0), std::invalid_argument);
    EXPECT_THROW(CommandMailbox<Record>(3), std::invalid_argument);

    CommandMailbox<Record> mailbox(4);
    std::vector<std::uint64_t> seen;
    auto const drain = [&] { return mailbox.Drain([&](Record const& r) { seen.push_back(r.number); }); };
    std::uint64_t next = 0;
    // Several rounds past the end of the slots.
    for (int round = 0; round < 3; ++round) {
        std::array<CommandMailbox<Record>::Ticket, 4> tickets{};
        for (auto& ticket : tickets) {
            ticket = mailbox.Post(Make(0, next++));
            ASSERT_NE(ticket, 0U);
        }
        EXPECT_EQ(mailbox.Post(Make(0, 999)), 0U);
        EXPECT_EQ(mailbox.Refused(), static_cast<std::uint64_t>(round + 1));
        EXPECT_FALSE(mailbox.IsApplied(tickets[0]));
        // The second record is withdrawn before the consumer looks.
        EXPECT_TRUE(mailbox.Cancel(tickets[1]));
        EXPECT_EQ(drain(), 3U);
        EXPECT_TRUE(mailbox.IsApplied(tickets[3]));
        EXPECT_EQ(mailbox.Applied(), tickets[3]);
        // Taken records can no longer be withdrawn, not even once their slot is reused.
        EXPECT_FALSE(mailbox.Cancel(tickets[0]));
        EXPECT_FALSE(mailbox.Cancel(tickets[2]));
    }
    std::vector<std::uint64_t> expected;
    for (std::uint64_t n = 0; n < next; ++n) {
        if (n % 4 != 1) {
            expected.push_back(n);
        }
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(drain(), 0U);
    EXPECT_FALSE(mailbox.Cancel(0));
}

// Four clients post and wait for their records while one consumer drains:
// each record is applied once, whole, in its client's order, or withdrawn
// by its client and then never applied; the consumer never locks, signals
// or calls a futex.
TEST(CommandMailboxConcurrencyTest, ClientsRacingTheConsumerLoseNothingAndTheConsumerNeverLocks)
{
    constexpr int PRODUCERS = 4;
    constexpr std::uint64_t RECORDS = 1000;
    CommandMailbox<Record> mailbox(8);
    std::array<std::vector<std::uint64_t>, PRODUCERS> applied;
    for (auto& list : applied) {
        list.reserve(RECORDS);
    }
    std::array<std::vector<std::uint64_t>, PRODUCERS> withdrawn;
    std::atomic<int> running{PRODUCERS};
    std::atomic<int> torn{0};
    long consumerLocks = -1;
    std::thread consumer([&] {
        long const before = Corvane::Test::LockCalls() + Corvane::Test::SignalCalls() + Corvane::Test::FutexCalls();
        while (running.load() > 0 || mailbox.Applied() < mailbox.Posted()) {
            std::size_t const drained = mailbox.Drain([&](Record const& r) {
                if (r.check != ~r.number || r.producer < 0 || r.producer >= PRODUCERS) {
                    ++torn;
                    return;
                }
                applied[static_cast<std::size_t>(r.producer)].push_back(r.number);
            });
            if (drained == 0) {
                std::this_thread::yield();
            }
        }
        consumerLocks =
            Corvane::Test::LockCalls() + Corvane::Test::SignalCalls() + Corvane::Test::FutexCalls() - before;
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < PRODUCERS; ++p) {
        producers.emplace_back([&, p] {
            for (std::uint64_t n = 0; n < RECORDS; ++n) {
                CommandMailbox<Record>::Ticket ticket = 0;
                while ((ticket = mailbox.Post(Make(p, n))) == 0) {
                    std::this_thread::yield();
                }
                if (n % 7 == 3 && mailbox.Cancel(ticket)) {
                    withdrawn[static_cast<std::size_t>(p)].push_back(n);
                } else if (n % 5 == 0) {
                    // Waits for its effect, as an operation that returns after it.
                    while (!mailbox.IsApplied(ticket)) {
                        std::this_thread::yield();
                    }
                }
            }
            --running;
        });
    }
    for (auto& t : producers) {
        t.join();
    }
    consumer.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(consumerLocks, 0);
    for (std::size_t p = 0; p < PRODUCERS; ++p) {
        // Applied and withdrawn together are every record, each once, in order.
        std::vector<std::uint64_t> all;
        std::size_t a = 0;
        std::size_t w = 0;
        while (a < applied[p].size() || w < withdrawn[p].size()) {
            bool const takeApplied =
                w == withdrawn[p].size() || (a < applied[p].size() && applied[p][a] < withdrawn[p][w]);
            all.push_back(takeApplied ? applied[p][a++] : withdrawn[p][w++]);
        }
        ASSERT_EQ(all.size(), RECORDS) << "client " << p;
        for (std::uint64_t n = 0; n < RECORDS; ++n) {
            ASSERT_EQ(all[n], n) << "client " << p;
        }
    }
}
