#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace Corvane::Modbus {

// The jog velocities of external axes 0 to 2 a PLC asks for (holding
// registers 181 to 186, x10 in register pairs), handed to the control
// cycle: each velocity is one atomic 32-bit value, so the cycle takes no
// lock and never sees half a register pair.
class ExternalAxisVelocities {
public:
    static constexpr int FIRST_REGISTER = 181;
    static constexpr int AXES = 3;

    // Live with none asked for, or not live (and none).
    void SetLive(bool live);
    // For the control cycle: the velocity of `axis` a PLC asked for; false
    // and 0 when not live or none was asked for.
    bool Get(int axis, float& velocity) const;
    // Forgets the asked-for velocities (any thread).
    void Reset();

    // The velocity x10 of `axis` (0 to AXES - 1).
    std::int32_t Load(std::size_t axis) const { return m_Values[axis].load(std::memory_order_relaxed); }
    void Store(std::size_t axis, std::int32_t value) { m_Values[axis].store(value, std::memory_order_relaxed); }
    // Shows the velocities in their registers.
    void Put(unsigned short* registers) const;

private:
    std::atomic<bool> m_Live{false};
    std::array<std::atomic<std::int32_t>, AXES> m_Values{};
};

} // namespace Corvane::Modbus
