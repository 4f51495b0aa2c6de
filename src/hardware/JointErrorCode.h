#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "foundation/ModuleErrorBits.h"

namespace Corvane::Hardware {

// The error bits of one module, with the names the hardware protocols give
// them. Built on the foundation's plain word (the robot state record sits
// below the hardware and holds Foundation::ModuleErrorBits), so a code copies
// into the state record and back as it is.
class JointErrorCode : public Foundation::ModuleErrorBits {
public:
    // The bits every module's error word may carry.
    static constexpr std::uint32_t Overtemp = 0x0001;        // temperature limit exceeded
    static constexpr std::uint32_t EStop = 0x0002;           // emergency stop or low supply voltage
    static constexpr std::uint32_t MotorNotEnabled = 0x0004; // motor not enabled
    static constexpr std::uint32_t ComWatchdog = 0x0008;     // the module's communication watchdog expired
    static constexpr std::uint32_t PositionLag = 0x0010;     // position lag too large
    static constexpr std::uint32_t Encoder = 0x0020;         // encoder error
    static constexpr std::uint32_t Overcurrent = 0x0040;     // over-current
    static constexpr std::uint32_t DriverError = 0x0080;     // motor driver error
    static constexpr std::uint32_t BusDead = 0x0100;         // no answer and the bus is not connected
    static constexpr std::uint32_t ModuleDead = 0x0200;      // no answer although the bus is connected
    static constexpr std::uint32_t NotReady = 0x1000;        // not ready while the axis checks readiness

    struct Named {
        std::string_view name;
        std::uint32_t bit;
    };
    // The ten bits of the console's error-code help, in its order.
    static constexpr std::array<Named, 10> HELP_BITS{{
        {"Overtemp", Overtemp},
        {"EStop", EStop},
        {"MotorNotEnabled", MotorNotEnabled},
        {"ComWatchdog", ComWatchdog},
        {"PositionLag", PositionLag},
        {"Encoder", Encoder},
        {"Overcurrent", Overcurrent},
        {"DriverError", DriverError},
        {"BusDead", BusDead},
        {"ModuleDead", ModuleDead},
    }};

    constexpr JointErrorCode() = default;
    constexpr JointErrorCode(std::uint32_t bits) : ModuleErrorBits(bits) {}
    constexpr JointErrorCode(Foundation::ModuleErrorBits bits) : ModuleErrorBits(bits) {}
};

} // namespace Corvane::Hardware
