/*
 * Takes a posted configuration into the cycle's copy and keeps the emergency-stop input in step
 * with it.
 */
#include "robotmaster/CycleConfig.h"

#include "robotmaster/EStopInput.h"
#include "robotmaster/PlcIO.h"

namespace Corvane {

CycleConfig::CycleConfig(Parts const& parts)
    : m_PlcIO(parts.plcIO), m_Simulation(parts.simulation), m_Mailbox(parts.mailbox)
{
}

void CycleConfig::TakePosted()
{
    // Read before Take overwrites m_Cycle; going from channel 3 to 5 rebuilds the input, 3 to 3
    // keeps it.
    int const eStopDIn = m_Cycle.eStopDIn;
    if (m_Posted.Take(m_Cycle) && m_Cycle.eStopDIn != eStopDIn) {
        m_PlcIO.EStop() = EStopInput(m_Cycle.eStopDIn, m_Simulation);
    }
}

} // namespace Corvane
