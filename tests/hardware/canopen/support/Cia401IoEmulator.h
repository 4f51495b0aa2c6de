#pragma once

#include <cstdint>
#include <vector>

#include "hardware/canopen/support/CanOpenNodeEmulator.h"

namespace Corvane::Test {

// A digital I/O module after the I/O profile: `inputGroups` 8-bit input
// objects 0x6000:1.. and `outputGroups` 8-bit output objects 0x6200:1..,
// their counts in subindex 0. Before the controller maps anything, TPDO1
// carries the first input group only on change (never on SYNC) and RPDO1
// writes the first output group.
class Cia401IoEmulator : public CanOpenNodeEmulator {
public:
    Cia401IoEmulator(Hardware::CANInterfaceSimulation& bus, std::uint8_t node, Clock clock, std::uint8_t inputGroups,
                     std::uint8_t outputGroups)
        : CanOpenNodeEmulator(bus, node, std::move(clock))
    {
        m_DeviceType = 0x000F0191;
        AddCommunicationObjects();
        SetIdentity("DIO-8", "IO-1.0");
        AddObject(0x6000, 0, 1, false, inputGroups);
        for (std::uint8_t group = 1; group <= inputGroups; ++group) {
            AddObject(0x6000, group, 1, false);
        }
        AddObject(0x6200, 0, 1, false, outputGroups);
        for (std::uint8_t group = 1; group <= outputGroups; ++group) {
            AddObject(0x6200, group, 1, true);
        }
        if (inputGroups > 0) {
            DefaultPdo(0x1800, 255, {0x60000108});
        }
        if (outputGroups > 0) {
            DefaultPdo(0x1400, 255, {0x62000108});
        }
        Reboot();
    }

    void SetInputs(std::uint8_t group, std::uint8_t bits) { SetValue(0x6000, group, bits); }
    std::uint8_t Outputs(std::uint8_t group) const { return static_cast<std::uint8_t>(Value(0x6200, group)); }
};

} // namespace Corvane::Test
