/*
 * Keeps named grids in a fixed set of slots that one thread writes while others read without
 * locks. Set fills m_Scratch, publishes it into a slot and only then raises m_HighWater, which
 * bounds every search. Read finds a slot by name, copies it and checks the name again, because the
 * writer may have reused the slot in between.
 */
#include "programs/MatrixTable.h"

#include <cstddef>
#include <cstring>

namespace Corvane::Programs {

bool MatrixTable::Names(Header const& header, std::string_view name)
{
    return header.used != 0 && header.length == name.size()
        && std::memcmp(header.name, name.data(), name.size()) == 0;
}

bool MatrixTable::HeaderOf(std::size_t slot, Header& out) const
{
    // A result of 0 from ReadBytes counts as no readable entry, and out must not be used then.
    return m_Slots[slot].ReadBytes(offsetof(Entry, header), sizeof(Header), &out) != 0;
}

std::size_t MatrixTable::Find(std::string_view name) const
{
    // The length first, the name only where it fits: a slot's name is read
    // only for a likely match. A reader's Read checks the whole entry it
    // copies again.
    struct Head {
        std::uint32_t used;
        std::uint32_t keep;
        std::uint32_t length;
    };
    static_assert(offsetof(Header, name) == sizeof(Head), "the head comes first");
    // Pairs with the release store in Set: a reader that sees the raised count also sees the entry
    // published before it.
    std::size_t const slots = m_HighWater.load(std::memory_order_acquire);
    Head head{};
    char text[MAX_NAME + 1];
    for (std::size_t slot = 0; slot < slots; ++slot) {
        if (m_Slots[slot].ReadBytes(offsetof(Entry, header), sizeof(Head), &head) == 0 || head.used == 0
            || head.length != name.size()) {
            continue;
        }
        // The length already matched a stored one, and Set stores none above MAX_NAME, so the name
        // fits into text.
        if (m_Slots[slot].ReadBytes(offsetof(Entry, header) + offsetof(Header, name), name.size(), text) != 0
            && std::memcmp(text, name.data(), name.size()) == 0) {
            return slot;
        }
    }
    // CAPACITY is no valid index and stands for not found.
    return CAPACITY;
}

bool MatrixTable::Contains(std::string_view name) const { return Find(name) != CAPACITY; }

bool MatrixTable::Read(std::string_view name, MatrixDefinition& out) const
{
    // The slot may be taken by another grid between the search and the
    // copy: the copy names its grid, and the search goes again then.
    for (;;) {
        std::size_t const slot = Find(name);
        if (slot == CAPACITY) {
            return false;
        }
        Entry entry;
        // Either the copy failed or the slot now holds another grid. The new search ends with
        // false if the name is really gone.
        if (m_Slots[slot].Read(entry) == 0 || !Names(entry.header, name)) {
            continue;
        }
        Grid const& grid = entry.grid;
        grid.origin.CopyTo(out.origin);
        for (int k = 0; k < 3; ++k) {
            out.vectorB[k] = grid.vectorB[k];
            out.vectorC[k] = grid.vectorC[k];
            out.abcB[k] = grid.abcB[k];
            out.abcC[k] = grid.abcC[k];
        }
        out.cntX = grid.cntX;
        out.cntY = grid.cntY;
        out.factorX = grid.factorX;
        out.factorY = grid.factorY;
        return true;
    }
}

MatrixTable::SetResult MatrixTable::Set(std::string_view name, MatrixDefinition const& definition, bool keep)
{
    // Checked before the copy into the fixed name array below.
    if (name.size() > MAX_NAME) {
        return SetResult::NameTooLong;
    }
    // An existing name keeps its slot, so a name does not end up in two slots.
    std::size_t slot = Find(name);
    if (slot == CAPACITY) {
        // The first free slot, or a new one.
        std::size_t const slots = m_HighWater.load(std::memory_order_relaxed);
        Header header;
        for (std::size_t free = 0; free < slots && slot == CAPACITY; ++free) {
            // A slot that cannot be read counts as free, like one marked unused.
            if (!HeaderOf(free, header) || header.used == 0) {
                slot = free;
            }
        }
        if (slot == CAPACITY) {
            if (slots == CAPACITY) {
                return SetResult::Full;
            }
            // With slots 0..2 in use the new grid goes to slot 3, and the count becomes 4 after
            // publishing.
            slot = slots;
        }
    }
    Entry& entry = m_Scratch;
    // Clears the previous name, so no rest of a longer one stays behind a shorter one.
    entry.header = Header{};
    entry.header.used = 1;
    entry.header.keep = keep ? 1 : 0;
    entry.header.length = static_cast<std::uint32_t>(name.size());
    std::memcpy(entry.header.name, name.data(), name.size());
    Grid& grid = entry.grid;
    grid.origin = StoredState::From(definition.origin);
    for (int k = 0; k < 3; ++k) {
        grid.vectorB[k] = definition.vectorB[k];
        grid.vectorC[k] = definition.vectorC[k];
        grid.abcB[k] = definition.abcB[k];
        grid.abcC[k] = definition.abcC[k];
    }
    grid.cntX = definition.cntX;
    grid.cntY = definition.cntY;
    grid.factorX = definition.factorX;
    grid.factorY = definition.factorY;
    m_Slots[slot].Publish(entry);
    // Only after Publish: raised earlier, the count would lead readers to a slot without its
    // entry. Reusing a slot below it changes nothing here.
    if (slot >= m_HighWater.load(std::memory_order_relaxed)) {
        m_HighWater.store(slot + 1, std::memory_order_release);
    }
    return SetResult::Stored;
}

void MatrixTable::RemoveUnkept()
{
    std::size_t const slots = m_HighWater.load(std::memory_order_relaxed);
    Header header;
    for (std::size_t slot = 0; slot < slots; ++slot) {
        if (HeaderOf(slot, header) && header.used != 0 && header.keep == 0) {
            // An all-zero entry has used 0, which hides the slot from Find and offers it to Set.
            // The high-water mark stays, as later slots may still be in use.
            m_Scratch = Entry{};
            m_Slots[slot].Publish(m_Scratch);
        }
    }
}

} // namespace Corvane::Programs
