/*
 * Hands requested velocities to the control cycle through atomics. SetLive opens or closes the
 * gate, and Get reports a value only while it is open.
 */
#include "modbus/ExternalAxisVelocities.h"

#include "modbus/RegisterEncoding.h"

namespace Corvane::Modbus {

void ExternalAxisVelocities::SetLive(bool live)
{
    if (live) {
        Reset();
        // Released after the clearing, so a reader that sees the flag set in Get also sees no
        // values left from before.
        m_Live.store(true, std::memory_order_release);
    } else {
        m_Live.store(false, std::memory_order_release);
        Reset();
    }
}

bool ExternalAxisVelocities::Get(int axis, float& velocity) const
{
    velocity = 0.0F;
    if (!m_Live.load(std::memory_order_acquire) || axis < 0 || axis >= AXES) {
        return false;
    }
    std::int32_t const value = m_Values[static_cast<std::size_t>(axis)].load(std::memory_order_relaxed);
    // A stored 0 counts as no request, the same as after Reset.
    if (value == 0) {
        return false;
    }
    // A stored 25 becomes 2.5.
    velocity = static_cast<float>(value) * 0.1F;
    return true;
}

void ExternalAxisVelocities::Reset()
{
    for (auto& value : m_Values) {
        value.store(0, std::memory_order_relaxed);
    }
}

void ExternalAxisVelocities::Put(unsigned short* registers) const
{
    for (std::size_t e = 0; e < m_Values.size(); ++e) {
        RegisterEncoding::PutPair(registers, FIRST_REGISTER + 2 * static_cast<int>(e), Load(e));
    }
}

} // namespace Corvane::Modbus
