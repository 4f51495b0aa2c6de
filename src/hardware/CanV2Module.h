#pragma once

#include <atomic>
#include <cstdint>

#include "hardware/CanModule.h"

namespace Corvane::Hardware {

// The bus part of a module of the controller's own module protocol. Its CAN
// identifier is the module's base identifier N: set-points and commands go
// to N, the module answers on N + 1.
class CanV2Module : public CanModule {
public:
    CanV2Module() = default;
    explicit CanV2Module(CanId id) : CanModule(id) {}
    ~CanV2Module() override;

    // Seconds since the epoch of the last low-supply log line.
    std::atomic<std::int64_t> m_LowSupplyLogTime{0};
    // Byte 7 of the module's last answer.
    std::atomic<std::uint64_t> m_InputBits{0};
    // The outputs the protocol puts into the module's frames (bits 0 to 7
    // travel in byte 7 of its position or output frame).
    std::atomic<std::uint64_t> m_OutputBits{0};
};

} // namespace Corvane::Hardware
