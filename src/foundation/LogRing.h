#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string_view>

#include "foundation/LogLevel.h"

namespace Corvane::Logging {

// A bounded queue of log lines between any number of producing threads and
// one consuming thread.
//
// A producer claims a slot, fills it in place and publishes it; it never
// waits and never takes a lock, and when every slot is in use the claim
// fails and the line is refused. The consumer takes published slots off in
// the order they were claimed.
//
// Every slot is SLOT_SIZE (256) bytes and holds a line of up to
// TEXT_CAPACITY - 1 (223) characters in place, so such a line costs no
// allocation. A longer line is kept in a buffer the slot allocates; should
// that allocation fail the line is cut to what fits in place.
class LogRing {
public:
    static constexpr std::size_t SLOT_SIZE = 256;
    static constexpr std::size_t TEXT_CAPACITY = 224; // including the terminating NUL

    class alignas(64) Slot {
        friend class LogRing;
        // Declared first so that the fields below pack into 32 bytes.
        std::atomic<std::uint64_t> m_Sequence{0};

    public:
        std::chrono::steady_clock::time_point time{};
        LogLevel level = INFO;

        // Copies `text` into the slot.
        void SetText(std::string_view text);

        // Formats printf-style into the slot; returns the formatter's result
        // (negative when formatting failed, the slot text is then empty).
        template <typename... Args> int Format(char const* format, Args... args)
        {
            m_Spilled.reset();
            int const length = std::snprintf(m_Text, TEXT_CAPACITY, format, args...);
            if (length < 0) {
                m_Text[0] = '\0';
                m_Length = 0;
                return length;
            }
            auto const needed = static_cast<std::size_t>(length);
            if (needed < TEXT_CAPACITY) {
                m_Length = static_cast<std::uint32_t>(needed);
                return length;
            }
            std::unique_ptr<char[]> spilled(new (std::nothrow) char[needed + 1]);
            if (spilled) {
                std::snprintf(spilled.get(), needed + 1, format, args...);
                m_Spilled = std::move(spilled);
                m_Length = static_cast<std::uint32_t>(needed);
            } else {
                m_Length = TEXT_CAPACITY - 1;
            }
            return length;
        }

        std::string_view Text() const { return {m_Spilled ? m_Spilled.get() : m_Text, m_Length}; }

    private:
        std::uint32_t m_Length = 0;
        std::unique_ptr<char[]> m_Spilled;
        char m_Text[TEXT_CAPACITY];
    };

    static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the log ring needs lock-free 64-bit atomics");
    static_assert(sizeof(Slot) == SLOT_SIZE, "a log slot is 256 bytes");

    // capacity: the number of slots, a power of two.
    explicit LogRing(std::size_t capacity);

    LogRing(LogRing const&) = delete;
    LogRing& operator=(LogRing const&) = delete;

    std::size_t Capacity() const { return m_Mask + 1; }

    // Producer side, any thread.
    // A free slot that now belongs to the caller, or nullptr when the ring
    // is full. Every claimed slot must be published.
    Slot* Claim();
    void Publish(Slot& slot);

    // Consumer side, one thread only.
    // The oldest claimed slot once it is published; nullptr when the ring is
    // empty or that slot is still being filled.
    Slot* Front();
    // Gives the front slot back to the producers.
    void PopFront();

    // Lines claimed so far and lines taken off so far; the difference is
    // what the ring holds (including slots still being filled).
    std::uint64_t Claimed() const { return m_Head.load(std::memory_order_acquire); }
    std::uint64_t Taken() const { return m_Tail.load(std::memory_order_acquire); }

private:
    std::unique_ptr<Slot[]> m_Slots;
    std::size_t m_Mask;
    alignas(64) std::atomic<std::uint64_t> m_Head{0};
    alignas(64) std::atomic<std::uint64_t> m_Tail{0};
};

} // namespace Corvane::Logging
