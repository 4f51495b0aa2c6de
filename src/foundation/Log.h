#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "foundation/ILogWriter.h"
#include "foundation/LogDispatcher.h"
#include "foundation/LogLevel.h"

namespace Corvane {

namespace LogDetail {

// A NUL-terminated copy of a string_view's characters; a short one is kept
// in place, so it costs no allocation.
class ViewText {
public:
    explicit ViewText(std::string_view view)
    {
        if (view.size() < sizeof m_InPlace) {
            if (!view.empty()) {
                std::memcpy(m_InPlace, view.data(), view.size());
            }
            m_InPlace[view.size()] = '\0';
            m_Text = m_InPlace;
        } else {
            m_Long.assign(view);
            m_Text = m_Long.c_str();
        }
    }
    ViewText(ViewText const&) = delete;
    ViewText& operator=(ViewText const&) = delete;

    char const* c_str() const { return m_Text; }

private:
    char m_InPlace[128];
    std::string m_Long;
    char const* m_Text;
};

// What each argument of the printf-style template is held as while the text
// is formatted: a string_view becomes a NUL-terminated copy, everything else
// is held as it comes.
template <typename T> struct Held {
    using type = T const&;
};
template <> struct Held<std::string_view> {
    using type = ViewText;
};

// What the formatter receives for a held argument.
inline char const* Pass(std::string const& s) { return s.c_str(); }
inline char const* Pass(ViewText const& s) { return s.c_str(); }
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
// console, the rotating log files (from Init on) and the sinks added by
// others (a server's queue of lines for its clients).
//
// Logging never waits: a message goes into a bounded queue (printf-style
// ones with their arguments, formatted later) and one writer thread hands
// it to the writers (see Logging::LogDispatcher). When
// the queue is full the message is dropped and counted, and the writer
// thread logs how many were dropped. At exit the queue is written out.
class Log {
public:
    static Log& instance();

    // Rotates the log files in `directory` and writes every later message
    // to them. Called once, early in main; a second call is refused. Before
    // it, messages go to the console and the sinks only.
    static void Init(std::filesystem::path const& directory);

    // Waits until every message logged before the call has been written.
    static void Flush();

    // Wakes the writer thread for the lines the control cycle logged (the
    // cycle itself never wakes a thread). Called by the main loop's pass.
    static void WakeForCycleLines();

    // Writes what is queued and ends the writer thread; later messages are
    // written by the thread that logs them. Also runs at exit.
    static void Shutdown();

    // Adds a destination of every message logged after the call, behind
    // the others; it is written to on the logger's writer thread.
    static void AddSink(std::shared_ptr<Logging::ILogWriter> const& sink);
    // Takes it out again: messages logged after the call do not reach it.
    static void RemoveSink(std::shared_ptr<Logging::ILogWriter> const& sink);

    void addInternal(Logging::LogLevel level, std::string const& message);

    // printf-style logging: the arguments are formatted with `format`.
    template <typename... Args> void addInternal(Logging::LogLevel level, char const* format, Args const&... args)
    {
        if (level < m_MinimumLevel) {
            return;
        }
        if constexpr (sizeof...(Args) == 0) {
            m_Dispatcher.Add(level, format);
        } else {
            std::tuple<typename LogDetail::Held<Args>::type...> held(args...);
            std::apply([&](auto const&... h) { m_Dispatcher.AddFormatted(level, format, LogDetail::Pass(h)...); },
                       held);
        }
    }

    static void addDebug(std::string const& message);
    static void addInfo(std::string const& message);
    static void addWarn(std::string const& message);
    static void addError(std::string const& message);
    static void addFatal(std::string const& message);
    // A text as it is (not a format): copied into the queue, so a literal
    // costs no allocation, also on the control cycle.
    static void addDebug(char const* message) { instance().addInternal(Logging::DEBUG, message); }
    static void addInfo(char const* message) { instance().addInternal(Logging::INFO, message); }
    static void addWarn(char const* message) { instance().addInternal(Logging::WARN, message); }
    static void addError(char const* message) { instance().addInternal(Logging::ERROR, message); }
    static void addFatal(char const* message) { instance().addInternal(Logging::FATAL, message); }

    Logging::LogLevel minimumLevel() const { return m_MinimumLevel; }

    // The zero of every log time stamp.
    std::chrono::steady_clock::time_point const startTime;

    // Messages dropped so far because the queue was full.
    std::uint64_t droppedMessages() const { return m_Dispatcher.DroppedLines(); }

    Log(Log const&) = delete;
    Log& operator=(Log const&) = delete;

private:
    Log();

    Logging::LogLevel m_MinimumLevel = Logging::DEBUG;
    std::atomic<bool> m_Initialised{false};
    Logging::LogDispatcher m_Dispatcher;
};

} // namespace Corvane
