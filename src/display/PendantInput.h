#pragma once

#include <array>
#include <cstdint>

#include "display/PendantPacket.h"

namespace Corvane::Display {

// What the pendant's joysticks and keys mean: jog values in percent and the
// main loop's command codes.
namespace PendantInput {

using JogValues = std::array<float, 9>;

// Largest jog value a joystick gives, in percent.
constexpr float JOG_LIMIT = 50.0F;

// One joystick byte (128 = centre) as a jog value: 0 inside the dead band
// `bias` (taken as 0..128), else half the distance beyond it, truncated,
// and +-JOG_LIMIT beyond 100.
float JoystickValue(std::uint8_t byte, int bias);

// The nine jog values of a packet: the joysticks converted with `bias` and
// placed by the jog mode (modes 8 and up give no motion).
JogValues JogValuesOf(PendantPacket const& packet, int bias);

// The command a key code asks for.
struct KeyCommand {
    // The main loop's command code; 0: the key means nothing (any pending
    // command stays).
    int code = 0;
    // The parameter to set (reference joint, output channel); -1 leaves it.
    int parameter = -1;
    // True when the command carries the packet's value (the override).
    bool takesValue = false;
};

// digitalOutputs: the outputs' state, which decides whether keys 120 to 183
// switch their output on or off.
KeyCommand CommandOf(std::uint8_t key, bool const (&digitalOutputs)[64]);

} // namespace PendantInput

} // namespace Corvane::Display
