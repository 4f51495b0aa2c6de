/*
 * Maps each level to a string literal spelled like its enumerator, so callers may keep the pointer
 * and never free it.
 */
#include "foundation/LogLevel.h"

namespace Corvane::Logging {

char const* LogLevelToString(LogLevel level)
{
    switch (level) {
    case DEBUG: return "DEBUG";
    case APP_INFO: return "APP_INFO";
    case APP_ERROR: return "APP_ERROR";
    case INFO: return "INFO";
    case WARN: return "WARN";
    case ERROR: return "ERROR";
    case FATAL: return "FATAL";
    }
    return "UNKNOWN";
}

} // namespace Corvane::Logging
