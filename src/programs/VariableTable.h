#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
//   accessed atomically, stored with release and loaded with acquire, so a
//   copy that overlaps a write is well defined and merely thrown away.
// - Only the words a value uses are copied: its head (kind, keep, number,
//   publication count) always, the pose and joints when they differ from the
//   default state (a position's), and the rest of the state only when it
//   differs from the default too. A number copies three words, not a
//   whole state.
// - A slot's value head and pose lie in one array, touched at construction;
//   the names and the rest of the states lie in arrays of their own whose
//   pages the system provides zeroed on first use, so a table takes memory
//   for the names and whole states it holds, not for its capacity.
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
    // One variable's value.
    struct Value {
        int kind = 0;
        bool keep = false;
        // What a read filled in: the state's pose and joints differ from
        // the default (posed), and so does the rest of it (whole). A read
        // leaves the parts it did not fill as the caller made them: read
        // into a default Value, which holds what was stored. A write works
        // them out itself.
        bool posed = false;
        bool whole = false;
        double value = 0.0;
        // For the values the memory overlays with a publication (the robot's
        // position, the run states): the publication this value was written
        // after.
        std::uint64_t publishedAt = 0;
        StoredState state;
    };
    static_assert(std::is_trivially_copyable_v<Value>, "copied word by word");

    static constexpr std::size_t MAX_NAME = 255;
    static constexpr std::uint32_t NONE = UINT32_MAX;

    explicit VariableTable(std::size_t capacity);
    VariableTable(VariableTable const&) = delete;
    VariableTable& operator=(VariableTable const&) = delete;

    std::size_t Capacity() const { return m_Capacity; }
    // The bytes the table holds from construction on, and those it may take
    // as names and whole states are stored.
    std::size_t FixedBytes() const;
    std::size_t GrowableBytes() const;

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
    // Stores the value; `whole` is worked out here from the state.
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
    // kind, keep and whole; the number; publishedAt.
    static constexpr std::size_t HEAD_WORDS = 3;
    static constexpr std::size_t POSE_WORDS = StoredState::POSE_BYTES / WORD;
    static constexpr std::size_t CORE_WORDS = 1 + HEAD_WORDS + POSE_WORDS; // with the sequence
    static constexpr std::size_t REST_BYTES = sizeof(StoredState) - StoredState::POSE_BYTES;
    static constexpr std::size_t REST_WORDS = (REST_BYTES + WORD - 1) / WORD;
    static constexpr std::size_t NAME_WORDS = (MAX_NAME + 1 + WORD - 1) / WORD;
    static constexpr std::size_t NAME_RECORD_WORDS = 1 + NAME_WORDS; // with the length

    // The name as words, zero after its end up to the end of its last word.
    struct Key {
        explicit Key(std::string_view name);
        std::size_t length;
        std::size_t hash;
        std::uint64_t words[NAME_WORDS];
    };

    struct FreeWords {
        void operator()(std::uint64_t* words) const { std::free(words); }
    };
    using Words = std::unique_ptr<std::uint64_t[], FreeWords>;
    // `count` words, zero; the system provides their pages on first use.
    static Words ZeroWords(std::size_t count);

    std::uint64_t* Core(std::uint32_t slot) const { return m_Core.get() + slot * CORE_WORDS; }
    std::uint64_t* Rest(std::uint32_t slot) const { return m_Rest.get() + slot * REST_WORDS; }
    std::uint64_t* Name(std::uint32_t slot) const { return m_Names.get() + slot * NAME_RECORD_WORDS; }

    // The slot the index names for key, or NONE; the reader checks the
    // layout around it.
    std::uint32_t Probe(Key const& key) const;
    // Read and Contains: the slot of name, its value copied into out (when
    // given), retried until no layout change came between.
    bool Find(std::string_view name, Value* out, std::uint32_t* slot, std::uint64_t* layout) const;
    bool Matches(std::uint32_t slot, Key const& key) const;
    void CopyOut(std::uint32_t slot, Value& out) const;
    void Insert(Key const& key, std::uint32_t slot);

    std::size_t const m_Capacity;
    std::size_t const m_IndexMask;
    // Per slot: the sequence, the head and the pose.
    Words const m_Core;
    // Per slot: the rest of a whole state.
    Words const m_Rest;
    // Per slot: the name's length and its characters.
    Words const m_Names;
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
