#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "programs/StoredState.h"

namespace Corvane::Programs {

// The program variables' storage: a fixed number of slots made at
// construction, each holding a name and a value, one writing thread at a
// time and any number of readers that take no lock and never make the
// writer wait.
//
// - Each value sits under a sequence counter: the writer makes it odd,
//   stores the value's words, makes it even; a reader copies the words and
//   copies again when the counter was odd or moved meanwhile. Every word is
//   an atomic, stored with release and loaded with acquire, so a copy that
//   overlaps a write is well defined and merely thrown away.
// - Names are written into a free slot before the slot is published and do
//   not change while it is in use.
// - An open-addressing index (twice as many entries as slots, so a probe is
//   short) maps a name to its slot; only the writer inserts, readers probe.
// - The creation order is a list of slot numbers with a count; Append adds
//   at its end.
// - Removal (RemoveUnkept) rearranges the order and the index: it runs
//   under a layout counter, odd meanwhile, and readers whose look-up or walk
//   overlapped it start again. A slot freed there is reused only after it.
//
// Nothing here allocates after construction, on either side, but the names
// a reader asks for as strings.
class VariableTable {
public:
    // One variable's value: trivially copyable.
    struct Value {
        int kind = 0;
        bool keep = false;
        double value = 0.0;
        // For the robot's position: the count of positions published when
        // this value was written.
        std::uint64_t positionAt = 0;
        StoredState state;
    };
    static_assert(std::is_trivially_copyable_v<Value>, "copied word by word");
    static_assert(sizeof(Value) % sizeof(std::uint64_t) == 0, "whole words");

    static constexpr std::size_t MAX_NAME = 255;
    static constexpr std::uint32_t NONE = UINT32_MAX;

    explicit VariableTable(std::size_t capacity);
    VariableTable(VariableTable const&) = delete;
    VariableTable& operator=(VariableTable const&) = delete;

    std::size_t Capacity() const { return m_Capacity; }

    // --- Readers, any thread ------------------------------------------------------------------
    // Variables now.
    std::size_t Count() const { return m_Count.load(std::memory_order_acquire); }
    // Counts the removals, twice each: even while none is under way.
    std::uint64_t Layout() const { return m_Layout.load(std::memory_order_acquire); }
    // Copies the value of `name` (exact); false when there is no such
    // variable. `slot` and `layout`, when given, receive where it stood and
    // in which layout, for ReadSlot.
    bool Read(std::string_view name, Value& out, std::uint32_t* slot = nullptr, std::uint64_t* layout = nullptr) const;
    bool Contains(std::string_view name) const;
    // Copies the value of `slot` when the layout is still `layout` (the
    // slot then still holds the variable found there); false otherwise.
    bool ReadSlot(std::uint32_t slot, std::uint64_t layout, Value& out) const;
    // The names in creation order.
    std::vector<std::string> Names() const;

    // --- The writer, one thread at a time -----------------------------------------------------
    // The slot of `name` (exact) or NONE.
    std::uint32_t Find(std::string_view name) const;
    void Load(std::uint32_t slot, Value& out) const;
    void Store(std::uint32_t slot, Value const& value);
    // A new variable at the end of the order; NONE when every slot is
    // taken. The name must be new and at most MAX_NAME long.
    std::uint32_t Append(std::string_view name, Value const& value);
    // The name of a slot in use, copied into `buffer`.
    std::string_view NameOf(std::uint32_t slot, char (&buffer)[MAX_NAME + 1]) const;
    // Removes every variable without keep, the others keeping their order;
    // returns how many remain.
    std::size_t RemoveUnkept();

private:
    static constexpr std::size_t WORD = sizeof(std::uint64_t);
    static constexpr std::size_t VALUE_WORDS = sizeof(Value) / WORD;
    static constexpr std::size_t NAME_WORDS = (MAX_NAME + 1 + WORD - 1) / WORD;

    struct alignas(64) Slot {
        std::atomic<std::uint64_t> sequence{0};
        std::atomic<std::uint32_t> nameLength{0};
        std::atomic<std::uint64_t> name[NAME_WORDS];
        std::atomic<std::uint64_t> words[VALUE_WORDS];
    };

    // The name as words, zero after its end.
    struct Key {
        explicit Key(std::string_view name);
        std::size_t length;
        std::size_t hash;
        std::uint64_t words[NAME_WORDS];
    };

    // The slot the index names for key, or NONE; the reader checks the
    // layout around it.
    std::uint32_t Probe(Key const& key) const;
    bool Matches(Slot const& slot, Key const& key) const;
    void CopyOut(Slot const& slot, Value& out) const;
    void Insert(Key const& key, std::uint32_t slot);

    std::size_t const m_Capacity;
    std::size_t const m_IndexMask;
    std::unique_ptr<Slot[]> const m_Slots;
    // Slot + 1 per entry, 0 for none.
    std::unique_ptr<std::atomic<std::uint32_t>[]> const m_Index;
    std::unique_ptr<std::atomic<std::uint32_t>[]> const m_Order;
    std::atomic<std::size_t> m_Count{0};
    std::atomic<std::uint64_t> m_Layout{0};
    // The writer's: the keep flag of each slot, and the slots not in use
    // (made with room for all).
    std::unique_ptr<bool[]> const m_Keep;
    std::vector<std::uint32_t> m_Free;
};

} // namespace Corvane::Programs
