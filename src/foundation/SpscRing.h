#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace Corvane::Foundation {

// A bounded queue from one producing thread to one consuming thread, all of
// its slots allocated up front. The producer fills a slot in place and
// publishes it; it never waits, takes no lock and allocates nothing, and
// when every slot is in use the item is refused and counted (Lost), so the
// consumer can say how many went missing. The consumer takes the items off
// in the order they were published. Neither side wakes the other: the
// consumer looks when it chooses to.
template <typename T> class SpscRing {
public:
    // capacity: the number of slots, a power of two.
    explicit SpscRing(std::size_t capacity) : m_Slots(new T[capacity]), m_Mask(capacity - 1)
    {
        if (capacity == 0 || (capacity & m_Mask) != 0) {
            throw std::invalid_argument("SpscRing: the capacity must be a power of two");
        }
    }

    SpscRing(SpscRing const&) = delete;
    SpscRing& operator=(SpscRing const&) = delete;

    std::size_t Capacity() const { return m_Mask + 1; }

    // Producer side (one thread at a time).
    // The next free slot, to be filled and then published with Publish;
    // nullptr when the ring is full (counted as lost).
    T* Claim()
    {
        std::uint64_t const head = m_Head.load(std::memory_order_relaxed);
        if (head - m_Tail.load(std::memory_order_acquire) > m_Mask) {
            m_Lost.fetch_add(1, std::memory_order_relaxed);
            return nullptr;
        }
        return &m_Slots[head & m_Mask];
    }
    // Hands the slot Claim returned to the consumer.
    void Publish() { m_Head.store(m_Head.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
    // Claim, copy and Publish in one; false when the ring was full.
    bool Push(T const& item)
    {
        T* const slot = Claim();
        if (slot == nullptr) {
            return false;
        }
        *slot = item;
        Publish();
        return true;
    }

    // Consumer side (one thread at a time).
    // The oldest published item; nullptr when there is none.
    T* Front()
    {
        std::uint64_t const tail = m_Tail.load(std::memory_order_relaxed);
        if (tail == m_Head.load(std::memory_order_acquire)) {
            return nullptr;
        }
        return &m_Slots[tail & m_Mask];
    }
    // Gives the front slot back to the producer.
    void PopFront() { m_Tail.store(m_Tail.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

    // Items refused because the ring was full, since the start.
    std::uint64_t Lost() const { return m_Lost.load(std::memory_order_relaxed); }
    // Items published so far.
    std::uint64_t Published() const { return m_Head.load(std::memory_order_acquire); }

private:
    std::unique_ptr<T[]> m_Slots;
    std::size_t const m_Mask;
    alignas(64) std::atomic<std::uint64_t> m_Head{0};
    alignas(64) std::atomic<std::uint64_t> m_Tail{0};
    alignas(64) std::atomic<std::uint64_t> m_Lost{0};
};

} // namespace Corvane::Foundation
