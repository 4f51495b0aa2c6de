/*
 * Holds the state of one digital I/O node, which starts as dead, and merges input bytes into a
 * shared 64-bit word without a lock.
 */
#include "hardware/canopen/DigitalIOModuleCanOpen.h"

#include "hardware/JointErrorCode.h"

namespace Corvane::Hardware {

DigitalIOModuleCanOpen::DigitalIOModuleCanOpen(CanId nodeId) : CanOpenModule(nodeId)
{
    m_ErrorCode = JointErrorCode::ModuleDead;
    m_InputCount = 10;
    m_OutputCount = 10;
}

void DigitalIOModuleCanOpen::SetStatusText(std::string text)
{
    std::lock_guard<std::mutex> const lock(m_StatusTextLock);
    SetErrorText(text);
}

std::string DigitalIOModuleCanOpen::StatusText() const { return ErrorText(); }

void DigitalIOModuleCanOpen::SetInputByte(unsigned index, std::uint8_t value)
{
    if (index >= 8) {
        return;
    }
    unsigned const shift = index * 8;
    std::uint64_t const mask = std::uint64_t{0xFF} << shift;
    // A failed exchange reloads bits, so bytes stored meanwhile by another thread survive. Index 1
    // replaces bits 8 to 15.
    std::uint64_t bits = m_Inputs.load();
    while (!m_Inputs.compare_exchange_weak(bits, (bits & ~mask) | (std::uint64_t{value} << shift))) {
    }
}

} // namespace Corvane::Hardware
