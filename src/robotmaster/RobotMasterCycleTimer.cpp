/*
 * Reads the cycle timer's longest cycle time and frequency, or gives no value while there is no
 * timer.
 */
#include "robotmaster/RobotMaster.h"

namespace Corvane {

std::optional<RobotOperations::CycleFigures> RobotMaster::ReadCycleFigures() const
{
    Timer const* const timer = m_Timer.get();
    if (timer == nullptr) {
        return std::nullopt;
    }
    return CycleFigures{timer->m_LongestCycleTime.load(), timer->m_Frequency.load()};
}

} // namespace Corvane
