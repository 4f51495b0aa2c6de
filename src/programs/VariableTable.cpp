#include "programs/VariableTable.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace Corvane::Programs {

namespace {

std::size_t IndexSize(std::size_t capacity)
{
    std::size_t size = 1;
    while (size < 2 * capacity) {
        size *= 2;
    }
    return size;
}

} // namespace

VariableTable::Key::Key(std::string_view name) : length(std::min(name.size(), MAX_NAME)), hash(14695981039346656037ull)
{
    std::fill(std::begin(words), std::end(words), 0);
    std::memcpy(words, name.data(), length);
    for (std::size_t i = 0; i < length; ++i) {
        hash = (hash ^ static_cast<unsigned char>(name[i])) * 1099511628211ull;
    }
}

VariableTable::VariableTable(std::size_t capacity)
    : m_Capacity(capacity), m_IndexMask(IndexSize(capacity) - 1), m_Slots(new Slot[capacity]),
      m_Index(new std::atomic<std::uint32_t>[IndexSize(capacity)]),
      m_Order(new std::atomic<std::uint32_t>[capacity]), m_Keep(new bool[capacity]())
{
    for (std::size_t i = 0; i <= m_IndexMask; ++i) {
        m_Index[i].store(0, std::memory_order_relaxed);
    }
    m_Free.reserve(capacity);
    for (std::size_t i = capacity; i > 0; --i) {
        m_Free.push_back(static_cast<std::uint32_t>(i - 1));
    }
}

bool VariableTable::Read(std::string_view name, Value& out, std::uint32_t* slot, std::uint64_t* layout) const
{
    if (name.size() > MAX_NAME) {
        return false;
    }
    Key const key(name);
    for (;;) {
        std::uint64_t const before = m_Layout.load(std::memory_order_acquire);
        if ((before & 1) != 0) {
            std::this_thread::yield();
            continue;
        }
        std::uint32_t const found = Probe(key);
        if (found != NONE) {
            CopyOut(m_Slots[found], out);
        }
        if (m_Layout.load(std::memory_order_acquire) == before) {
            if (slot != nullptr) {
                *slot = found;
            }
            if (layout != nullptr) {
                *layout = before;
            }
            return found != NONE;
        }
    }
}

bool VariableTable::Contains(std::string_view name) const
{
    if (name.size() > MAX_NAME) {
        return false;
    }
    Key const key(name);
    for (;;) {
        std::uint64_t const before = m_Layout.load(std::memory_order_acquire);
        if ((before & 1) != 0) {
            std::this_thread::yield();
            continue;
        }
        std::uint32_t const found = Probe(key);
        if (m_Layout.load(std::memory_order_acquire) == before) {
            return found != NONE;
        }
    }
}

bool VariableTable::ReadSlot(std::uint32_t slot, std::uint64_t layout, Value& out) const
{
    if (slot >= m_Capacity || m_Layout.load(std::memory_order_acquire) != layout) {
        return false;
    }
    CopyOut(m_Slots[slot], out);
    return m_Layout.load(std::memory_order_acquire) == layout;
}

std::vector<std::string> VariableTable::Names() const
{
    std::vector<std::string> names;
    for (;;) {
        std::uint64_t const before = m_Layout.load(std::memory_order_acquire);
        if ((before & 1) != 0) {
            std::this_thread::yield();
            continue;
        }
        std::size_t const count = std::min(Count(), m_Capacity);
        names.clear();
        names.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            char buffer[MAX_NAME + 1];
            names.emplace_back(NameOf(m_Order[i].load(std::memory_order_acquire), buffer));
        }
        if (m_Layout.load(std::memory_order_acquire) == before) {
            return names;
        }
    }
}

std::uint32_t VariableTable::Find(std::string_view name) const
{
    return name.size() > MAX_NAME ? NONE : Probe(Key(name));
}

void VariableTable::Load(std::uint32_t slot, Value& out) const { CopyOut(m_Slots[slot], out); }

void VariableTable::Store(std::uint32_t slot, Value const& value)
{
    Slot& target = m_Slots[slot];
    std::uint64_t const sequence = target.sequence.load(std::memory_order_relaxed);
    target.sequence.store(sequence + 1, std::memory_order_relaxed);
    auto const* bytes = reinterpret_cast<unsigned char const*>(&value);
    for (std::size_t i = 0; i < VALUE_WORDS; ++i) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i * WORD, WORD);
        target.words[i].store(word, std::memory_order_release);
    }
    target.sequence.store(sequence + 2, std::memory_order_release);
    m_Keep[slot] = value.keep;
}

std::uint32_t VariableTable::Append(std::string_view name, Value const& value)
{
    if (m_Free.empty() || name.size() > MAX_NAME) {
        return NONE;
    }
    std::uint32_t const slot = m_Free.back();
    m_Free.pop_back();
    Key const key(name);
    Slot& target = m_Slots[slot];
    for (std::size_t i = 0; i < NAME_WORDS; ++i) {
        target.name[i].store(key.words[i], std::memory_order_release);
    }
    target.nameLength.store(static_cast<std::uint32_t>(key.length), std::memory_order_release);
    Store(slot, value);
    Insert(key, slot);
    std::size_t const count = m_Count.load(std::memory_order_relaxed);
    m_Order[count].store(slot, std::memory_order_release);
    m_Count.store(count + 1, std::memory_order_release);
    return slot;
}

std::string_view VariableTable::NameOf(std::uint32_t slot, char (&buffer)[MAX_NAME + 1]) const
{
    Slot const& source = m_Slots[slot];
    std::size_t const length = std::min<std::size_t>(source.nameLength.load(std::memory_order_acquire), MAX_NAME);
    for (std::size_t i = 0; i * WORD < length; ++i) {
        std::uint64_t const word = source.name[i].load(std::memory_order_acquire);
        std::memcpy(buffer + i * WORD, &word, std::min(WORD, length - i * WORD));
    }
    return {buffer, length};
}

std::size_t VariableTable::RemoveUnkept()
{
    std::uint64_t const layout = m_Layout.load(std::memory_order_relaxed);
    // Odd: readers that see any of the changes below start again.
    m_Layout.store(layout + 1, std::memory_order_relaxed);
    std::size_t const count = m_Count.load(std::memory_order_relaxed);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t const slot = m_Order[i].load(std::memory_order_relaxed);
        if (m_Keep[slot]) {
            m_Order[kept++].store(slot, std::memory_order_release);
        } else {
            m_Free.push_back(slot);
        }
    }
    for (std::size_t i = 0; i <= m_IndexMask; ++i) {
        m_Index[i].store(0, std::memory_order_release);
    }
    for (std::size_t i = 0; i < kept; ++i) {
        std::uint32_t const slot = m_Order[i].load(std::memory_order_relaxed);
        char buffer[MAX_NAME + 1];
        Insert(Key(NameOf(slot, buffer)), slot);
    }
    m_Count.store(kept, std::memory_order_release);
    m_Layout.store(layout + 2, std::memory_order_release);
    return kept;
}

std::uint32_t VariableTable::Probe(Key const& key) const
{
    for (std::size_t i = key.hash & m_IndexMask;; i = (i + 1) & m_IndexMask) {
        std::uint32_t const entry = m_Index[i].load(std::memory_order_acquire);
        if (entry == 0) {
            return NONE;
        }
        if (entry <= m_Capacity && Matches(m_Slots[entry - 1], key)) {
            return entry - 1;
        }
    }
}

bool VariableTable::Matches(Slot const& slot, Key const& key) const
{
    if (slot.nameLength.load(std::memory_order_acquire) != key.length) {
        return false;
    }
    for (std::size_t i = 0; i * WORD < key.length; ++i) {
        if (slot.name[i].load(std::memory_order_acquire) != key.words[i]) {
            return false;
        }
    }
    return true;
}

void VariableTable::CopyOut(Slot const& slot, Value& out) const
{
    auto* bytes = reinterpret_cast<unsigned char*>(&out);
    for (;;) {
        std::uint64_t const before = slot.sequence.load(std::memory_order_acquire);
        if ((before & 1) == 0) {
            for (std::size_t i = 0; i < VALUE_WORDS; ++i) {
                std::uint64_t const word = slot.words[i].load(std::memory_order_acquire);
                std::memcpy(bytes + i * WORD, &word, WORD);
            }
            if (slot.sequence.load(std::memory_order_relaxed) == before) {
                return;
            }
        }
        std::this_thread::yield();
    }
}

void VariableTable::Insert(Key const& key, std::uint32_t slot)
{
    std::size_t i = key.hash & m_IndexMask;
    while (m_Index[i].load(std::memory_order_relaxed) != 0) {
        i = (i + 1) & m_IndexMask;
    }
    m_Index[i].store(slot + 1, std::memory_order_release);
}

} // namespace Corvane::Programs
