#pragma once

// Reading back what the code under test logged: a sink of the log, added
// before main, queues every log line (the newest MAX_LINES), and these
// helpers take the lines off that queue once the logger's writer thread has
// written everything logged so far; ReadLines reads the lines a logger
// wrote to a file.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Log.h"
#include "foundation/LogLevel.h"

namespace Corvane::Test {

using LogLine = std::pair<Logging::LogLevel, std::string>;

// The test program's queue of log lines: the newest MAX_LINES.
class LogLineSink : public Logging::ILogWriter {
public:
    static constexpr std::size_t MAX_LINES = 1024;

    using ILogWriter::Write;
    void Write(std::string const& message, Logging::LogLevel level, std::chrono::steady_clock::time_point) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Lines.emplace_back(level, message);
        if (m_Lines.size() > MAX_LINES) {
            m_Lines.pop_front();
        }
    }
    std::vector<LogLine> Take()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        std::vector<LogLine> lines(std::make_move_iterator(m_Lines.begin()), std::make_move_iterator(m_Lines.end()));
        m_Lines.clear();
        return lines;
    }
    std::size_t Size() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Lines.size();
    }

private:
    mutable std::mutex m_Lock;
    std::deque<LogLine> m_Lines;
};

// Added to the log when the test program starts.
inline std::shared_ptr<LogLineSink> const g_LogLines = [] {
    auto sink = std::make_shared<LogLineSink>();
    Log::AddSink(sink);
    return sink;
}();

// Removes every log line logged so far, in order, from the test program's
// queue.
inline std::vector<LogLine> TakeLogLines()
{
    Log::Flush();
    return g_LogLines->Take();
}

// The texts of the lines of one level, in order.
inline std::vector<std::string> TextsOf(std::vector<LogLine> const& lines, Logging::LogLevel level)
{
    std::vector<std::string> texts;
    for (auto const& [lineLevel, text] : lines) {
        if (lineLevel == level) {
            texts.push_back(text);
        }
    }
    return texts;
}

// Removes every queued log line; the texts of those of one level.
inline std::vector<std::string> TakeLogTexts(Logging::LogLevel level) { return TextsOf(TakeLogLines(), level); }

// Whether any of `lines` holds `part`.
inline bool AnyLineContains(std::vector<std::string> const& lines, std::string const& part)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&part](auto const& l) { return l.find(part) != std::string::npos; });
}

// Removes every queued log line; the texts of all of them.
inline std::vector<std::string> TakeLogTexts()
{
    std::vector<std::string> texts;
    for (auto& line : TakeLogLines()) {
        texts.push_back(std::move(line.second));
    }
    return texts;
}

// Collects the texts of one level logged from its construction on; what
// was queued before is dropped.
class LogCapture {
public:
    explicit LogCapture(Logging::LogLevel level) : m_Level(level) { TakeLogLines(); }

    // Everything of the level logged so far, in order.
    std::vector<std::string> Lines()
    {
        for (std::string& text : TakeLogTexts(m_Level)) {
            m_Lines.push_back(std::move(text));
        }
        return m_Lines;
    }

private:
    Logging::LogLevel m_Level;
    std::vector<std::string> m_Lines;
};

// The lines of a text file; none for a file that cannot be read.
inline std::vector<std::string> ReadLines(std::filesystem::path const& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace Corvane::Test
