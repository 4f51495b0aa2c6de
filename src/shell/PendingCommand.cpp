/*
 * Moves a command through one 64-bit word with the code in bits 48 to 63, the parameter in bits 32
 * to 47 and the value in the low 32 bits; Take and PeekCode reverse the packing done by Set.
 */
#include "shell/PendingCommand.h"

namespace Corvane::Shell {

namespace {

std::uint64_t Pack(int code, int parameter, int value)
{
    // Casting to an unsigned type of the field's width keeps sign bits out of the fields above:
    // value -1 fills just the low 32 bits.
    return (static_cast<std::uint64_t>(static_cast<std::uint16_t>(code)) << 48) |
        (static_cast<std::uint64_t>(static_cast<std::uint16_t>(parameter)) << 32) | static_cast<std::uint32_t>(value);
}

int CodeOf(std::uint64_t word) { return static_cast<std::int16_t>(word >> 48); }

} // namespace

void PendingCommand::Set(int code, int parameter, int value)
{
    m_Word.store(Pack(code, parameter, value), std::memory_order_release);
}

MainCommandCode PendingCommand::Take()
{
    std::uint64_t const word = m_Word.exchange(0, std::memory_order_acq_rel);
    int const code = CodeOf(word);
    // The code alone decides whether a command is pending, so a parameter or value stored with
    // code NONE is dropped.
    if (code == MainCommandCode::NONE) {
        return {};
    }
    int const parameter = static_cast<std::int16_t>((word >> 32) & 0xFFFFU);
    int const value = static_cast<std::int32_t>(static_cast<std::uint32_t>(word & 0xFFFFFFFFU));
    return {code, parameter, static_cast<float>(value)};
}

int PendingCommand::PeekCode() const { return CodeOf(m_Word.load(std::memory_order_acquire)); }

} // namespace Corvane::Shell
