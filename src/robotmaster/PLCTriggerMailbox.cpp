/*
 * Hands the trigger list from writer threads to a single reader that never takes the mutex. Add
 * and Clear edit m_Latest under the lock and post a full copy into the back list; exchanging the
 * middle index passes it on, and Take swaps it to the front. Last levels are carried over by id,
 * so a new list does not make old triggers fire again.
 */
#include "robotmaster/PLCTriggerMailbox.h"

namespace Corvane {

// A negative capacity becomes zero, and Add then refuses every trigger.
PLCTriggerMailbox::PLCTriggerMailbox(int capacity) : m_Capacity(capacity > 0 ? static_cast<std::size_t>(capacity) : 0U)
{
    for (List& list : m_Lists) {
        list.triggers.reserve(m_Capacity);
        list.ids.reserve(m_Capacity);
    }
    m_Latest.triggers.reserve(m_Capacity);
    m_Latest.ids.reserve(m_Capacity);
    m_LevelIds.resize(m_Capacity);
    m_Levels.resize(m_Capacity);
}

bool PLCTriggerMailbox::Add(Trigger const& trigger)
{
    std::lock_guard<std::mutex> const lock(m_WriterLock);
    if (m_Latest.triggers.size() >= m_Capacity) {
        return false;
    }
    m_Latest.triggers.push_back(trigger);
    // Ids are not reused after Clear, so a trigger added again counts as new.
    m_Latest.ids.push_back(m_NextId++);
    PostLocked();
    return true;
}

void PLCTriggerMailbox::Clear()
{
    std::lock_guard<std::mutex> const lock(m_WriterLock);
    m_Latest.triggers.clear();
    m_Latest.ids.clear();
    PostLocked();
}

std::vector<PLCTriggerMailbox::Trigger> PLCTriggerMailbox::Triggers() const
{
    std::lock_guard<std::mutex> const lock(m_WriterLock);
    return m_Latest.triggers;
}

void PLCTriggerMailbox::PostLocked()
{
    // Within the capacity reserved up front: the lists never reallocate.
    m_Lists[m_Back].triggers.clear();
    m_Lists[m_Back].triggers.insert(m_Lists[m_Back].triggers.end(), m_Latest.triggers.begin(),
                                    m_Latest.triggers.end());
    m_Lists[m_Back].ids = m_Latest.ids;
    // Release makes the filled list visible along with its index. If the reader has not taken the
    // previous post, that list comes back here and is overwritten; only the newest counts.
    m_Back = m_Middle.exchange(m_Back | NEW, std::memory_order_acq_rel) & INDEX;
}

std::vector<PLCTriggerMailbox::Trigger>& PLCTriggerMailbox::Take()
{
    // Without this check, an exchange would swap an older list back in.
    if ((m_Middle.load(std::memory_order_acquire) & NEW) == 0U) {
        return m_Lists[m_Front].triggers;
    }
    // The levels of the list scanned so far, kept before the writers may
    // have that list back.
    List const& before = m_Lists[m_Front];
    std::size_t const kept = before.ids.size();
    for (std::size_t i = 0; i < kept; ++i) {
        m_LevelIds[i] = before.ids[i];
        m_Levels[i] = before.triggers[i].m_LastLevel;
    }
    // Stores the index without NEW, which marks the post as taken.
    m_Front = m_Middle.exchange(m_Front, std::memory_order_acq_rel) & INDEX;
    List& now = m_Lists[m_Front];
    // With ids 3 and 4 before and 4 and 5 now, 4 gets its scanned level and 5 keeps the level it
    // was posted with.
    for (std::size_t i = 0; i < now.ids.size(); ++i) {
        for (std::size_t j = 0; j < kept; ++j) {
            if (now.ids[i] == m_LevelIds[j]) {
                now.triggers[i].m_LastLevel = m_Levels[j];
                break;
            }
        }
    }
    return now.triggers;
}

} // namespace Corvane
