#pragma once

#include <array>
#include <cstdint>

#include "hardware/AxisModule.h"
#include "hardware/CanV2Module.h"

namespace Corvane::Hardware {

// A joint module of the own module protocol.
//
// Gear play: while the set-point rises the offset ramps by m_GearPlayInc per
// cycle towards +m_GearPlay, while it falls towards -m_GearPlay; the
// direction turns once the set-point has left the last extreme
// (m_GearPlayTurnPoint) by more than 0.01. The gear-play fields are used by
// the control cycle only; m_AdvancedErrorInfo by the CAN reader thread only.
class AxisModuleCanV2 : public CanV2Module, public AxisModule {
public:
    AxisModuleCanV2() = default;
    explicit AxisModuleCanV2(CanId id) : CanV2Module(id) {}
    ~AxisModuleCanV2() override;

    std::atomic<float> m_TempScale{0.3125f};
    std::atomic<float> m_TempZero{-25.6f};
    float m_GearPlay = 0.0f;
    float m_GearPlayInc = 0.0f;
    float m_GearPlayOffset = 0.0f;
    float m_GearPlayTurnPoint = 0.0f;
    bool m_GearPlayUp = true;
    std::array<std::uint8_t, 8> m_AdvancedErrorInfo{};
};

} // namespace Corvane::Hardware
