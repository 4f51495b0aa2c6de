#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "hardware/DigitalIOModule.h"
#include "hardware/canopen/CanOpenModule.h"

namespace Corvane::Hardware {

// One CiA 401 digital I/O module: up to eight 8-bit input objects (0x6000:n)
// and eight 8-bit output objects (0x6200:n); byte n-1 of the bit words is
// object n.
class DigitalIOModuleCanOpen : public CanOpenModule, public DigitalIOModule {
public:
    // Module dead, status "na", 10 inputs and 10 outputs.
    explicit DigitalIOModuleCanOpen(CanId nodeId = CanId(0));

    void SetStatusText(std::string text) override;
    std::string StatusText() const override;

    // Replaces input byte `index` (0 to 7) of m_Inputs.
    void SetInputByte(unsigned index, std::uint8_t value);

    std::atomic<int> m_InputSubindexCount{0};
    std::atomic<int> m_OutputSubindexCount{0};
    std::atomic<std::uint64_t> m_Inputs{0};
    std::atomic<std::uint64_t> m_Outputs{0};
    // Without PDOs: the group the control cycle serves next, outputs
    // (0x6200:1..) first, then inputs (0x6000:1..); the cycle's alone.
    int m_NextGroup = 0;
};

} // namespace Corvane::Hardware
