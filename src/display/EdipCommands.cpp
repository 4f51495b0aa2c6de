/*
 * Builds the display's commands as plain byte vectors. The command functions return data without a
 * frame, and Frame adds the start byte, count, checksum and end bytes. Nothing is stored here, so
 * the order of commands is up to the caller.
 */
#include "display/EdipCommands.h"

#include <algorithm>
#include <cmath>

namespace Corvane::Display::EdipCommands {

namespace {
constexpr std::uint8_t DC1 = 0x11;
constexpr std::size_t MAX_DATA = 255;

Data KeyData(std::uint8_t kind, EdipCommands::Key const& key)
{
    // The display reads these by position. "CReset" makes 9 bytes, 6 label bytes and the end zero,
    // 16 in all.
    Data data{ESC, 'A', kind, key.x1, key.y1, key.x2, key.y2, key.down, key.up};
    for (char const c : key.label) {
        data.push_back(static_cast<std::uint8_t>(c));
    }
    data.push_back(0);
    return data;
}

// Tenths of the value, truncated; NaN gives 0, huge values are held.
long Tenths(float value)
{
    double const tenths = static_cast<double>(value * 10.0F);
    if (std::isnan(tenths)) {
        return 0;
    }
    // The bound of 1e9 fits a 32-bit long, so neither the cast nor the negation in NumberText can
    // overflow.
    return static_cast<long>(std::clamp(std::trunc(tenths), -1.0e9, 1.0e9));
}

// n must not be negative, or the remainder would be too; NumberText passes -h for negative values.
char Digit(long n) { return static_cast<char>('0' + n % 10); }
} // namespace

Data Frame(Data const& data)
{
    std::size_t const n = std::min(data.size(), MAX_DATA);
    Data frame;
    frame.reserve(n + 5);
    frame.push_back(DC1);
    frame.push_back(static_cast<std::uint8_t>(n));
    // For TerminalOff the sum is 17 + 3 + 27 + 84 + 65 = 196, sent as 0xC4.
    unsigned sum = DC1 + static_cast<unsigned>(n);
    for (std::size_t i = 0; i < n; ++i) {
        frame.push_back(data[i]);
        sum += data[i];
    }
    frame.push_back(static_cast<std::uint8_t>(sum % 256));
    frame.push_back(0x0A);
    frame.push_back(0x0D);
    return frame;
}

Data TerminalOff() { return {ESC, 'T', 'A'}; }
Data RemoveTouchAreas() { return {ESC, 'A', 'L', 0x00, 0x01}; }
Data ClearScreen() { return {ESC, 'D', 'L'}; }

std::array<Data, 3> ConnectSettings()
{
    return {Data{ESC, 'Z', 'F', 0x04}, Data{ESC, 'A', 'E', 0x0B}, Data{ESC, 'A', 'F', 0x04}};
}

Data BarGraphDefinition() { return {ESC, 'B', 'O', 0x01, 0x73, 0x05, 0x87, 0x64, 0x00, 0x64, 0x01, 0x01}; }
Data BarGraphInput() { return {ESC, 'A', 'B', 0x01}; }
Data KeyGroup(std::uint8_t group) { return {ESC, 'A', 'R', group}; }
Data SwitchKey(EdipCommands::Key const& key) { return KeyData('K', key); }
Data PushKey(EdipCommands::Key const& key) { return KeyData('T', key); }
Data SelectKey(std::uint8_t code) { return {ESC, 'A', 'P', code, 0x01}; }
Data BarGraphValue(std::uint8_t value) { return {ESC, 'B', 'A', 0x01, value}; }

Data CentredText(std::uint8_t x, std::uint8_t y, std::string_view text)
{
    Data data{ESC, 'Z', 'C', x, y};
    for (char const c : text) {
        data.push_back(static_cast<std::uint8_t>(c));
    }
    data.push_back(0);
    return data;
}

// Fills the text from the right around a fixed point: 12.34 has 123 tenths and gives "  12.3", and
// -12.34 gives " -12.3".
std::array<char, 6> NumberText(float value)
{
    std::array<char, 6> text{' ', ' ', ' ', ' ', '.', ' '};
    long const h = Tenths(value);
    // NaN is not below zero, so it takes this branch and shows as 0.0.
    if (!(value < 0.0F)) {
        text[5] = Digit(h);
        text[3] = Digit(h / 10);
        if (h >= 100) {
            text[2] = Digit(h / 100);
        }
        if (h >= 1000) {
            text[1] = Digit(h / 1000);
        }
        return text;
    }
    long const m = -h;
    text[5] = Digit(m);
    text[3] = Digit(m / 10);
    // Below ten the sign takes the tens place: -0.57 becomes "  -0.5".
    if (h > -100) {
        text[2] = '-';
    } else {
        text[2] = Digit(m / 100);
        if (h > -1000) {
            text[1] = '-';
        } else {
            text[1] = Digit(m / 1000);
            text[0] = '-';
        }
    }
    return text;
}

} // namespace Corvane::Display::EdipCommands
