#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace Corvane::Foundation {

// A bounded queue of fixed-size command records from any number of client
// threads to one consuming thread (the control cycle), all of its slots
// allocated up front. Producers serialise among themselves on a mutex the
// consumer never takes; each posted record gets a ticket (1, 2, 3, ...).
// The consumer applies the records in the order they were posted and
// publishes, after each, the ticket applied last: a producer that must
// return after its record took effect looks at Applied() on its own thread
// (the consumer never waits, locks, allocates or wakes anyone).
//
// A producer may withdraw a record the consumer has not taken yet
// (Cancel): the consumer then passes over it. A record the consumer took is
// applied in full.
template <typename Record> class CommandMailbox {
public:
    using Ticket = std::uint64_t;

    // capacity: the number of slots, a power of two.
    explicit CommandMailbox(std::size_t capacity) : m_Slots(new Slot[capacity]), m_Mask(capacity - 1)
    {
        if (capacity == 0 || (capacity & m_Mask) != 0) {
            throw std::invalid_argument("CommandMailbox: the capacity must be a power of two");
        }
    }

    CommandMailbox(CommandMailbox const&) = delete;
    CommandMailbox& operator=(CommandMailbox const&) = delete;

    std::size_t Capacity() const { return m_Mask + 1; }

    // Producer side (any thread): the record's ticket; 0 (and counted as
    // refused) when every slot holds a record not applied yet.
    Ticket Post(Record const& record)
    {
        std::lock_guard<std::mutex> const producers(m_ProducerLock);
        std::uint64_t const head = m_Posted.load(std::memory_order_relaxed);
        if (head - m_Applied.load(std::memory_order_acquire) > m_Mask) {
            m_Refused.fetch_add(1, std::memory_order_relaxed);
            return 0;
        }
        Slot& slot = m_Slots[head & m_Mask];
        Ticket const ticket = head + 1;
        slot.record = record;
        slot.stamp.store(Stamp(ticket, WAITING), std::memory_order_relaxed);
        m_Posted.store(ticket, std::memory_order_release);
        return ticket;
    }

    // Producer side: withdraws the record of `ticket`. True when the consumer
    // will never apply it; false when it has taken it (applied, or being
    // applied now: Applied() reaches the ticket soon).
    bool Cancel(Ticket ticket)
    {
        if (ticket == 0) {
            return false;
        }
        Slot& slot = m_Slots[(ticket - 1) & m_Mask];
        std::uint64_t expected = Stamp(ticket, WAITING);
        return slot.stamp.compare_exchange_strong(expected, Stamp(ticket, CANCELLED), std::memory_order_acq_rel);
    }

    // The last ticket applied (or passed over as withdrawn); every earlier
    // one is done too.
    Ticket Applied() const { return m_Applied.load(std::memory_order_acquire); }
    bool IsApplied(Ticket ticket) const { return Applied() >= ticket; }
    // The last ticket posted.
    Ticket Posted() const { return m_Posted.load(std::memory_order_acquire); }
    // Records refused because the mailbox was full, since the start.
    std::uint64_t Refused() const { return m_Refused.load(std::memory_order_relaxed); }

    // Consumer side (one thread at a time): applies every record posted so
    // far with apply(Record const&), oldest first; the number applied.
    template <typename Apply> std::size_t Drain(Apply&& apply)
    {
        std::uint64_t tail = m_Applied.load(std::memory_order_relaxed);
        std::uint64_t const posted = m_Posted.load(std::memory_order_acquire);
        std::size_t applied = 0;
        while (tail < posted) {
            Slot& slot = m_Slots[tail & m_Mask];
            Ticket const ticket = tail + 1;
            std::uint64_t expected = Stamp(ticket, WAITING);
            if (slot.stamp.compare_exchange_strong(expected, Stamp(ticket, TAKEN), std::memory_order_acq_rel)) {
                apply(static_cast<Record const&>(slot.record));
                ++applied;
            }
            tail = ticket;
            m_Applied.store(tail, std::memory_order_release);
        }
        return applied;
    }

private:
    enum State : std::uint64_t { WAITING = 0, TAKEN = 1, CANCELLED = 2 };
    static constexpr std::uint64_t Stamp(Ticket ticket, State state) { return (ticket << 2U) | state; }

    struct Slot {
        std::atomic<std::uint64_t> stamp{0};
        Record record{};
    };

    std::unique_ptr<Slot[]> m_Slots;
    std::size_t const m_Mask;
    std::mutex m_ProducerLock;
    alignas(64) std::atomic<std::uint64_t> m_Posted{0};
    alignas(64) std::atomic<std::uint64_t> m_Applied{0};
    alignas(64) std::atomic<std::uint64_t> m_Refused{0};
};

} // namespace Corvane::Foundation
