/*
 * Spaces out restarts with one bounded exponent: Started moves it, Delay and Due read it.
 */
#include "apps/RestartBackoff.h"

#include <algorithm>

namespace Corvane::Apps {

std::chrono::milliseconds RestartBackoff::Delay() const
{
    if (m_Exponent == 0) {
        return std::chrono::milliseconds(0);
    }
    // The first quick failure already gives 1000 ms; exponent 6 gives 32000, cut to 30000.
    return std::min<std::chrono::milliseconds>(BASE_DELAY * (1LL << m_Exponent), MAX_DELAY);
}

bool RestartBackoff::Due(Clock::time_point now) const { return m_Exponent == 0 || now - m_LastStart > Delay(); }

void RestartBackoff::Started(Clock::time_point now)
{
    double const ran = std::chrono::duration<double>(now - m_LastStart).count();
    double const healthy = HEALTHY_RUN_SECONDS * static_cast<double>(1ULL << m_Exponent);
    // At exponent 2, a 12 s run is below 20 s and counts as quick.
    if (ran < healthy) {
        m_Exponent = std::min(m_Exponent + 1, MAX_EXPONENT);
    } else if (m_Exponent > 0) {
        --m_Exponent;
    }
    m_LastStart = now;
}

} // namespace Corvane::Apps
