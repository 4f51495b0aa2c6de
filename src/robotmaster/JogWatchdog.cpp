/*
 * Holds the jog values for a number of control cycles after each Set and then fades them to zero.
 * Check counts down first and fades only once the counter is 0. The two sides share atomics
 * without a lock, and Check writes by compare-exchange so that a newer Set is kept.
 */
#include "robotmaster/JogWatchdog.h"

#include <algorithm>
#include <cmath>

namespace Corvane {

void JogWatchdog::Set(Values const& values)
{
    for (std::size_t j = 0; j < values.size(); ++j) {
        m_Values[j] = std::clamp(values[j], -LIMIT, LIMIT);
    }
    m_CyclesLeft = CYCLES;
}

void JogWatchdog::Check()
{
    int left = m_CyclesLeft.load();
    if (left != 0) {
        // A Set in between wins over the count-down.
        m_CyclesLeft.compare_exchange_strong(left, left - 1);
        return;
    }
    for (auto& value : m_Values) {
        float seen = value.load();
        // At 5 percent per cycle 100 becomes 95, then 90.25. The floor ends the tail: 0.052 would
        // become 0.0494 and is set to 0.
        float v = seen - seen * FADE_FRACTION;
        if (std::fabs(v) < FADE_FLOOR) {
            v = 0.0F;
        }
        // A Set in between wins over the fade.
        value.compare_exchange_strong(seen, v);
    }
}

JogWatchdog::Values JogWatchdog::Get() const
{
    Values values{};
    for (std::size_t j = 0; j < values.size(); ++j) {
        values[j] = m_Values[j].load(std::memory_order_relaxed);
    }
    return values;
}

int JogWatchdog::CyclesLeft() const { return m_CyclesLeft.load(); }

bool JogWatchdog::IsRequested(Values const& values)
{
    return std::any_of(values.begin(), values.end(), Requested);
}

} // namespace Corvane
