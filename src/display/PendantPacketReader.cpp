#include "display/PendantPacketReader.h"

#include <algorithm>
#include <cstring>

namespace Corvane::Display {

namespace {
constexpr std::uint8_t START = PendantPacket::START;
constexpr std::uint8_t SECOND = PendantPacket::SECOND;
constexpr std::size_t SIZE = PendantPacket::SIZE;
} // namespace

std::span<std::uint8_t> PendantPacketReader::FreeSpace()
{
    return std::span<std::uint8_t>(m_Buffer.data() + m_Size, CAPACITY - m_Size);
}

void PendantPacketReader::Commit(std::size_t n) { m_Size = std::min(CAPACITY, m_Size + n); }

void PendantPacketReader::Append(std::span<std::uint8_t const> bytes)
{
    std::size_t const n = std::min(bytes.size(), CAPACITY - m_Size);
    if (n > 0) {
        std::memcpy(m_Buffer.data() + m_Size, bytes.data(), n);
        m_Size += n;
    }
}

void PendantPacketReader::Drop(std::size_t n)
{
    n = std::min(n, m_Size);
    std::memmove(m_Buffer.data(), m_Buffer.data() + n, m_Size - n);
    m_Size -= n;
}

void PendantPacketReader::Align()
{
    std::size_t at = 0;
    while (at + 1 < m_Size && !(m_Buffer[at] == START && m_Buffer[at + 1] == SECOND)) {
        ++at;
    }
    if (at + 1 >= m_Size && !(at < m_Size && m_Buffer[at] == START)) {
        at = m_Size;
    }
    Drop(at);
}

std::optional<PendantPacket> PendantPacketReader::Take(bool lineQuiet)
{
    if (lineQuiet) {
        // The pendant paused: what is held ends with a whole packet, so the
        // packets are the 17-byte blocks counted back from the end. This
        // also finds the packets again when 0xFF 0x00 inside them (full and
        // no joystick deflection side by side) was taken for a start.
        Drop(m_Size % SIZE);
        while (m_Size >= SIZE && !(m_Buffer[0] == START && m_Buffer[1] == SECOND)) {
            Drop(SIZE);
        }
        return TakeFront();
    }
    while (true) {
        Align();
        if (m_Size < SIZE + 2) {
            // Whole only once the next start follows, or the line pauses.
            if (m_Size > SIZE && m_Buffer[SIZE] != START) {
                Drop(1);
                continue;
            }
            return std::nullopt;
        }
        if (m_Buffer[SIZE] == START && m_Buffer[SIZE + 1] == SECOND) {
            if (!Ambiguous()) {
                return TakeFront();
            }
            // Two framings fit the bytes held; the next pause tells. A full
            // buffer gives up its oldest bytes meanwhile.
            if (m_Size == CAPACITY) {
                Drop(SIZE);
                continue;
            }
            return std::nullopt;
        }
        // What follows is no packet start: this start was none either (a
        // short packet, or 0xFF 0x00 inside other bytes).
        Drop(1);
    }
}

bool PendantPacketReader::Ambiguous() const
{
    // A start inside the first packet that the bytes held do not rule out:
    // a start again 17 bytes further on, or nothing there yet.
    for (std::size_t k = 2; k < SIZE; ++k) {
        if (m_Buffer[k] != START || m_Buffer[k + 1] != SECOND) {
            continue;
        }
        std::size_t const next = k + SIZE;
        bool const ruledOut =
            (next < m_Size && m_Buffer[next] != START) || (next + 1 < m_Size && m_Buffer[next + 1] != SECOND);
        if (!ruledOut) {
            return true;
        }
    }
    return false;
}

std::optional<PendantPacket> PendantPacketReader::TakeFront()
{
    if (m_Size < SIZE) {
        return std::nullopt;
    }
    PendantPacket packet;
    std::memcpy(packet.bytes.data(), m_Buffer.data(), SIZE);
    Drop(SIZE);
    return packet;
}

} // namespace Corvane::Display
