#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "foundation/CriLogWriter.h"
#include "foundation/ILogWriter.h"
#include "foundation/LogLevel.h"

namespace Corvane {

namespace LogDetail {

// What each argument of the printf-style template is held as while the text
// is formatted: a string_view becomes a NUL-terminated copy, everything else
// is held as it comes.
template <typename T> struct Held {
    using type = T const&;
};
template <> struct Held<std::string_view> {
    using type = std::string;
};

// What the formatter receives for a held argument.
inline char const* Pass(std::string const& s) { return s.c_str(); }
template <typename T> auto Pass(T const& value)
{
    if constexpr (std::is_array_v<T>) {
        return static_cast<std::remove_extent_t<T> const*>(value);
    } else if constexpr (std::is_enum_v<T>) {
        return static_cast<std::underlying_type_t<T>>(value);
    } else {
        static_assert(std::is_arithmetic_v<T> || std::is_pointer_v<T>,
                      "Log::addInternal takes numbers, C strings, std::string, and std::string_view");
        return value;
    }
}

} // namespace LogDetail

// The process-wide logger. It fans every message out to its writers: the
// console, the rotating log files and the queue for the CRI clients.
class Log {
public:
    static Log& instance();

    void addInternal(Logging::LogLevel level, std::string const& message);

    // printf-style logging: the arguments are formatted with `format`.
    template <typename... Args> void addInternal(Logging::LogLevel level, char const* format, Args const&... args)
    {
        if (level < m_MinimumLevel) {
            return;
        }
        std::tuple<typename LogDetail::Held<Args>::type...> held(args...);
        char* text = nullptr;
        int const result = std::apply(
            [&](auto const&... h) {
                if constexpr (sizeof...(h) == 0) {
                    return ::asprintf(&text, "%s", format);
                } else {
                    return ::asprintf(&text, format, LogDetail::Pass(h)...);
                }
            },
            held);
        if (result == -1) {
            addInternal(Logging::ERROR, std::string("Failed to write log entry: ") + format);
            return;
        }
        std::string message(text);
        std::free(text);
        addInternal(level, message);
    }

    static void addDebug(std::string const& message);
    static void addInfo(std::string const& message);
    static void addWarn(std::string const& message);
    static void addError(std::string const& message);
    static void addFatal(std::string const& message);

    Logging::LogLevel minimumLevel() const { return m_MinimumLevel; }

    // The zero of every log time stamp.
    std::chrono::steady_clock::time_point const startTime;
    // The queue the CRI server forwards to its clients; also a registered writer.
    std::shared_ptr<Logging::CriLogWriter> const criWriter;

    Log(Log const&) = delete;
    Log& operator=(Log const&) = delete;

private:
    Log();

    Logging::LogLevel m_MinimumLevel = Logging::DEBUG;
    std::vector<std::shared_ptr<Logging::ILogWriter>> m_Writers;
};

} // namespace Corvane
