#pragma once

#include <chrono>
#include <string>

#include "foundation/LogLevel.h"

namespace Corvane::Logging {

// A destination of log messages. Writers are owned through std::shared_ptr.
class ILogWriter {
public:
    virtual void Write(std::string const& message, LogLevel level) = 0;

    // Time since the logger started: "hh:mm:ss.mmm", or "Nd hh:mm:ss.mmm"
    // from one day on.
    std::string GetTimeString() const;

    // The formatting behind GetTimeString, for a given elapsed time.
    static std::string FormatElapsed(std::chrono::nanoseconds elapsed);

    // time string, tab, level text, colon, tab, message
    std::string BuildLine(std::string const& message, LogLevel level) const;

protected:
    ~ILogWriter() = default;
};

} // namespace Corvane::Logging
