#include "foundation/Log.h"

#include "foundation/CommandLineLogWriter.h"
#include "foundation/FileLogWriter.h"

namespace Corvane {

Log::Log()
    : startTime(std::chrono::steady_clock::now()), criWriter(std::make_shared<Logging::CriLogWriter>())
{
    m_Writers.push_back(std::make_shared<Logging::CommandLineLogWriter>());
    m_Writers.push_back(std::make_shared<Logging::FileLogWriter>());
    m_Writers.push_back(criWriter);
}

Log& Log::instance()
{
    // Constructed on first use, so logging from other static constructors is
    // safe; the reference below makes sure it is built during static
    // initialisation at the latest, which rotates the log files at start-up.
    static Log log;
    return log;
}

namespace {
[[maybe_unused]] Log& s_Instance = Log::instance();
} // namespace

void Log::addInternal(Logging::LogLevel level, std::string const& message)
{
    if (level < m_MinimumLevel) {
        return;
    }
    for (auto const& writer : m_Writers) {
        std::shared_ptr<Logging::ILogWriter> const keep = writer;
        keep->Write(message, level);
    }
}

void Log::addDebug(std::string const& message) { instance().addInternal(Logging::DEBUG, message); }
void Log::addInfo(std::string const& message) { instance().addInternal(Logging::INFO, message); }
void Log::addWarn(std::string const& message) { instance().addInternal(Logging::WARN, message); }
void Log::addError(std::string const& message) { instance().addInternal(Logging::ERROR, message); }
void Log::addFatal(std::string const& message) { instance().addInternal(Logging::FATAL, message); }

} // namespace Corvane
