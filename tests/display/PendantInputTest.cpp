/*
 * Checks how raw pendant input becomes what the controller acts on: joystick bytes become jog
 * values, the jog mode picks the axes they drive, and key codes become commands. The functions are
 * called directly with bytes and output states made up here, so no port or driver takes part. The
 * cases are mostly tables run in a loop, and the failure text names the case. The jog mode table
 * builds on the joystick rule checked in the first test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "display/PendantInput.h"

// The pendant's joysticks, jog modes and keys as the main loop sees them.

namespace {

using namespace Corvane::Display;
using PendantInput::CommandOf;
using PendantInput::JogValues;
using PendantInput::JogValuesOf;
using PendantInput::JoystickValue;

struct StickCase {
    int bias;
    std::uint8_t byte;
    float value;
};

TEST(PendantInputTest, JoystickBytesBecomeJogValuesOutsideTheDeadBand)
{
    // The expected values follow one rule: take the distance from 128, subtract the dead band,
    // halve, drop the fraction and limit to 50. With bias 30, byte 200 is 72 off centre, less 30
    // is 42, halved 21; byte 159 leaves 1, halved 0.5, which becomes 0. With bias 0, byte 255
    // would give 63 and is limited to 50.
    StickCase const cases[] = {
        {30, 128, 0},  {30, 97, 0},    {30, 159, 0},  {30, 160, 1}, {30, 96, -1}, {30, 200, 21},
        {30, 255, 48}, {30, 0, -49},   {30, 56, -21}, {0, 128, 0},  {0, 129, 0},  {0, 130, 1},
        {0, 126, -1},  {0, 228, 50},   {0, 229, 50},  {0, 255, 50}, {0, 27, -50}, {0, 0, -50},
        {0, 227, 49},  {127, 255, 0},  {128, 0, 0}, // the whole range is dead band
        {-20, 129, 0}, {-20, 255, 50},              // a negative band counts as none
    };
    for (StickCase const& c : cases) {
        EXPECT_EQ(JoystickValue(c.byte, c.bias), c.value) << "bias " << c.bias << " byte " << int(c.byte);
    }
    // Every byte stays within +-50 whatever the band.
    for (int bias : {-300, -1, 0, 1, 30, 64, 127, 128, 1000}) {
        // An int counter, because a std::uint8_t wraps from 255 to 0 and the loop would not end.
        for (int b = 0; b < 256; ++b) {
            float const v = JoystickValue(static_cast<std::uint8_t>(b), bias);
            EXPECT_LE(v, 50.0F);
            EXPECT_GE(v, -50.0F);
        }
    }
}

PendantPacket Sticks(std::uint8_t mode)
{
    // With bias 0 the bytes 130 + 2k give k + 1: joystick i reads i + 1.
    PendantPacket p;
    p.bytes[0] = 0xFF;
    p.bytes[3] = mode;
    for (std::size_t i = 0; i < 9; ++i) {
        p.bytes[5 + i] = static_cast<std::uint8_t>(130 + 2 * i);
    }
    return p;
}

// Since the nine joysticks read 1 to 9, each expected entry shows both which joystick landed on
// that axis and whether its sign was turned: -2 in the first place means joystick 1, reversed.
TEST(PendantInputTest, JogModePlacesTheJoysticks)
{
    struct ModeCase {
        std::uint8_t mode;
        JogValues values;
    };
    // s_i = i + 1
    ModeCase const cases[] = {
        {0, {-1, -2, 3, 4, -5, 6, 0, 0, 0}},
        {1, {-1, -2, 3, 4, -5, 6, 0, 0, 0}},
        {2, {-2, 3, -1, 4, -5, 6, 0, 0, 0}},
        {5, {-2, 3, -1, 4, -5, 6, 0, 0, 0}},
        {6, {0, 0, 0, 0, 0, 0, 7, 8, 9}},
        {7, {-2, -1, -3, 0, 0, 0, 0, 0, 0}},
        {8, {}},
        {255, {}},
    };
    for (ModeCase const& c : cases) {
        EXPECT_EQ(JogValuesOf(Sticks(c.mode), 0), c.values) << "mode " << int(c.mode);
    }
    // Centred joysticks give no motion in any mode.
    PendantPacket centred = Sticks(0);
    for (std::size_t i = 0; i < 9; ++i) {
        centred.bytes[5 + i] = 128;
    }
    EXPECT_EQ(JogValuesOf(centred, 30), JogValues{});
}

TEST(PendantInputTest, KeysBecomeCommands)
{
    struct KeyCase {
        std::uint8_t key;
        int code;
        int parameter;
        bool value;
    };
    // A parameter of -1 marks a command without one. Key 75 gives parameter 6, not 5, so the
    // parameter cannot be computed as key - 70 for the whole group.
    KeyCase const cases[] = {
        {10, 21, -1, false},  {11, 21, -1, false},  {12, 22, -1, false},  {13, 22, -1, false},  {14, 23, -1, false},
        {15, 23, -1, false},  {17, 24, -1, false},  {30, 10, -1, false},  {40, 13, -1, false},  {50, 11, -1, false},
        {60, 33, -1, true},   {70, 15, 0, false},   {71, 15, 1, false},   {72, 15, 2, false},   {73, 15, 3, false},
        {74, 15, 4, false},   {75, 15, 6, false},   {79, 16, -1, false},  {80, 61, -1, false},  {81, 3, -1, false},
        {82, 4, -1, false},   {83, 62, -1, false},  {85, 7, -1, false},   {86, 8, -1, false},   {87, 9, -1, false},
        {90, 5, -1, false},   {91, 52, -1, false},  {92, 50, -1, false},  {93, 54, -1, false},  {94, 55, -1, false},
        {95, 83, -1, false},  {96, 56, -1, false},  {97, 57, -1, false},  {100, 80, -1, false}, {101, 81, -1, false},
        {102, 82, -1, false}, {103, 84, -1, false}, {110, 70, -1, false}, {111, 71, -1, false},
    };
    bool outputs[64] = {};
    for (KeyCase const& c : cases) {
        PendantInput::KeyCommand const command = CommandOf(c.key, outputs);
        EXPECT_EQ(command.code, c.code) << "key " << int(c.key);
        EXPECT_EQ(command.parameter, c.parameter) << "key " << int(c.key);
        EXPECT_EQ(command.takesValue, c.value) << "key " << int(c.key);
    }
    // Codes outside the table mean nothing.
    std::vector<int> known;
    for (KeyCase const& c : cases) {
        known.push_back(c.key);
    }
    for (int key = 0; key < 256; ++key) {
        bool const inTable = std::find(known.begin(), known.end(), key) != known.end();
        // Keys 120 to 183 are left out because they address the 64 outputs and do give commands.
        if (!inTable && (key < 120 || key > 183)) {
            EXPECT_EQ(CommandOf(static_cast<std::uint8_t>(key), outputs).code, 0) << "key " << key;
        }
    }
}

// The channel is key - 120, and the code depends on the present state: 31 for an output that is
// off, 32 for one that is on. Key 130 finds output 10 on and gives 32, key 131 finds output 11 off
// and gives 31. Keys 119 and 184 lie just outside the 64 channels.
TEST(PendantInputTest, OutputKeysSwitchTheirOutputOver)
{
    bool outputs[64] = {};
    outputs[10] = true;
    outputs[63] = true;
    struct OutputCase {
        std::uint8_t key;
        int code;
        int channel;
    };
    for (OutputCase const& c :
         {OutputCase{120, 31, 0}, OutputCase{130, 32, 10}, OutputCase{131, 31, 11}, OutputCase{183, 32, 63}}) {
        PendantInput::KeyCommand const command = CommandOf(c.key, outputs);
        EXPECT_EQ(command.code, c.code) << int(c.key);
        EXPECT_EQ(command.parameter, c.channel) << int(c.key);
    }
    EXPECT_EQ(CommandOf(184, outputs).code, 0);
    EXPECT_EQ(CommandOf(119, outputs).code, 0);
}

} // namespace
