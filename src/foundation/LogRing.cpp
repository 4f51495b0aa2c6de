#include "foundation/LogRing.h"

#include <cstring>
#include <stdexcept>

namespace Corvane::Logging {

// Each slot's sequence number tells whose turn it is: equal to a claim
// position p when the slot is free for the producer claiming p, p + 1 once
// that producer has published it, and p + capacity when the consumer has
// taken it off and it is free for the claim one round later.

void LogRing::Slot::SetText(std::string_view text)
{
    m_Render = nullptr;
    m_Spilled.reset();
    if (text.size() < TEXT_CAPACITY) {
        if (!text.empty()) {
            std::memcpy(m_Text, text.data(), text.size());
        }
        m_Text[text.size()] = '\0';
        m_Length = static_cast<std::uint32_t>(text.size());
        return;
    }
    std::unique_ptr<char[]> spilled(new (std::nothrow) char[text.size() + 1]);
    if (spilled) {
        std::memcpy(spilled.get(), text.data(), text.size());
        spilled[text.size()] = '\0';
        m_Spilled = std::move(spilled);
        m_Length = static_cast<std::uint32_t>(text.size());
    } else {
        std::memcpy(m_Text, text.data(), TEXT_CAPACITY - 1);
        m_Text[TEXT_CAPACITY - 1] = '\0';
        m_Length = TEXT_CAPACITY - 1;
    }
}

void LogRing::Slot::Render()
{
    if (m_Render == nullptr) {
        return;
    }
    auto const render = m_Render;
    m_Render = nullptr;
    char text[TEXT_CAPACITY];
    int const length = render(text, sizeof text, m_Text);
    if (length < 0) {
        level = ERROR;
        SetText(std::string("Failed to write log entry: ") + m_Text);
        return;
    }
    auto const needed = static_cast<std::size_t>(length);
    if (needed < TEXT_CAPACITY) {
        std::memcpy(m_Text, text, needed + 1);
        m_Length = static_cast<std::uint32_t>(needed);
        return;
    }
    std::unique_ptr<char[]> spilled(new (std::nothrow) char[needed + 1]);
    if (spilled) {
        render(spilled.get(), needed + 1, m_Text);
        m_Spilled = std::move(spilled);
        m_Length = static_cast<std::uint32_t>(needed);
    } else {
        std::memcpy(m_Text, text, TEXT_CAPACITY);
        m_Length = TEXT_CAPACITY - 1;
    }
}

LogRing::LogRing(std::size_t capacity) : m_Slots(new Slot[capacity]), m_Mask(capacity - 1)
{
    if (capacity == 0 || (capacity & m_Mask) != 0) {
        throw std::invalid_argument("LogRing: the capacity must be a power of two");
    }
    for (std::size_t i = 0; i < capacity; ++i) {
        m_Slots[i].m_Sequence.store(i, std::memory_order_relaxed);
    }
}

LogRing::Slot* LogRing::Claim()
{
    std::uint64_t position = m_Head.load(std::memory_order_relaxed);
    for (;;) {
        Slot& slot = m_Slots[position & m_Mask];
        std::uint64_t const sequence = slot.m_Sequence.load(std::memory_order_acquire);
        auto const lead = static_cast<std::int64_t>(sequence - position);
        if (lead == 0) {
            if (m_Head.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                return &slot;
            }
        } else if (lead < 0) {
            // The slot still holds the line of one round earlier.
            return nullptr;
        } else {
            // Another producer claimed this position first.
            position = m_Head.load(std::memory_order_relaxed);
        }
    }
}

void LogRing::Publish(Slot& slot)
{
    // Only the producer that claimed the slot writes its sequence now.
    slot.m_Sequence.store(slot.m_Sequence.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

LogRing::Slot* LogRing::Front()
{
    std::uint64_t const position = m_Tail.load(std::memory_order_relaxed);
    Slot& slot = m_Slots[position & m_Mask];
    if (slot.m_Sequence.load(std::memory_order_acquire) != position + 1) {
        return nullptr;
    }
    return &slot;
}

void LogRing::PopFront()
{
    std::uint64_t const position = m_Tail.load(std::memory_order_relaxed);
    Slot& slot = m_Slots[position & m_Mask];
    slot.m_Spilled.reset();
    slot.m_Sequence.store(position + Capacity(), std::memory_order_release);
    m_Tail.store(position + 1, std::memory_order_release);
}

} // namespace Corvane::Logging
