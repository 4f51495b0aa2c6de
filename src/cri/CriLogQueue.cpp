/*
 * Keeps a bounded, mutex-guarded list of log entries that writers append to and readers empty from
 * the front, oldest first.
 */
#include "cri/CriLogQueue.h"

namespace Corvane::Cri {

void CriLogQueue::Write(std::string const& message, Logging::LogLevel level, std::chrono::steady_clock::time_point time)
{
    // The node is built here, and in FetchEntry read and freed, outside the lock: splicing only
    // relinks it, so no string is copied while other threads wait.
    std::list<LogEntry> entry;
    entry.emplace_back(time, level, message);
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Entries.splice(m_Entries.end(), entry);
    while (m_Entries.size() > MAX_ENTRIES) {
        m_Entries.pop_front();
    }
}

bool CriLogQueue::FetchEntry(std::chrono::steady_clock::time_point& time, Logging::LogLevel& level, std::string& message)
{
    std::list<LogEntry> taken;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_Entries.empty()) {
            return false;
        }
        taken.splice(taken.begin(), m_Entries, m_Entries.begin());
    }
    LogEntry& entry = taken.front();
    time = entry.get_TimeStamp();
    level = entry.get_LogLevel();
    message = entry.get_LogMessage();
    return true;
}

std::size_t CriLogQueue::Size() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Entries.size();
}

} // namespace Corvane::Cri
