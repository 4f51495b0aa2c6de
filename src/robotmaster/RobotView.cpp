#include "robotmaster/RobotView.h"

#include <utility>

namespace Corvane {

RobotView::RobotView() : m_Current(std::make_shared<ConfigurationSnapshot const>()) {}

RobotView::Snapshot RobotView::Read() const
{
    std::lock_guard<std::mutex> const lock(m_Lock);
    return m_Current;
}

void RobotView::Publish(ConfigurationSnapshot snapshot)
{
    // The copy is made outside the lock and the old snapshot released
    // outside it: the lock numbers the new one and swaps the pointer.
    auto next = std::make_shared<ConfigurationSnapshot>(std::move(snapshot));
    Snapshot previous;
    {
        std::lock_guard<std::mutex> const lock(m_Lock);
        next->count = m_Count.load(std::memory_order_relaxed) + 1;
        previous = std::exchange(m_Current, std::move(next));
        m_Count.store(m_Current->count, std::memory_order_release);
    }
}

} // namespace Corvane
