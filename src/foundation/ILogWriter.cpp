/*
 * Turns a log message into a line of text, its time counted from the logger's start on the steady
 * clock, so wall clock changes don't show.
 */
#include "foundation/ILogWriter.h"

#include <cstdint>
#include <cstdio>

#include "foundation/Log.h"

namespace Corvane::Logging {

std::string ILogWriter::GetTimeString() const { return GetTimeString(std::chrono::steady_clock::now()); }

std::string ILogWriter::GetTimeString(std::chrono::steady_clock::time_point time) const
{
    return FormatElapsed(time - Log::instance().startTime);
}

std::string ILogWriter::FormatElapsed(std::chrono::nanoseconds elapsed)
{
    std::int64_t const ns = elapsed.count();
    // Not wrapped at 24, since the day count is taken from it below. Divisions truncate: 999,999
    // ns shows as .000.
    std::int64_t const hours = ns / 3'600'000'000'000LL;
    int const minutes = static_cast<int>((ns / 60'000'000'000LL) % 60);
    int const seconds = static_cast<int>((ns / 1'000'000'000LL) % 60);
    int const millis = static_cast<int>((ns / 1'000'000LL) % 1000);
    char buffer[32];
    // 25 h 1 min 1.001 s gives hours = 25 and so "1d 01:01:01.001".
    if (hours / 24 != 0) {
        std::snprintf(buffer, sizeof buffer, "%dd %02d:%02d:%02d.%03d", static_cast<int>(hours / 24),
                      static_cast<int>(hours % 24), minutes, seconds, millis);
    } else {
        std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", static_cast<int>(hours), minutes, seconds,
                      millis);
    }
    return buffer;
}

std::string ILogWriter::BuildLine(std::string const& message, LogLevel level,
                                  std::chrono::steady_clock::time_point time) const
{
    // The caller's time rather than now, as a queued line is written later than it was logged.
    std::string line = GetTimeString(time);
    line += '\t';
    line += LogLevelToString(level);
    line += ":\t";
    line += message;
    return line;
}

} // namespace Corvane::Logging
