/*
 * Translates the pendant's raw joystick and key bytes into jog values and main-loop commands.
 * JogValuesOf runs each joystick through JoystickValue and then orders and signs the results by
 * jog mode. CommandOf computes the output keys' commands and looks the others up in a table.
 * Nothing is stored between calls, so the result depends on the arguments alone.
 */
#include "display/PendantInput.h"

#include <algorithm>

#include "robotmaster/MainCommands.h"

namespace Corvane::Display::PendantInput {

namespace {

// The main loop's command codes the pendant's keys produce, under the
// pendant's own names where it has them; 70 and 71 are keys the main loop
// takes for the pendant alone.
using enum MainCommands::Code;
constexpr int FUNCTION_BUTTON = MainCommands::REFERENCE_ALL;
constexpr int TEACH_NOTHING = MainCommands::TEACH_NOTHING_57;
constexpr int PENDANT_70 = 70;
constexpr int PENDANT_71 = 71;

// Members a row leaves out keep KeyCommand's defaults: parameter -1 and no value.
struct KeyRow {
    std::uint8_t key;
    KeyCommand command;
};

constexpr KeyRow KEYS[] = {
    {10, {MOTION_MODE_JOINT}},
    {11, {MOTION_MODE_JOINT}},
    {12, {MOTION_MODE_CART_BASE}},
    {13, {MOTION_MODE_CART_BASE}},
    {14, {MOTION_MODE_CART_TOOL}},
    {15, {MOTION_MODE_CART_TOOL}},
    {17, {MOTION_MODE_PLATFORM}},
    {30, {RESET}},
    {40, {SET_JOINTS_TO_ZERO}},
    {50, {RESET_AND_ENABLE}},
    {60, {OVERRIDE, -1, true}},
    {70, {REFERENCE_JOINT, 0}},
    {71, {REFERENCE_JOINT, 1}},
    {72, {REFERENCE_JOINT, 2}},
    {73, {REFERENCE_JOINT, 3}},
    {74, {REFERENCE_JOINT, 4}},
    // The pendant's sixth key references joint parameter 6.
    {75, {REFERENCE_JOINT, 6}},
    {79, {FUNCTION_BUTTON}},
    {80, {START_SINGLE}},
    {81, {PAUSE_PROGRAM}},
    {82, {STOP_PROGRAM}},
    {83, {START_REPEAT}},
    {85, {REPLAY_SINGLE}},
    {86, {REPLAY_REPEAT}},
    {87, {REPLAY_STEP}},
    {90, {DELETE_PROGRAM}},
    {91, {TEACH_JOINT}},
    {92, {TEACH_LINEAR}},
    {93, {TEACH_WAIT}},
    {94, {TEACH_GRIPPER}},
    {95, {BROWSER_WRITE}},
    {96, {TEACH_DOUT}},
    {97, {TEACH_NOTHING}},
    {100, {BROWSER_NEXT}},
    {101, {BROWSER_PREVIOUS}},
    {102, {BROWSER_LOAD}},
    {103, {BROWSER_SHOW}},
    {110, {PENDANT_70}},
    {111, {PENDANT_71}},
};

constexpr std::uint8_t FIRST_OUTPUT_KEY = 120;
// 183 - 120 = 63, the last index of the 64 outputs; widening the range needs a larger array in
// CommandOf.
constexpr std::uint8_t LAST_OUTPUT_KEY = 183;

// Keeps a centred joystick at plain 0 instead of negative zero.
float Neg(float v) { return v == 0.0F ? 0.0F : -v; }

} // namespace

float JoystickValue(std::uint8_t byte, int bias)
{
    bias = std::clamp(bias, 0, 128);
    int const d = static_cast<int>(byte) - 128;
    if (-bias < d && d < bias) {
        return 0.0F;
    }
    // Measuring from the dead band's edge makes motion start at zero instead of jumping. With bias
    // 30, byte 200 gives d = 72, x = 42 and a jog value of 21; byte 255 gives x = 97 and 48.
    int const x = d > 0 ? d - bias : d + bias;
    if (x > 100) {
        return JOG_LIMIT;
    }
    if (x < -100) {
        return -JOG_LIMIT;
    }
    return static_cast<float>(x / 2);
}

JogValues JogValuesOf(PendantPacket const& packet, int bias)
{
    std::array<float, PendantPacket::JOYSTICKS> s{};
    for (std::size_t i = 0; i < s.size(); ++i) {
        s[i] = JoystickValue(packet.Joystick(i), bias);
    }
    // The slot order is that of the result, not of the joysticks: in modes 2 to 5 slot 0 takes
    // joystick 1 negated and slot 2 takes joystick 0 negated.
    switch (packet.JogMode()) {
    case 0:
    case 1:
        return {Neg(s[0]), Neg(s[1]), s[2], s[3], Neg(s[4]), s[5], 0.0F, 0.0F, 0.0F};
    case 2:
    case 3:
    case 4:
    case 5:
        return {Neg(s[1]), s[2], Neg(s[0]), s[3], Neg(s[4]), s[5], 0.0F, 0.0F, 0.0F};
    case 6:
        return {0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, s[6], s[7], s[8]};
    case 7:
        return {Neg(s[1]), Neg(s[0]), Neg(s[2]), 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F};
    default:
        return {};
    }
}

KeyCommand CommandOf(std::uint8_t key, bool const (&digitalOutputs)[64])
{
    if (key >= FIRST_OUTPUT_KEY && key <= LAST_OUTPUT_KEY) {
        int const channel = key - FIRST_OUTPUT_KEY;
        // The key toggles: 125 is channel 5 and asks for DOUT_OFF when that output is on,
        // otherwise for DOUT_ON.
        return {digitalOutputs[channel] ? DOUT_OFF : DOUT_ON, channel};
    }
    for (KeyRow const& row : KEYS) {
        if (row.key == key) {
            return row.command;
        }
    }
    return {};
}

} // namespace Corvane::Display::PendantInput
