/*
 * Splits the display's send buffer into key and bar entries, resynchronising one byte at a time
 * over anything else. EntryLength sizes the entry at a position, and Read copies out complete
 * ones. An incomplete tail waits in m_Held and is put in front of the next reply, so replies must
 * be passed in order.
 */
#include "display/EdipReplyReader.h"

#include <utility>

namespace Corvane::Display {

namespace {
constexpr std::uint8_t ESC = 0x1B;
constexpr std::size_t KEY_ENTRY = 4;
constexpr std::size_t BAR_ENTRY = 5;

// The length of the entry at `at`; 0 when it is none.
std::size_t EntryLength(std::vector<std::uint8_t> const& bytes, std::size_t at)
{
    if (bytes[at] != ESC) {
        return 0;
    }
    if (at + 1 >= bytes.size()) {
        return KEY_ENTRY; // cut off after ESC: decided by the next reply
    }
    switch (bytes[at + 1]) {
    case 'A':
        return KEY_ENTRY;
    case 'B':
        return BAR_ENTRY;
    default:
        return 0;
    }
}
} // namespace

std::vector<EdipReplyReader::Entry> EdipReplyReader::Read(std::span<std::uint8_t const> reply)
{
    std::vector<std::uint8_t> bytes = std::move(m_Held);
    m_Held.clear();
    bytes.insert(bytes.end(), reply.begin(), reply.end());
    std::vector<Entry> entries;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t const length = EntryLength(bytes, at);
        if (length == 0) {
            // Only one byte is skipped, so in ESC ESC 'A' the second ESC is still found.
            ++at;
            continue;
        }
        if (at + length > bytes.size()) {
            m_Held.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
            break;
        }
        Entry entry;
        entry.kind = bytes[at + 1] == 'A' ? Entry::KEY : Entry::BAR;
        entry.count = bytes[at + 2];
        entry.code = bytes[at + 3];
        // A key entry ends at offset 3, so offset 4 may lie past the buffer.
        entry.value = entry.kind == Entry::BAR ? bytes[at + 4] : 0;
        entries.push_back(entry);
        at += length;
    }
    return entries;
}

} // namespace Corvane::Display
