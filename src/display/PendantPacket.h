#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Corvane::Display {

// One packet of the pendant: 0xFF 0x00, an unused byte, the jog mode, a
// value (the override of key 60), nine joystick bytes (128 = centre), the
// key code and two unused bytes.
struct PendantPacket {
    static constexpr std::size_t SIZE = 17;
    static constexpr std::uint8_t START = 0xFF;
    static constexpr std::uint8_t SECOND = 0x00;
    static constexpr std::size_t JOYSTICKS = 9;

    std::array<std::uint8_t, SIZE> bytes{};

    std::uint8_t JogMode() const { return bytes[3]; }
    std::uint8_t Value() const { return bytes[4]; }
    std::uint8_t Joystick(std::size_t i) const { return bytes[5 + i]; }
    std::uint8_t Key() const { return bytes[14]; }
};

} // namespace Corvane::Display
