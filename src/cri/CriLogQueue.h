#pragma once

#include <chrono>
#include <list>
#include <mutex>
#include <string>

#include "foundation/ILogWriter.h"
#include "foundation/LogLevel.h"

namespace Corvane::Cri {

// Queue of the newest log entries for the CRI clients, a sink of the log
// (Log::AddSink) the clients' LOGMSG lines are taken from. At most
// MAX_ENTRIES are kept; a new entry pushes out the oldest.
class CriLogQueue : public Logging::ILogWriter {
public:
    static constexpr std::size_t MAX_ENTRIES = 1024;

    class LogEntry {
    public:
        LogEntry(std::chrono::steady_clock::time_point const& time, Logging::LogLevel level, std::string const& message)
            : m_Message(message), m_Level(level), m_TimeStamp(time)
        {
        }
        std::string const& get_LogMessage() const { return m_Message; }
        Logging::LogLevel get_LogLevel() const { return m_Level; }
        std::chrono::steady_clock::time_point get_TimeStamp() const { return m_TimeStamp; }

    private:
        std::string m_Message;
        Logging::LogLevel m_Level;
        std::chrono::steady_clock::time_point m_TimeStamp;
    };

    using ILogWriter::Write;
    void Write(std::string const& message, Logging::LogLevel level, std::chrono::steady_clock::time_point time) override;

    // Removes the oldest entry into the out-parameters; false (and the
    // parameters untouched) when the queue is empty.
    bool FetchEntry(std::chrono::steady_clock::time_point& time, Logging::LogLevel& level, std::string& message);

    std::size_t Size() const;

private:
    std::list<LogEntry> m_Entries;
    mutable std::mutex m_Lock;
};

} // namespace Corvane::Cri
