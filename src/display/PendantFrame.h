#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace Corvane::Display {

// The frames the pendant receives: 0xFF, the type, a third byte fixed per
// type, the payload, 0x42 and 0xFF.
namespace PendantFrame {

enum Type : std::uint8_t { POSITION = 0x00, FILENAME = 0x01, MESSAGE = 0x02 };

constexpr std::size_t POSITION_SIZE = 103;
constexpr std::size_t FILENAME_SIZE = 25;
constexpr std::size_t MESSAGE_SIZE = 38;
// Payload bytes of the texts.
constexpr std::size_t FILENAME_TEXT = 20;
constexpr std::size_t MESSAGE_TEXT = 33;
constexpr std::size_t PAYLOAD_START = 3;

// Frame size of a type (0 for an unknown type).
std::size_t SizeOf(std::uint8_t type);

// Writes the head and tail of a frame of `type` into `frame` (SizeOf(type)
// bytes); the payload is left to the caller.
void Frame(Type type, std::span<std::uint8_t> frame);

// A text payload: the text cut to the field, or the text, one zero byte
// and blanks up to the field's end.
void PutText(std::string_view text, std::span<std::uint8_t> field);
// The text padded with blanks (no terminator), cut to the field.
void PutPadded(std::string_view text, std::span<std::uint8_t> field);

// A 16-bit value as value / 256, then value % 256, each cut to its low
// eight bits.
void Put16(std::uint8_t* at, int value);

// A number truncated to an integer; NaN gives 0 and values beyond what an
// int holds are held at its ends.
int Truncate(double value);

// A joint value in degrees as the pendant shows it: tenths, truncated,
// plus 3600.
int AxisValue(float degrees);

} // namespace PendantFrame

} // namespace Corvane::Display
