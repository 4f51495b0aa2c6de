#pragma once

// The wire format of the controller's own module protocol that the
// HardwareProtocolDEDEVAD2*.cpp files share: frame kinds, command codes and
// big-endian fields. Only those files include this header.

#include <cstdint>

#include "hardware/CanMessage.h"

namespace Corvane::Hardware::DEDEVAD2Wire {

// Frame kinds (byte 0).
inline constexpr std::uint8_t FRAME_POSITION = 0x14;
inline constexpr std::uint8_t FRAME_VELOCITY = 0x25;
inline constexpr std::uint8_t FRAME_TORQUE = 0x16;
inline constexpr std::uint8_t FRAME_COMMAND = 0x01;
inline constexpr std::uint8_t FRAME_EVENT = 0x07;
inline constexpr std::uint8_t FRAME_ADVANCED_ERROR = 0xE0;
inline constexpr std::uint8_t FRAME_TEMPERATURE = 0x12;

// Command codes (byte 1 of a command frame).
inline constexpr std::uint8_t CMD_RESET_ERROR = 0x06;
inline constexpr std::uint8_t CMD_SET_ZERO = 0x08;
inline constexpr std::uint8_t CMD_ENABLE = 0x09;
inline constexpr std::uint8_t CMD_DISABLE = 0x0A;
inline constexpr std::uint8_t CMD_REFERENCE = 0x0B;
inline constexpr std::uint8_t CMD_ALIGN = 0x0C;
inline constexpr std::uint8_t CMD_PING = 0xCC;
inline constexpr std::uint8_t CMD_RESTART = 0xCF;

inline std::uint16_t BigEndian16(CanMessage const& frame, unsigned first)
{
    return static_cast<std::uint16_t>((frame.m_Data[first] << 8) | frame.m_Data[first + 1]);
}

inline std::int32_t BigEndian32(CanMessage const& frame, unsigned first)
{
    std::uint32_t value = 0;
    for (unsigned i = 0; i < 4; ++i) {
        value = (value << 8) | frame.m_Data[first + i];
    }
    return static_cast<std::int32_t>(value);
}

} // namespace Corvane::Hardware::DEDEVAD2Wire
