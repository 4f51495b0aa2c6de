#pragma once

#include <cstdint>
#include <string>

namespace Corvane::Foundation {

// The error bits of one module as the robot state record carries them. The
// hardware protocols define the meaning of the bits (Hardware::JointErrorCode
// is this type); everyone else copies the word as a plain value.
class ModuleErrorBits {
public:
    constexpr ModuleErrorBits() = default;
    constexpr ModuleErrorBits(std::uint32_t bits) : m_Bits(bits) {}

    constexpr std::uint32_t Bits() const { return m_Bits; }
    constexpr operator std::uint32_t() const { return m_Bits; }

    constexpr bool Test(unsigned bit) const { return bit < 32 && (m_Bits >> bit) & 1u; }
    constexpr void Set(unsigned bit)
    {
        if (bit < 32) {
            m_Bits |= (1u << bit);
        }
    }
    constexpr void Clear(unsigned bit)
    {
        if (bit < 32) {
            m_Bits &= ~(1u << bit);
        }
    }
    constexpr bool Any() const { return m_Bits != 0; }

    // "0x%08X"
    std::string to_string() const;

    friend constexpr bool operator==(ModuleErrorBits a, ModuleErrorBits b) { return a.m_Bits == b.m_Bits; }

private:
    std::uint32_t m_Bits = 0;
};

} // namespace Corvane::Foundation
