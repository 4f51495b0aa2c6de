#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "foundation/SpscRing.h"

namespace Corvane::Foundation {

// Named values written by client threads on their way to one consuming
// thread (the control cycle), the latest write of a name winning while it
// waits.
//
// Writers (any number of threads) queue a value under a name for a source
// (an app, a client kind); a later write of a name of the same source still
// waiting replaces the earlier one in place. The consumer takes a batch at a
// time: the sources in turn, one name of each per round, each source's
// names in byte order or in the order they first came, at most the batch
// size, and hands what it applied back.
//
// Every record lives in a table of fixed-size slots made at construction
// (names in char arrays, values trivially copyable). The writers serialise
// among themselves on a mutex the consumer never takes. A new record reaches
// the consumer through a single-producer ring of slot numbers; the consumer
// keeps its own per-source order of the waiting slots and claims a slot with
// one compare-and-swap of its state, the same one a writer replacing the
// value must win first. A slot a writer is rewriting at that moment simply
// waits for the next take. Applied slots go back to the writers through a
// second ring, and the writers reuse them: the consumer takes no lock, wakes
// no thread, allocates and frees nothing.
//
// Every write queued gets a ticket (counting up from 1); Applied tells up to
// which ticket every write has been applied or replaced by a later write of
// its name.
//
// Threads: Push and Applied from any thread; Take, Name, ValueOf, Release
// and Drained from one consuming thread at a time.
template <typename Value> class LatestWriteInbox {
    static_assert(std::is_trivially_copyable_v<Value>, "values are copied into fixed slots");

public:
    enum class PushResult {
        Queued,
        SourceFull,     // the source has as many names waiting as it may
        InboxFull,      // every slot waits or is being applied
        NameTooLong,    // longer than MAX_NAME
        TooManySources, // more sources than MAX_SOURCES have written
    };
    // The order of one source's names within a take.
    enum class Order {
        ByName,    // byte order of the names
        ByArrival, // the order the names came (a replaced write keeps its place)
    };

    // The longest name a slot holds, and the sources told apart.
    static constexpr std::size_t MAX_NAME = 255;
    static constexpr std::size_t MAX_SOURCES = 32;

    // perSource: names one source may have waiting at once; slots: the
    // records of all sources together (a power of two, at most 65536);
    // batch: taken at most per Take.
    LatestWriteInbox(std::size_t perSource, std::size_t slots, std::size_t batch, Order order)
        : m_PerSource(perSource), m_Batch(batch), m_Order(order), m_Slots(new Slot[slots]), m_Arrivals(slots),
          m_Returns(slots), m_Heaps(MAX_SOURCES), m_Taken(batch)
    {
        if (slots > std::size_t{1} << 16 || perSource > slots) {
            throw std::invalid_argument("LatestWriteInbox: at most 65536 slots, and a source's share no more than all");
        }
        m_Sources.reserve(MAX_SOURCES);
        m_Free.reserve(slots);
        for (std::size_t i = slots; i > 0; --i) {
            m_Free.push_back(static_cast<Index>(i - 1));
        }
        for (std::vector<Index>& heap : m_Heaps) {
            heap.reserve(perSource);
        }
    }
    LatestWriteInbox(LatestWriteInbox const&) = delete;
    LatestWriteInbox& operator=(LatestWriteInbox const&) = delete;

    // Any thread. `ticket`, when given, receives the write's ticket when it
    // is queued.
    PushResult Push(std::string_view source, std::string_view name, Value const& value, std::uint64_t* ticket = nullptr)
    {
        if (name.size() > MAX_NAME) {
            return PushResult::NameTooLong;
        }
        std::lock_guard const lock(m_WriterMutex);
        Reclaim();
        auto id = m_SourceIds.find(source);
        if (id == m_SourceIds.end()) {
            if (m_Sources.size() == MAX_SOURCES) {
                return PushResult::TooManySources;
            }
            id = m_SourceIds.emplace(std::string(source), static_cast<Index>(m_Sources.size())).first;
            m_Sources.emplace_back();
            // Published before any slot of the source reaches the consumer.
            m_SourceCount.store(m_Sources.size(), std::memory_order_release);
        }
        SourceNames& names = m_Sources[id->second];
        auto const waiting = names.slots.find(name);
        if (waiting != names.slots.end()) {
            // Replaced in place unless the consumer has taken it meanwhile;
            // then the new value waits in a slot of its own.
            Slot& slot = m_Slots[waiting->second];
            std::uint32_t expected = READY;
            if (slot.state.compare_exchange_strong(expected, WRITING, std::memory_order_acquire)) {
                slot.value = value;
                std::uint64_t const issued = m_LastTicket + 1;
                slot.ticket.store(issued, std::memory_order_relaxed);
                slot.state.store(READY, std::memory_order_release);
                return Issue(ticket);
            }
        }
        if (names.live >= m_PerSource) {
            return PushResult::SourceFull;
        }
        if (m_Free.empty()) {
            return PushResult::InboxFull;
        }
        Index const index = m_Free.back();
        m_Free.pop_back();
        Slot& slot = m_Slots[index];
        slot.source = id->second;
        slot.length = static_cast<std::uint16_t>(name.size());
        std::copy(name.begin(), name.end(), slot.name.begin());
        slot.arrival = ++m_Arrived;
        slot.value = value;
        slot.ticket.store(m_LastTicket + 1, std::memory_order_relaxed);
        slot.state.store(READY, std::memory_order_relaxed);
        ++names.live;
        names.slots.insert_or_assign(std::string(name), index);
        // Each slot is in at most one place at a time, so the ring, as large
        // as the table, always has room.
        m_Arrivals.Push(index);
        return Issue(ticket);
    }

    // Any thread: how many records of `source` wait or are being applied.
    std::size_t Waiting(std::string_view source)
    {
        std::lock_guard const lock(m_WriterMutex);
        Reclaim();
        auto const id = m_SourceIds.find(source);
        return id == m_SourceIds.end() ? 0 : m_Sources[id->second].live;
    }

    // The consumer. Claims up to the batch size of waiting records; they
    // stay valid until Release.
    std::size_t Take()
    {
        // Every ticket up to this one is in a slot the arrivals below bring
        // in, or already with the consumer: read before them.
        std::uint64_t const issued = m_Issued.load(std::memory_order_acquire);
        auto const later = [this](Index a, Index b) { return Later(a, b); };
        while (Index const* arrived = m_Arrivals.Front()) {
            Index const index = *arrived;
            m_Arrivals.PopFront();
            std::vector<Index>& heap = m_Heaps[m_Slots[index].source];
            heap.push_back(index);
            std::push_heap(heap.begin(), heap.end(), later);
            ++m_Waiting;
        }
        m_TakenCount = 0;
        std::size_t const sources = m_SourceCount.load(std::memory_order_acquire);
        if (sources > 0 && m_Waiting > 0) {
            TakeRounds(sources);
        }
        // What still waits bounds the mark. A slot a writer replaces at this
        // moment shows its old ticket or the new one, which is later than
        // `issued`: either way the old write counts as done only once
        // replaced.
        std::uint64_t upTo = issued;
        for (std::size_t s = 0; s < sources && m_Waiting > 0; ++s) {
            for (Index const index : m_Heaps[s]) {
                upTo = std::min(upTo, m_Slots[index].ticket.load(std::memory_order_relaxed) - 1);
            }
        }
        m_BatchUpTo = upTo;
        return m_TakenCount;
    }
    std::string_view Name(std::size_t taken) const { return m_Slots[m_Taken[taken]].View(); }
    Value const& ValueOf(std::size_t taken) const { return m_Slots[m_Taken[taken]].value; }
    // The ticket of a record taken (the latest write of its name).
    std::uint64_t TicketOf(std::size_t taken) const
    {
        return m_Slots[m_Taken[taken]].ticket.load(std::memory_order_relaxed);
    }
    // Hands the records taken back to the writers; their writes count as
    // applied.
    void Release()
    {
        for (std::size_t i = 0; i < m_TakenCount; ++i) {
            Index const index = m_Taken[i];
            m_Slots[index].state.store(FREE, std::memory_order_relaxed);
            m_Returns.Push(index);
        }
        m_TakenCount = 0;
        if (m_BatchUpTo > m_Applied.load(std::memory_order_relaxed)) {
            m_Applied.store(m_BatchUpTo, std::memory_order_release);
        }
    }
    // Nothing waits.
    bool Drained() { return m_Waiting == 0 && m_Arrivals.Front() == nullptr; }

    // Any thread: every write with a ticket up to this is applied (or
    // replaced by a later write of its name).
    std::uint64_t Applied() const { return m_Applied.load(std::memory_order_acquire); }

private:
    enum State : std::uint32_t {
        FREE,    // with the writers
        READY,   // waiting for the consumer
        WRITING, // a writer replaces the value
        TAKEN,   // the consumer applies it
    };
    struct Slot {
        std::atomic<std::uint32_t> state{FREE};
        // Rewritten by a writer replacing the value while the consumer may
        // read it for the applied mark.
        std::atomic<std::uint64_t> ticket{0};
        std::uint16_t source = 0;
        std::uint16_t length = 0;
        std::uint64_t arrival = 0;
        std::array<char, MAX_NAME> name;
        Value value;
        std::string_view View() const { return {name.data(), length}; }
    };
    using Index = std::uint16_t;
    // The writers' view of one source: its waiting names.
    struct SourceNames {
        std::map<std::string, Index, std::less<>> slots;
        std::size_t live = 0; // slots of the source not handed back yet
    };

    // Writers, with m_WriterMutex held: the write just stored takes the next
    // ticket, published once its slot is where the consumer finds it.
    PushResult Issue(std::uint64_t* ticket)
    {
        ++m_LastTicket;
        m_Issued.store(m_LastTicket, std::memory_order_release);
        if (ticket != nullptr) {
            *ticket = m_LastTicket;
        }
        return PushResult::Queued;
    }

    // Writers, with m_WriterMutex held: takes back what the consumer released.
    void Reclaim()
    {
        while (Index const* returned = m_Returns.Front()) {
            Index const index = *returned;
            m_Returns.PopFront();
            Slot& slot = m_Slots[index];
            SourceNames& source = m_Sources[slot.source];
            // A name written again after the consumer took it points at its
            // newer slot by now.
            auto const named = source.slots.find(slot.View());
            if (named != source.slots.end() && named->second == index) {
                source.slots.erase(named);
            }
            --source.live;
            m_Free.push_back(index);
        }
    }

    // The consumer: one of each source in turn, starting with the source
    // after the last take's first, so no source's names keep another's
    // waiting.
    void TakeRounds(std::size_t sources)
    {
        auto const later = [this](Index a, Index b) { return Later(a, b); };
        std::size_t source = m_NextSource % sources;
        m_NextSource = (m_NextSource + 1) % sources;
        std::size_t idle = 0; // sources in a row with nothing to take
        while (m_TakenCount < m_Batch && idle < sources) {
            std::vector<Index>& heap = m_Heaps[source];
            bool took = false;
            if (!heap.empty()) {
                Index const first = heap.front();
                std::uint32_t expected = READY;
                // A writer rewriting the value holds it: it waits for the
                // next take.
                if (m_Slots[first].state.compare_exchange_strong(expected, TAKEN, std::memory_order_acquire)) {
                    std::pop_heap(heap.begin(), heap.end(), later);
                    heap.pop_back();
                    --m_Waiting;
                    m_Taken[m_TakenCount++] = first;
                    took = true;
                }
            }
            idle = took ? 0 : idle + 1;
            source = (source + 1) % sources;
        }
    }

    // The heap's order: true when a is to be taken after b.
    bool Later(Index a, Index b) const
    {
        if (m_Order == Order::ByArrival) {
            return m_Slots[a].arrival > m_Slots[b].arrival;
        }
        return m_Slots[a].View() > m_Slots[b].View();
    }

    std::size_t const m_PerSource;
    std::size_t const m_Batch;
    Order const m_Order;
    std::unique_ptr<Slot[]> const m_Slots;

    // The writers' side.
    std::mutex m_WriterMutex;
    std::map<std::string, Index, std::less<>> m_SourceIds;
    std::vector<SourceNames> m_Sources;
    std::vector<Index> m_Free;
    std::uint64_t m_LastTicket = 0;
    std::uint64_t m_Arrived = 0;
    std::atomic<std::size_t> m_SourceCount{0};
    std::atomic<std::uint64_t> m_Issued{0};

    SpscRing<Index> m_Arrivals; // writers -> consumer
    SpscRing<Index> m_Returns;  // consumer -> writers

    // The consumer's side: per source a heap of its waiting slots, the first
    // to take on top.
    std::vector<std::vector<Index>> m_Heaps;
    std::vector<Index> m_Taken;
    std::size_t m_TakenCount = 0;
    std::size_t m_NextSource = 0;
    std::size_t m_Waiting = 0;
    std::uint64_t m_BatchUpTo = 0;
    std::atomic<std::uint64_t> m_Applied{0};
};

} // namespace Corvane::Foundation
