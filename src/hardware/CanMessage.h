#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "hardware/CanId.h"

namespace Corvane::Hardware {

// One classic CAN frame: identifier, 0 to 8 data bytes and the steady-clock
// time at which it was received or sent. Bytes at and beyond the length are 0.
class CanMessage {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Data = std::array<std::uint8_t, 8>;

    static constexpr unsigned MAX_LENGTH = 8;

    CanMessage() = default;
    // Copies `length` bytes and zeroes the rest; a length above 8 throws
    // std::out_of_range "invalid CAN message length".
    CanMessage(CanId id, unsigned length, Data const& data, TimePoint timestamp);
    CanMessage(CanId id, unsigned length, std::uint8_t const* data, TimePoint timestamp);

    // Both throw std::out_of_range "invalid CAN message length" for a length
    // outside 0..8 and leave the frame as it was.
    void SetLength(int length);
    void SetData(int length, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4,
                 std::uint8_t b5, std::uint8_t b6, std::uint8_t b7);

    // Age of the frame at `now`.
    std::chrono::steady_clock::duration GetDurationSince(TimePoint now) const { return now - m_Timestamp; }
    // Age of the frame now.
    std::chrono::steady_clock::duration GetDurationSince() const
    {
        return GetDurationSince(std::chrono::steady_clock::now());
    }

    CanId m_Id{0};
    unsigned m_Length = 0;
    Data m_Data{};
    TimePoint m_Timestamp{};
};

} // namespace Corvane::Hardware
