#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace Corvane::Foundation {

// The latest value of one writing thread for any number of readers, the
// writer never waiting for a reader: two copies, each with a sequence
// counter that is odd while the writer fills it. The writer fills the copy
// readers are not directed to and then directs them to it; a reader copies
// the latest one and checks its counter afterwards, and tries again in the
// rare case the writer came round to that copy meanwhile (a reader held up
// for a whole publishing period). The value is kept as atomic words, so a
// copy that overlaps the writer is well defined and merely discarded. Each
// word is stored with release and loaded with acquire: a reader that saw any
// word of a copy under way then sees that copy's odd counter. (On x86 these
// are plain moves; no fence is needed, which ThreadSanitizer could not follow.)
//
// With more than two copies (SLOTS) the buffer also keeps the values
// published before the latest: a reader that looks less often than the
// writer publishes can still take each one (ReadAt) as long as it is no
// more than SLOTS - 1 behind. The writer's work is the same: one copy per
// publication.
template <typename T, std::size_t SLOTS = 2> class PublishedBuffer {
    static_assert(std::is_trivially_copyable_v<T>, "the value is copied as raw words");
    static_assert(SLOTS >= 2, "the writer needs a copy readers are not directed to");

public:
    // Writer side (one thread at a time): makes `value` the latest.
    void Publish(T const& value)
    {
        std::uint64_t const published = m_Published.load(std::memory_order_relaxed);
        Slot& slot = m_Slots[published % SLOTS];
        std::uint64_t const sequence = slot.sequence.load(std::memory_order_relaxed);
        slot.sequence.store(sequence + 1, std::memory_order_relaxed);
        Store(reinterpret_cast<unsigned char const*>(&value), slot);
        slot.sequence.store(sequence + 2, std::memory_order_release);
        m_Published.store(published + 1, std::memory_order_release);
    }

    // Reader side, any thread: copies the latest value into `out` and
    // returns how many values were published before it (at least); 0, with
    // `out` untouched, while nothing was published.
    std::uint64_t Read(T& out) const
    {
        return ReadLatest([&out](Slot const& slot) { Load(slot, reinterpret_cast<unsigned char*>(&out)); });
    }

    // The same for `size` bytes from `offset` of the latest value (a part
    // of a large one).
    std::uint64_t ReadBytes(std::size_t offset, std::size_t size, void* out) const
    {
        if (offset > sizeof(T) || size > sizeof(T) - offset) {
            return 0;
        }
        return ReadLatest([offset, size, out](Slot const& slot) {
            auto* bytes = static_cast<unsigned char*>(out);
            std::size_t done = 0;
            while (done < size) {
                std::size_t const at = offset + done;
                std::uint64_t const word = slot.words[at / WORD].load(std::memory_order_acquire);
                std::size_t const skip = at % WORD;
                std::size_t const take = std::min(WORD - skip, size - done);
                std::memcpy(bytes + done, reinterpret_cast<unsigned char const*>(&word) + skip, take);
                done += take;
            }
        });
    }

    // Reader side, any thread: copies publication number `publication`
    // (1 for the first) into `out`; false, with `out` unspecified, when it
    // was not published yet or a later one has taken its copy.
    bool ReadAt(std::uint64_t publication, T& out) const
    {
        if (publication == 0 || publication > m_Published.load(std::memory_order_acquire)) {
            return false;
        }
        return CopyIfHeld(publication, [&out](Slot const& slot) { Load(slot, reinterpret_cast<unsigned char*>(&out)); });
    }

    // Values published so far: a reader that remembers it sees a new one
    // when it changes.
    std::uint64_t Sequence() const { return m_Published.load(std::memory_order_acquire); }

private:
    static constexpr std::size_t WORD = sizeof(std::uint64_t);
    static constexpr std::size_t WORDS = (sizeof(T) + WORD - 1) / WORD;
    // The words the value fills whole, and the bytes of the last one it
    // fills in part (0 when none).
    static constexpr std::size_t WHOLE_WORDS = sizeof(T) / WORD;
    static constexpr std::size_t TAIL = sizeof(T) % WORD;

    struct alignas(64) Slot {
        std::atomic<std::uint64_t> sequence{0};
        std::atomic<std::uint64_t> words[WORDS];
    };

    // The value's bytes into the slot's words and back: the whole words in
    // blocks of BLOCK copied at fixed offsets (a word is one move each way,
    // so a loop's count and jump per word would cost more than the copy),
    // then the whole words left over, then the tail.
    static constexpr std::size_t BLOCK = 8;

    static void StoreWord(unsigned char const* from, std::atomic<std::uint64_t>& to)
    {
        std::uint64_t word;
        std::memcpy(&word, from, WORD);
        to.store(word, std::memory_order_release);
    }

    static void LoadWord(std::atomic<std::uint64_t> const& from, unsigned char* to)
    {
        std::uint64_t const word = from.load(std::memory_order_acquire);
        std::memcpy(to, &word, WORD);
    }

    template <std::size_t... I>
    static void StoreWords(unsigned char const* bytes, std::atomic<std::uint64_t>* words, std::index_sequence<I...>)
    {
        (StoreWord(bytes + I * WORD, words[I]), ...);
    }

    template <std::size_t... I>
    static void LoadWords(std::atomic<std::uint64_t> const* words, unsigned char* bytes, std::index_sequence<I...>)
    {
        (LoadWord(words[I], bytes + I * WORD), ...);
    }

    static void Store(unsigned char const* bytes, Slot& slot)
    {
        for (std::size_t i = 0; i + BLOCK <= WHOLE_WORDS; i += BLOCK) {
            StoreWords(bytes + i * WORD, slot.words + i, std::make_index_sequence<BLOCK>());
        }
        constexpr std::size_t DONE = WHOLE_WORDS - WHOLE_WORDS % BLOCK;
        StoreWords(bytes + DONE * WORD, slot.words + DONE, std::make_index_sequence<WHOLE_WORDS % BLOCK>());
        if constexpr (TAIL != 0) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes + WHOLE_WORDS * WORD, TAIL);
            slot.words[WHOLE_WORDS].store(word, std::memory_order_release);
        }
    }

    static void Load(Slot const& slot, unsigned char* bytes)
    {
        for (std::size_t i = 0; i + BLOCK <= WHOLE_WORDS; i += BLOCK) {
            LoadWords(slot.words + i, bytes + i * WORD, std::make_index_sequence<BLOCK>());
        }
        constexpr std::size_t DONE = WHOLE_WORDS - WHOLE_WORDS % BLOCK;
        LoadWords(slot.words + DONE, bytes + DONE * WORD, std::make_index_sequence<WHOLE_WORDS % BLOCK>());
        if constexpr (TAIL != 0) {
            std::uint64_t const word = slot.words[WHOLE_WORDS].load(std::memory_order_acquire);
            std::memcpy(bytes + WHOLE_WORDS * WORD, &word, TAIL);
        }
    }

    // Copies publication number `published` out of its slot with `copy`
    // and returns that number. The slot must hold exactly that publication:
    // the writer may already have filled it with a later one and not yet
    // counted it, and a reader that took that later value could next find
    // the count still behind and take an older one from another slot.
    template <typename Copy> std::uint64_t ReadLatest(Copy const& copy) const
    {
        for (;;) {
            std::uint64_t const published = m_Published.load(std::memory_order_acquire);
            if (published == 0) {
                return 0;
            }
            if (CopyIfHeld(published, copy)) {
                return published;
            }
        }
    }

    // Copies publication P (at least 1) with `copy` when its slot holds it,
    // whole, before and after the copy. Slot i holds publications i+1,
    // i+1+SLOTS, ...; after its k-th it holds sequence 2k, so publication P
    // sits there with sequence 2 * ((P - 1 - i) / SLOTS + 1).
    template <typename Copy> bool CopyIfHeld(std::uint64_t publication, Copy const& copy) const
    {
        std::uint64_t const index = (publication - 1) % SLOTS;
        std::uint64_t const expected = 2 * ((publication - 1 - index) / SLOTS + 1);
        Slot const& slot = m_Slots[index];
        std::uint64_t const before = slot.sequence.load(std::memory_order_acquire);
        if (before != expected) {
            return false;
        }
        copy(slot);
        return slot.sequence.load(std::memory_order_relaxed) == before;
    }

    Slot m_Slots[SLOTS];
    alignas(64) std::atomic<std::uint64_t> m_Published{0};
};

} // namespace Corvane::Foundation
