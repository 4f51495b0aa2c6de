/*
 * Builds the bytes of the pendant's frames in buffers the caller owns. Frame writes the fixed
 * bytes around the payload, while the Put functions fill fields inside it. Truncate and AxisValue
 * turn measured numbers into the integers that Put16 then splits into two bytes.
 */
#include "display/PendantFrame.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Corvane::Display::PendantFrame {

namespace {
constexpr std::uint8_t START = 0xFF;
constexpr std::uint8_t END_MARK = 0x42;
constexpr std::uint8_t BLANK = 0x20;

std::uint8_t ThirdByte(Type type)
{
    switch (type) {
    case POSITION:
        return 0x1C;
    case FILENAME:
        return 0x14;
    case MESSAGE:
        return 0x22;
    }
    return 0;
}
} // namespace

std::size_t SizeOf(std::uint8_t type)
{
    switch (type) {
    case POSITION:
        return POSITION_SIZE;
    case FILENAME:
        return FILENAME_SIZE;
    case MESSAGE:
        return MESSAGE_SIZE;
    default:
        return 0;
    }
}

void Frame(Type type, std::span<std::uint8_t> frame)
{
    std::size_t const size = SizeOf(type);
    if (frame.size() < size) {
        return;
    }
    frame[0] = START;
    frame[1] = type;
    frame[2] = ThirdByte(type);
    // The tail sits at the type's own size, not at the buffer's end: a MESSAGE in a 103-byte
    // buffer ends at bytes 36 and 37.
    frame[size - 2] = END_MARK;
    frame[size - 1] = START;
}

void PutText(std::string_view text, std::span<std::uint8_t> field)
{
    // Five characters in a 20-byte field put the zero at index 5 and blanks at 6 to 19; a text of
    // 20 or more leaves no zero.
    std::size_t const n = std::min(text.size(), field.size());
    std::memcpy(field.data(), text.data(), n);
    if (n < field.size()) {
        field[n] = 0;
        std::fill(field.begin() + static_cast<std::ptrdiff_t>(n) + 1, field.end(), BLANK);
    }
}

void PutPadded(std::string_view text, std::span<std::uint8_t> field)
{
    std::size_t const n = std::min(text.size(), field.size());
    std::memcpy(field.data(), text.data(), n);
    std::fill(field.begin() + static_cast<std::ptrdiff_t>(n), field.end(), BLANK);
}

void Put16(std::uint8_t* at, int value)
{
    // High byte first: 3700 becomes 14 and 116.
    at[0] = static_cast<std::uint8_t>((value / 256) & 0xFF);
    at[1] = static_cast<std::uint8_t>((value % 256) & 0xFF);
}

int Truncate(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    constexpr double LOW = std::numeric_limits<int>::min();
    constexpr double HIGH = std::numeric_limits<int>::max();
    // Clamping comes before the cast because converting an out-of-range double to int is
    // undefined.
    return static_cast<int>(std::clamp(std::trunc(value), LOW, HIGH));
}

int AxisValue(float degrees)
{
    // Held far inside the int range, so adding the offset cannot overflow.
    constexpr double LIMIT = 1.0e9;
    // Tenths in float arithmetic: 0.7 degrees are 7 tenths.
    return Truncate(std::clamp(static_cast<double>(degrees * 10.0F), -LIMIT, LIMIT)) + 3600;
}

} // namespace Corvane::Display::PendantFrame
