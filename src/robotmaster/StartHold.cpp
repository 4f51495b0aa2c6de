/*
 * Keeps the number of the held start in one atomic slot, where zero means free; the cycle's own
 * count ends a hold that nobody releases.
 */
#include "robotmaster/StartHold.h"

namespace Corvane {

std::uint64_t StartHold::Hold()
{
    std::uint64_t const start = ++m_Starts;
    m_CyclesHeld = 0;
    m_Held.store(start, std::memory_order_release);
    return start;
}

void StartHold::Release(std::uint64_t start)
{
    std::uint64_t expected = start;
    if (expected != 0) {
        // A later start differs from expected, so a late release leaves it held.
        m_Held.compare_exchange_strong(expected, 0);
    }
}

bool StartHold::HoldsThisCycle()
{
    if (m_Held.load(std::memory_order_acquire) == 0) {
        return false;
    }
    if (++m_CyclesHeld <= HOLD_CYCLES) {
        return true;
    }
    m_Held.store(0, std::memory_order_relaxed);
    return false;
}

} // namespace Corvane
