/*
 * Keeps named values in a fixed number of slots that can be read without a lock while one thread
 * changes them. A name is hashed into m_Index, which leads to the slot holding its name, core
 * words and rest words. Two kinds of counter are odd during a change: one per slot for Store, and
 * m_Layout for RemoveUnkept. Readers copy first and then discard the copy if the counter has
 * moved. Append leaves m_Layout alone, so slots found earlier stay valid. Calls that change the
 * table must not overlap.
 */
#include "programs/VariableTable.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <thread>

namespace Corvane::Programs {

namespace {

using Word = std::atomic_ref<std::uint64_t>;
// The words are plain uint64_t in allocated blocks, so their natural alignment has to be enough
// for atomic access.
static_assert(Word::required_alignment <= alignof(std::uint64_t));

// Smallest power of two that is at least twice the capacity: 100 gives 256. A mask can then wrap
// positions, and the spare entries guarantee that Probe meets an empty one and stops.
std::size_t IndexSize(std::size_t capacity)
{
    std::size_t size = 1;
    while (size < 2 * capacity) {
        size *= 2;
    }
    return size;
}

// Acquire keeps later loads behind this one, so the counter check after a copy really happens
// after the copied words were read. The cast is there because atomic_ref needs a non-const object.
std::uint64_t LoadWord(std::uint64_t const* word)
{
    return Word(*const_cast<std::uint64_t*>(word)).load(std::memory_order_acquire);
}

// Release keeps earlier stores ahead of this one: a reader that sees a new data word also sees the
// odd counter stored before it.
void StoreWord(std::uint64_t* word, std::uint64_t value) { Word(*word).store(value, std::memory_order_release); }

// Copies `count` bytes from words loaded one by one.
void LoadBytes(std::uint64_t const* words, unsigned char* bytes, std::size_t count)
{
    std::size_t const whole = count / sizeof(std::uint64_t);
    for (std::size_t i = 0; i < whole; ++i) {
        std::uint64_t const word = LoadWord(words + i);
        std::memcpy(bytes + i * sizeof word, &word, sizeof word);
    }
    // A count of 12 takes one whole word and the first 4 bytes of the next, and writes nothing
    // beyond the target's 12 bytes.
    if (std::size_t const tail = count % sizeof(std::uint64_t); tail != 0) {
        std::uint64_t const word = LoadWord(words + whole);
        std::memcpy(bytes + whole * sizeof word, &word, tail);
    }
}

// Stores `count` bytes as words, the last one filled up with zeros.
void StoreBytes(std::uint64_t* words, unsigned char const* bytes, std::size_t count)
{
    std::size_t const whole = count / sizeof(std::uint64_t);
    for (std::size_t i = 0; i < whole; ++i) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i * sizeof word, sizeof word);
        StoreWord(words + i, word);
    }
    if (std::size_t const tail = count % sizeof(std::uint64_t); tail != 0) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + whole * sizeof word, tail);
        StoreWord(words + whole, word);
    }
}

// The head word: the kind, keep, and how much of the state is stored
// (neither bit: the default state, as numbers have it; POSE: the pose and
// joints; WHOLE: all of it).
constexpr std::uint64_t KIND_MASK = 0xffffffffu;
// The flags sit above the 32 bits of the kind: kind 2 with keep and pose gives 0x300000002.
constexpr std::uint64_t KEEP_BIT = std::uint64_t{1} << 32;
constexpr std::uint64_t POSE_BIT = std::uint64_t{1} << 33;
constexpr std::uint64_t WHOLE_BIT = std::uint64_t{1} << 34;

} // namespace

// Cuts a longer name to MAX_NAME, so look-ups and Append refuse such names beforehand; otherwise
// two names that differ only after the cut would match.
VariableTable::Key::Key(std::string_view name) : length(std::min(name.size(), MAX_NAME)), hash(14695981039346656037ull)
{
    // Only the words the name covers: the rest are never compared.
    std::fill_n(words, (length + WORD - 1) / WORD, std::uint64_t{0});
    // Ten characters fill one word and two bytes of the second. The zeros behind them let Matches
    // compare whole words.
    std::memcpy(words, name.data(), length);
    for (std::size_t i = 0; i < length; ++i) {
        hash = (hash ^ static_cast<unsigned char>(name[i])) * 1099511628211ull;
    }
}

VariableTable::Words VariableTable::ZeroWords(std::size_t count)
{
    auto* const words = static_cast<std::uint64_t*>(std::calloc(count, WORD));
    if (words == nullptr) {
        throw std::bad_alloc();
    }
    return Words(words);
}

VariableTable::VariableTable(std::size_t capacity)
    : m_Capacity(capacity), m_IndexMask(IndexSize(capacity) - 1), m_Core(ZeroWords(capacity * CORE_WORDS)),
      m_Rest(ZeroWords(capacity * REST_WORDS)), m_Names(ZeroWords(capacity * NAME_RECORD_WORDS)),
      m_Index(new std::atomic<std::uint32_t>[IndexSize(capacity)]), m_Order(new std::atomic<std::uint32_t>[capacity]),
      m_Keep(new bool[capacity]())
{
    // The heads and poses are written now, so that writing a variable later
    // never waits for the system to provide a page.
    std::fill_n(m_Core.get(), capacity * CORE_WORDS, std::uint64_t{0});
    // 0 marks an empty entry, which is why entries hold the slot plus one.
    for (std::size_t i = 0; i <= m_IndexMask; ++i) {
        m_Index[i].store(0, std::memory_order_relaxed);
    }
    // Room for all slots, so RemoveUnkept can give slots back without allocating. The list is
    // filled downwards because Append takes from the back: slot 0 goes out first.
    m_Free.reserve(capacity);
    for (std::size_t i = capacity; i > 0; --i) {
        m_Free.push_back(static_cast<std::uint32_t>(i - 1));
    }
}

std::size_t VariableTable::FixedBytes() const
{
    // The two 32-bit numbers per slot are its entries in m_Order and m_Free; the bool is its
    // m_Keep flag.
    return m_Capacity * (CORE_WORDS * WORD + 2 * sizeof(std::atomic<std::uint32_t>) + sizeof(bool)) +
        (m_IndexMask + 1) * sizeof(std::atomic<std::uint32_t>);
}

// The constructor does not write the rest and name blocks itself, so the system may provide their
// pages as slots come into use.
std::size_t VariableTable::GrowableBytes() const { return m_Capacity * (REST_WORDS + NAME_RECORD_WORDS) * WORD; }

// A name that is too long returns false and leaves slot and layout untouched. A name that is not
// found sets slot to NONE and still reports the layout.
bool VariableTable::Find(std::string_view name, Value* out, std::uint32_t* slot, std::uint64_t* layout) const
{
    if (name.size() > MAX_NAME) {
        return false;
    }
    Key const key(name);
    for (;;) {
        std::uint64_t const before = m_Layout.load(std::memory_order_acquire);
        // While the index is being rebuilt, a stored name could seem to be missing.
        if ((before & 1) != 0) {
            std::this_thread::yield();
            continue;
        }
        std::uint32_t const found = Probe(key);
        if (found != NONE && out != nullptr) {
            CopyOut(found, *out);
        }
        // An unchanged number means that no removal ran between probe and copy, so slot and layout
        // belong together and can be passed to ReadSlot later.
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

bool VariableTable::Read(std::string_view name, Value& out, std::uint32_t* slot, std::uint64_t* layout) const
{
    return Find(name, &out, slot, layout);
}

bool VariableTable::Contains(std::string_view name) const { return Find(name, nullptr, nullptr, nullptr); }

// Skips hashing and name comparison, so slot and layout must come from the same successful
// look-up.
bool VariableTable::ReadSlot(std::uint32_t slot, std::uint64_t layout, Value& out) const
{
    if (slot >= m_Capacity || m_Layout.load(std::memory_order_acquire) != layout) {
        return false;
    }
    CopyOut(slot, out);
    // A removal during the copy may have freed the slot for another name. On false, out may
    // already have been written.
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
        // The names come in the order in which they were appended.
        std::size_t const count = std::min(Count(), m_Capacity);
        names.clear();
        names.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            char buffer[MAX_NAME + 1];
            std::uint32_t const slot = m_Order[i].load(std::memory_order_acquire);
            names.emplace_back(slot < m_Capacity ? NameOf(slot, buffer) : std::string_view());
        }
        if (m_Layout.load(std::memory_order_acquire) == before) {
            return names;
        }
    }
}

// Has no layout check, so the result holds only as long as RemoveUnkept does not run.
std::uint32_t VariableTable::Find(std::string_view name) const
{
    return name.size() > MAX_NAME ? NONE : Probe(Key(name));
}

void VariableTable::Load(std::uint32_t slot, Value& out) const { CopyOut(slot, out); }

void VariableTable::Store(std::uint32_t slot, Value const& value)
{
    // The rest is never stored without the pose, even if the pose is at its default.
    bool const whole = !value.state.RestIsDefault();
    bool const pose = whole || !value.state.PoseIsDefault();
    std::uint64_t* const core = Core(slot);
    std::uint64_t const sequence = Word(*core).load(std::memory_order_relaxed);
    // Odd while the words change, even again at the end: 4 becomes 5, then 6. CopyOut rejects a
    // copy taken in between.
    StoreWord(core, sequence + 1);
    // Going through uint32_t keeps a negative kind from spreading its sign into the flag bits.
    std::uint64_t head = static_cast<std::uint32_t>(value.kind);
    head |= value.keep ? KEEP_BIT : 0;
    head |= pose ? POSE_BIT : 0;
    head |= whole ? WHOLE_BIT : 0;
    StoreWord(core + 1, head);
    StoreWord(core + 2, std::bit_cast<std::uint64_t>(value.value));
    StoreWord(core + 3, value.publishedAt);
    if (pose) {
        StoreBytes(core + 1 + HEAD_WORDS, reinterpret_cast<unsigned char const*>(&value.state),
                   StoredState::POSE_BYTES);
    }
    // A skipped part keeps its old words in the slot; the cleared flag stops CopyOut from reading
    // them. Plain numbers thus leave the rest block untouched.
    if (whole) {
        StoreBytes(Rest(slot), reinterpret_cast<unsigned char const*>(&value.state) + StoredState::POSE_BYTES,
                   REST_BYTES);
    }
    StoreWord(core, sequence + 2);
    m_Keep[slot] = value.keep;
}

// Does not look for an existing entry: the caller has to make sure that the name is new. Returns
// NONE when no slot is free or the name is too long.
std::uint32_t VariableTable::Append(std::string_view name, Value const& value)
{
    if (m_Free.empty() || name.size() > MAX_NAME) {
        return NONE;
    }
    std::uint32_t const slot = m_Free.back();
    m_Free.pop_back();
    Key const key(name);
    std::uint64_t* const record = Name(slot);
    for (std::size_t i = 0; i * WORD < key.length; ++i) {
        StoreWord(record + 1 + i, key.words[i]);
    }
    StoreWord(record, key.length);
    Store(slot, value);
    // Comes after name and value are complete, because from here on readers can find the slot.
    Insert(key, slot);
    std::size_t const count = m_Count.load(std::memory_order_relaxed);
    m_Order[count].store(slot, std::memory_order_release);
    // Raised last, so Names does not reach an order entry before it is set.
    m_Count.store(count + 1, std::memory_order_release);
    return slot;
}

// The view points into the caller's buffer and has no terminating zero.
std::string_view VariableTable::NameOf(std::uint32_t slot, char (&buffer)[MAX_NAME + 1]) const
{
    std::uint64_t const* const record = Name(slot);
    std::size_t const length = std::min<std::size_t>(LoadWord(record), MAX_NAME);
    LoadBytes(record + 1, reinterpret_cast<unsigned char*>(buffer), length);
    return {buffer, length};
}

// Drops the variables without keep and returns how many remain. The layout number moves on by two
// even if nothing is dropped, so remembered slots have to be looked up again.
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
            // Closes the gaps in place: slots 4, 7, 9 with 7 unkept become 4, 9, and the next
            // Append reuses 7. kept never passes i, so no unread entry is overwritten.
            m_Order[kept++].store(slot, std::memory_order_release);
        } else {
            m_Free.push_back(slot);
        }
    }
    // The index is rebuilt as a whole, because emptying single entries would cut the probe chains
    // that run across them.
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

// Walks from the hashed position to the next entries, wrapping at the end, until the name matches
// or an empty entry shows that it is absent.
std::uint32_t VariableTable::Probe(Key const& key) const
{
    for (std::size_t i = key.hash & m_IndexMask;; i = (i + 1) & m_IndexMask) {
        std::uint32_t const entry = m_Index[i].load(std::memory_order_acquire);
        if (entry == 0) {
            return NONE;
        }
        if (entry <= m_Capacity && Matches(entry - 1, key)) {
            return entry - 1;
        }
    }
}

bool VariableTable::Matches(std::uint32_t slot, Key const& key) const
{
    std::uint64_t const* const record = Name(slot);
    if (LoadWord(record) != key.length) {
        return false;
    }
    for (std::size_t i = 0; i * WORD < key.length; ++i) {
        if (LoadWord(record + 1 + i) != key.words[i]) {
            return false;
        }
    }
    return true;
}

// Expects out.state to hold defaults: parts that the slot does not store are not written, and
// posed and whole tell which ones were.
void VariableTable::CopyOut(std::uint32_t slot, Value& out) const
{
    static StoredState const EMPTY_STATE;
    std::uint64_t const* const core = Core(slot);
    auto* const state = reinterpret_cast<unsigned char*>(&out.state);
    auto const* const defaults = reinterpret_cast<unsigned char const*>(&EMPTY_STATE);
    // The parts of out.state a copy thrown away has filled.
    bool poseFilled = false;
    bool restFilled = false;
    for (;;) {
        std::uint64_t const before = LoadWord(core);
        if ((before & 1) == 0) {
            std::uint64_t const head = LoadWord(core + 1);
            int const kind = static_cast<int>(static_cast<std::uint32_t>(head & KIND_MASK));
            bool const pose = (head & POSE_BIT) != 0;
            bool const whole = (head & WHOLE_BIT) != 0;
            out.kind = kind;
            out.keep = (head & KEEP_BIT) != 0;
            out.posed = pose;
            out.whole = whole;
            out.value = std::bit_cast<double>(LoadWord(core + 2));
            out.publishedAt = LoadWord(core + 3);
            if (pose) {
                LoadBytes(core + 1 + HEAD_WORDS, state, StoredState::POSE_BYTES);
            }
            if (whole) {
                LoadBytes(Rest(slot), state + StoredState::POSE_BYTES, REST_BYTES);
            }
            if (LoadWord(core) == before) {
                // What the copies thrown away left behind goes back to the
                // default, as the caller made it.
                if (poseFilled && !pose) {
                    std::memcpy(state, defaults, StoredState::POSE_BYTES);
                }
                if (restFilled && !whole) {
                    std::memcpy(state + StoredState::POSE_BYTES, defaults + StoredState::POSE_BYTES, REST_BYTES);
                }
                return;
            }
            // Remembered for the next round: if this one copied a pose and the variable has since
            // become a number, the pose must be reset.
            poseFilled = poseFilled || pose;
            restFilled = restFilled || whole;
        }
        std::this_thread::yield();
    }
}

// Expects a key that is not in the index yet. The release store makes the name and value written
// before it visible to a reader that finds the entry.
void VariableTable::Insert(Key const& key, std::uint32_t slot)
{
    std::size_t i = key.hash & m_IndexMask;
    while (m_Index[i].load(std::memory_order_relaxed) != 0) {
        i = (i + 1) & m_IndexMask;
    }
    m_Index[i].store(slot + 1, std::memory_order_release);
}

} // namespace Corvane::Programs
