/*
 * Keeps a bounded first-in, first-out queue of log entries behind one mutex, with list nodes built
 * and released outside the lock.
 */
#include "foundation/CriLogWriter.h"

namespace Corvane::Logging {

void CriLogWriter::Write(std::string const& message, LogLevel level, std::chrono::steady_clock::time_point time)
{
    // Allocating the node and copying the message happen before locking; the splice then only
    // relinks it.
    std::list<LogEntry> entry;
    entry.emplace_back(time, level, message);
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Entries.splice(m_Entries.end(), entry);
    while (m_Entries.size() > MAX_ENTRIES) {
        m_Entries.pop_front();
    }
}

bool CriLogWriter::FetchEntry(std::chrono::steady_clock::time_point& time, LogLevel& level, std::string& message)
{
    // Declared outside the locked block, so the message is copied and the node freed after
    // unlocking.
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

std::size_t CriLogWriter::Size() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Entries.size();
}

} // namespace Corvane::Logging
