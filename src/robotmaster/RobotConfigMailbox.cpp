/*
 * Passes configurations on by swapping slot indices through one atomic word, so a slot is owned by
 * one side at a time while it is copied.
 */
#include "robotmaster/RobotConfigMailbox.h"

namespace Corvane {

RobotConfigMailbox::RobotConfigMailbox(RobotConfig const& initial) : m_Latest(initial)
{
    m_Slots.fill(initial);
}

void RobotConfigMailbox::Post(RobotConfig const& config)
{
    std::lock_guard<std::mutex> const lock(m_WriterLock);
    PostLocked(config);
}

void RobotConfigMailbox::PostLocked(RobotConfig const& config)
{
    m_Latest = config;
    m_Slots[m_Back] = config;
    // The first Post stores 0 | 4 = 4 in the middle and gets slot 1 back; a value not yet taken is
    // recycled this way.
    m_Back = m_Middle.exchange(m_Back | NEW, std::memory_order_acq_rel) & INDEX;
}

RobotConfig RobotConfigMailbox::Latest() const
{
    std::lock_guard<std::mutex> const lock(m_WriterLock);
    return m_Latest;
}

bool RobotConfigMailbox::Take(RobotConfig& out)
{
    if ((m_Middle.load(std::memory_order_acquire) & NEW) == 0U) {
        return false;
    }
    m_Front = m_Middle.exchange(m_Front, std::memory_order_acq_rel) & INDEX;
    out = m_Slots[m_Front];
    return true;
}

} // namespace Corvane
