#pragma once

#include <chrono>
#include <list>
#include <mutex>
#include <string>

#include "foundation/ILogWriter.h"

namespace Corvane::Logging {

// Queue of the newest log entries for the CRI clients. At most MAX_ENTRIES
// are kept; a new entry pushes out the oldest.
class CriLogWriter : public ILogWriter {
public:
    static constexpr std::size_t MAX_ENTRIES = 1024;

    class LogEntry {
    public:
        LogEntry(std::chrono::steady_clock::time_point const& time, LogLevel level, std::string const& message)
            : m_Message(message), m_Level(level), m_TimeStamp(time)
        {
        }
        std::string const& get_LogMessage() const { return m_Message; }
        LogLevel get_LogLevel() const { return m_Level; }
        std::chrono::steady_clock::time_point get_TimeStamp() const { return m_TimeStamp; }

    private:
        std::string m_Message;
        LogLevel m_Level;
        std::chrono::steady_clock::time_point m_TimeStamp;
    };

    using ILogWriter::Write;
    void Write(std::string const& message, LogLevel level, std::chrono::steady_clock::time_point time) override;

    // Removes the oldest entry into the out-parameters; false (and the
    // parameters untouched) when the queue is empty.
    bool FetchEntry(std::chrono::steady_clock::time_point& time, LogLevel& level, std::string& message);

    std::size_t Size() const;

private:
    std::list<LogEntry> m_Entries;
    mutable std::mutex m_Lock;
};

} // namespace Corvane::Logging
