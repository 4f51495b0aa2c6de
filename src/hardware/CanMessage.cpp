/*
 * Builds and changes CAN frames, passing every length through one check before any data byte is
 * stored.
 */
#include "hardware/CanMessage.h"

#include <stdexcept>

namespace Corvane::Hardware {

namespace {

// The parameter is long long so that one test serves int and unsigned callers: -1 stays negative,
// and 4294967295 stays too large instead of wrapping to -1.
void CheckLength(long long length)
{
    if (length < 0 || length > static_cast<long long>(CanMessage::MAX_LENGTH)) {
        throw std::out_of_range("invalid CAN message length");
    }
}

} // namespace

CanMessage::CanMessage(CanId id, unsigned length, Data const& data, TimePoint timestamp)
    : CanMessage(id, length, data.data(), timestamp)
{
}

CanMessage::CanMessage(CanId id, unsigned length, std::uint8_t const* data, TimePoint timestamp)
    : m_Id(id), m_Timestamp(timestamp)
{
    // Must come before the loop, which would write past the end of m_Data for a length of 9.
    CheckLength(length);
    m_Length = length;
    for (unsigned i = 0; i < length; ++i) {
        m_Data[i] = data[i];
    }
}

void CanMessage::SetLength(int length)
{
    CheckLength(length);
    m_Length = static_cast<unsigned>(length);
}

void CanMessage::SetData(int length, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                         std::uint8_t b4, std::uint8_t b5, std::uint8_t b6, std::uint8_t b7)
{
    CheckLength(length);
    m_Length = static_cast<unsigned>(length);
    m_Data = {b0, b1, b2, b3, b4, b5, b6, b7};
}

} // namespace Corvane::Hardware
