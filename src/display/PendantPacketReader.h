#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "display/PendantPacket.h"

namespace Corvane::Display {

// Collects the pendant's bytes across reads and cuts whole packets out of
// them. A packet starts with 0xFF 0x00; bytes before a start are dropped.
// The packets carry no length or checksum, so a packet counts as whole only
// once the next packet's start follows it, or once the line has paused
// behind it (a main-loop pass without a byte): the rest of a short packet
// and the head of the next one never pass for a packet of their own. Where
// the bytes fit two framings (0xFF 0x00 among the joystick bytes), the
// reader waits for the pause.
class PendantPacketReader {
public:
    // Fifteen packets.
    static constexpr std::size_t CAPACITY = 15 * PendantPacket::SIZE;

    // Where the next read may put its bytes; empty when the buffer is full.
    std::span<std::uint8_t> FreeSpace();
    // The first n bytes of FreeSpace() were filled.
    void Commit(std::size_t n);
    // Appends bytes (what does not fit is dropped).
    void Append(std::span<std::uint8_t const> bytes);

    // The oldest whole packet, taken off the buffer; none while the bytes
    // held do not make one yet. lineQuiet: the last pass's read brought
    // nothing, so the buffer ends where a packet ends.
    std::optional<PendantPacket> Take(bool lineQuiet);

    std::size_t Size() const { return m_Size; }
    void Clear() { m_Size = 0; }

private:
    void Drop(std::size_t n);
    std::optional<PendantPacket> TakeFront();
    // True when a start inside the first packet may be the real one
    // (0xFF 0x00 among its joystick bytes after lost bytes).
    bool Ambiguous() const;
    // Drops the bytes before the first packet start (a lone 0xFF at the
    // end is kept: it may be one).
    void Align();

    std::array<std::uint8_t, CAPACITY> m_Buffer{};
    std::size_t m_Size = 0;
};

} // namespace Corvane::Display
