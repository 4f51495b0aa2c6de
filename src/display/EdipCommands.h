#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace Corvane::Display {

// The graphic display's escape commands and their frames: 0x11, the number
// of data bytes, the data, a checksum (0x11 + count + data, modulo 256),
// 0x0A and 0x0D.
namespace EdipCommands {

using Data = std::vector<std::uint8_t>;

constexpr std::uint8_t ESC = 0x1B;

// A touch key: rectangle, the codes it reports when pressed and released,
// its label (the first letter C is part of the label bytes).
struct Key {
    std::uint8_t x1, y1, x2, y2;
    std::uint8_t down, up;
    std::string_view label;
};

// Codes of the menu keys.
constexpr std::uint8_t KEY_E = 0x71;
constexpr std::uint8_t KEY_J = 0x73;
constexpr std::uint8_t KEY_P = 0x75;

constexpr std::array<Key, 3> MENU_KEYS{{
    {142, 0, 165, 33, KEY_E, 0x72, "E"},
    {142, 34, 165, 67, KEY_J, 0x74, "J"},
    {142, 68, 165, 107, KEY_P, 0x76, "P"},
}};
constexpr std::array<Key, 3> ENABLE_KEYS{{
    {5, 20, 47, 40, 0x21, 0x22, "CReset"},
    {5, 45, 47, 65, 0x23, 0x24, "CEnable"},
    {5, 70, 47, 90, 0x25, 0x26, "CZero"},
}};
constexpr std::array<Key, 6> JOINT_KEYS{{
    {0, 18, 20, 35, 1, 2, "CA1"},
    {0, 37, 20, 54, 3, 4, "CA2"},
    {0, 56, 20, 73, 5, 6, "CA3"},
    {55, 18, 75, 35, 7, 8, "CA4"},
    {55, 37, 75, 54, 9, 10, "CA5"},
    {55, 56, 75, 73, 11, 12, "CA6"},
}};
constexpr std::array<Key, 2> JOG_KEYS{{
    {0, 77, 47, 102, 17, 18, "C-"},
    {58, 77, 105, 102, 19, 20, "C+"},
}};
constexpr std::array<Key, 5> PROGRAM_KEYS{{
    {5, 20, 47, 40, 0x31, 0x32, "CRefresh"},
    {5, 45, 47, 65, 0x33, 0x34, "CLoad"},
    {5, 80, 35, 95, 0x35, 0x36, "CStart"},
    {40, 80, 70, 95, 0x37, 0x38, "CPause"},
    {75, 80, 105, 95, 0x39, 0x3A, "CStop"},
}};

// The request for the display's send buffer, written as it is.
constexpr std::array<std::uint8_t, 4> SEND_BUFFER_REQUEST{0x12, 0x01, 0x53, 0x66};

// The frame of one command (at most 255 data bytes; more are cut).
Data Frame(Data const& data);

Data TerminalOff();
Data RemoveTouchAreas();
Data ClearScreen();
// The three settings sent once after connecting.
std::array<Data, 3> ConnectSettings();
Data BarGraphDefinition();
Data BarGraphInput();
Data KeyGroup(std::uint8_t group);
Data SwitchKey(Key const& key);
Data PushKey(Key const& key);
Data SelectKey(std::uint8_t code);
Data BarGraphValue(std::uint8_t value);
// Text centred at x, y; the text's bytes and a zero byte.
Data CentredText(std::uint8_t x, std::uint8_t y, std::string_view text);

// A number as six characters: four digits at most (tenths, truncated),
// the sign before the first digit shown, blanks in front.
std::array<char, 6> NumberText(float value);

} // namespace EdipCommands

} // namespace Corvane::Display
