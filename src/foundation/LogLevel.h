#pragma once

#include <cstdint>

namespace Corvane::Logging {

enum LogLevel : std::int32_t {
    DEBUG = 0,
    APP_INFO = 1,
    APP_ERROR = 2,
    INFO = 3,
    WARN = 4,
    ERROR = 5,
    FATAL = 6,
};

// "DEBUG" ... "FATAL"; "UNKNOWN" for any other value.
char const* LogLevelToString(LogLevel level);

} // namespace Corvane::Logging
