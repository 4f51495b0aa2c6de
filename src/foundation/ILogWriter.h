#pragma once

#include <chrono>
#include <string>

#include "foundation/LogLevel.h"

namespace Corvane::Logging {

// A destination of log messages. Writers are owned through std::shared_ptr.
class ILogWriter {
public:
    // `time`: when the message was logged; its time string is taken from it.
    virtual void Write(std::string const& message, LogLevel level, std::chrono::steady_clock::time_point time) = 0;

    // A message logged now.
    void Write(std::string const& message, LogLevel level)
    {
        Write(message, level, std::chrono::steady_clock::now());
    }

    // Time since the logger started: "hh:mm:ss.mmm", or "Nd hh:mm:ss.mmm"
    // from one day on.
    std::string GetTimeString() const;
    std::string GetTimeString(std::chrono::steady_clock::time_point time) const;

    // The formatting behind GetTimeString, for a given elapsed time.
    static std::string FormatElapsed(std::chrono::nanoseconds elapsed);

    // time string, tab, level text, colon, tab, message
    std::string BuildLine(std::string const& message, LogLevel level,
                          std::chrono::steady_clock::time_point time) const;

protected:
    virtual ~ILogWriter() = default;
};

} // namespace Corvane::Logging
