#include "foundation/Log.h"

#include <cstdlib>
#include <limits>

#include "foundation/CommandLineLogWriter.h"
#include "foundation/FileLogWriter.h"

namespace Corvane {

namespace {

// Where the file writer goes in the writer list: console, files, sinks.
constexpr std::size_t FILE_WRITER_POSITION = 1;
// Sinks go behind every writer.
constexpr std::size_t SINK_POSITION = std::numeric_limits<std::size_t>::max();

} // namespace

Log::Log()
    : startTime(std::chrono::steady_clock::now()), m_Dispatcher({std::make_shared<Logging::CommandLineLogWriter>()})
{
}

Log& Log::instance()
{
    // Constructed on first use, so logging from other static constructors is
    // safe; the reference below makes sure it is built during static
    // initialisation at the latest. Building it touches no file.
    static Log log;
    // Registered once the logger is complete, so it runs before the logger
    // is destroyed: what is still queued at exit gets written.
    static bool const drainAtExit = [] { return std::atexit([] { Log::Shutdown(); }) == 0; }();
    static_cast<void>(drainAtExit);
    return log;
}

namespace {
[[maybe_unused]] Log& s_Instance = Log::instance();
} // namespace

void Log::Init(std::filesystem::path const& directory)
{
    Log& log = instance();
    if (log.m_Initialised.exchange(true)) {
        log.addInternal(Logging::WARN, "Log: log files are already open, ignoring %s", directory.string());
        return;
    }
    // What was logged before goes to the console and the sinks only.
    log.m_Dispatcher.Install(FILE_WRITER_POSITION,
                             [&directory] { return std::make_shared<Logging::FileLogWriter>(directory); });
}

void Log::Flush() { instance().m_Dispatcher.Flush(); }

void Log::WakeForCycleLines() { instance().m_Dispatcher.WakeForCycleLines(); }

void Log::Shutdown() { instance().m_Dispatcher.Shutdown(); }

void Log::AddSink(std::shared_ptr<Logging::ILogWriter> const& sink)
{
    instance().m_Dispatcher.Install(SINK_POSITION, [&sink] { return sink; });
}

void Log::RemoveSink(std::shared_ptr<Logging::ILogWriter> const& sink) { instance().m_Dispatcher.Remove(sink); }

void Log::addInternal(Logging::LogLevel level, std::string const& message)
{
    if (level < m_MinimumLevel) {
        return;
    }
    m_Dispatcher.Add(level, message);
}

void Log::addDebug(std::string const& message) { instance().addInternal(Logging::DEBUG, message); }
void Log::addInfo(std::string const& message) { instance().addInternal(Logging::INFO, message); }
void Log::addWarn(std::string const& message) { instance().addInternal(Logging::WARN, message); }
void Log::addError(std::string const& message) { instance().addInternal(Logging::ERROR, message); }
void Log::addFatal(std::string const& message) { instance().addInternal(Logging::FATAL, message); }

} // namespace Corvane
