#pragma once

#include <cstdint>
#include <string>

namespace Corvane::Hardware {

// An 11-bit CAN identifier. Values outside 0..2047 can be held (a negative
// one marks "no identifier") but are not valid on the bus.
class CanId {
public:
    constexpr CanId() = default;
    constexpr CanId(std::int32_t id) : m_Id(id) {}
    virtual ~CanId() = default;
    CanId(CanId const&) = default;
    CanId& operator=(CanId const&) = default;

    virtual bool IsValid() const;

    // "0x%02X", or "%d" for a negative identifier.
    std::string to_string() const;

    constexpr std::int32_t Id() const { return m_Id; }
    constexpr operator std::int32_t() const { return m_Id; }

    friend constexpr bool operator==(CanId const& a, CanId const& b) { return a.m_Id == b.m_Id; }

private:
    std::int32_t m_Id = -1;
};

} // namespace Corvane::Hardware
