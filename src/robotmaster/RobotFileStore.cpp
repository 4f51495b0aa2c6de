/*
 * Hands out and swaps a shared pointer under the lock; a reader's value lives on after a
 * replacement.
 */
#include "robotmaster/RobotFileStore.h"

namespace Corvane {

std::shared_ptr<RobotFileSettings const> RobotFileStore::Get() const
{
    std::lock_guard<std::mutex> const lock(m_Lock);
    return m_Settings;
}

void RobotFileStore::Replace(std::shared_ptr<RobotFileSettings const> settings)
{
    std::lock_guard<std::mutex> const lock(m_Lock);
    // Must not be null, as Change copies from *m_Settings.
    m_Settings = std::move(settings);
}

} // namespace Corvane
