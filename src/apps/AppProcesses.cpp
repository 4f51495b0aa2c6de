// The process side of an app: the monitor thread that runs the app's
// executables as children, logs their output and restarts them.

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "apps/App.h"
#include "apps/TextLines.h"
#include "foundation/Log.h"
#include "foundation/subprocess.h"

namespace Corvane::Apps {

namespace {

using Clock = RestartBackoff::Clock;

// The longest the monitor waits before it looks at its children again.
constexpr std::chrono::milliseconds LOOK_INTERVAL{250};
// The most LogOutput takes in one read; what exceeds it stays in the pipe, and the next poll
// reports it again.
constexpr std::size_t READ_SIZE = 2048;
// Runs a command as another user.
constexpr char const* SETPRIV = "/usr/bin/setpriv";

// Rounds up, so 0.4 ms left becomes 1 and not 0, which would make poll return at once and the
// monitor spin until the start is due. A deadline already past gives 0, one 3 s away gives 250.
int Milliseconds(Clock::duration duration)
{
    auto const ms = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, LOOK_INTERVAL.count()));
}

} // namespace

void App::Start()
{
    // The exchange lets one caller through: assigning to m_monitorThread while it still holds a
    // joinable thread would end the program.
    if (m_running.exchange(true)) {
        return;
    }
    m_monitorThread = std::thread(&App::Monitor, this);
    m_monitorActive = true;
}

void App::Stop()
{
    // Cleared before the wake, so the monitor finds it false when poll returns. With no
    // executables it sleeps without a timeout and only the wake ends that.
    m_running = false;
    Wake();
    // The connections ask the app to disconnect.
    SignalEvents();
    if (m_monitorThread.joinable()) {
        m_monitorThread.join();
    }
    m_monitorActive = false;
    // StopProcesses, run by the monitor before it ends, does not abort functions, so those still
    // running are aborted here after the join.
    AbortRunningFunctions();
}

void App::Wake()
{
    if (m_wakeWrite >= 0) {
        char const byte = 1;
        // One byte is enough, and several wakes before the next poll merge into one, since
        // WaitForOutput empties the read end.
        [[maybe_unused]] auto const written = ::write(m_wakeWrite, &byte, 1);
    }
}

// Reads the flags the monitor set on its last pass and not the child processes themselves, so a
// child that has just exited can still show as running.
std::vector<std::pair<std::string, bool>> App::ExecutableStates() const
{
    std::vector<std::pair<std::string, bool>> states;
    for (auto const& [path, process] : m_processes) {
        states.emplace_back(path.filename().string(), process->running.load());
    }
    return states;
}

// Each pass looks at every child, restarts the ended ones whose backoff is due, then sleeps in
// WaitForOutput until there is output, a wake or the timeout. The children are started, polled and
// stopped on this thread.
void App::Monitor()
{
    Log::instance().addInternal(Logging::INFO, "Started monitor thread for App \"%s\".", m_name);
    while (m_running) {
        Clock::time_point const now = Clock::now();
        bool anyAlive = false;
        bool anyWaiting = false;
        Clock::time_point nextStart = Clock::time_point::max();
        for (auto& [path, entry] : m_processes) {
            Process& process = *entry;
            bool const alive = process.popen.pid != 0 && !process.popen.poll();
            process.running = alive;
            if (alive) {
                anyAlive = true;
                continue;
            }
            // WaitForOutput skips executables that are not running, so their last output has to be
            // read here, before StartProcess replaces popen.
            DrainOutput(process);
            // Reached on every pass while an executable is down, also during its backoff; one
            // ended executable is enough to abort the app's functions.
            AbortRunningFunctions();
            if (!process.backoff.Due(now)) {
                anyWaiting = true;
                nextStart = std::min(nextStart, process.backoff.Deadline());
                continue;
            }
            // A failed start stays within its own executable: the others go on, and this one is
            // tried again when its backoff is due. An exception leaving the thread function would
            // end the controller.
            try {
                StartProcess(process, now);
                process.running = true;
                anyAlive = true;
            } catch (std::exception const& e) {
                Log::instance().addInternal(Logging::ERROR, "Error with executable \"%s\" of app \"%s\": %s",
                                            path.filename().string(), m_name, e.what());
                anyWaiting = true;
                nextStart = std::min(nextStart, process.backoff.Deadline());
            }
        }
        int timeout = -1; // no executable: sleep until stopped
        // A child's exit does not by itself wake poll, so with one alive the monitor looks again
        // after 250 ms at the latest.
        if (anyAlive) {
            timeout = static_cast<int>(LOOK_INTERVAL.count());
        } else if (anyWaiting) {
            timeout = Milliseconds(nextStart - Clock::now());
        }
        WaitForOutput(timeout);
    }
    StopProcesses();
}

void App::StartProcess(Process& process, Clock::time_point now)
{
    // Noted before anything can throw, so a failed launch counts as an attempt too.
    process.backoff.Started(now);
    int const port = m_settings.apiPort ? m_settings.apiPort->load() : -1;
    // Without a port setting, or with one of 0 or less, the address is localhost:5000; a port of
    // 6000 gives localhost:6000.
    std::string const address = "localhost:" + std::to_string(port > 0 ? port : 5000);
    std::vector<std::string> command;
    if (process.path.extension() == ".py") {
        // With -u Python does not buffer its output; into a pipe, its lines would otherwise arrive
        // only once a buffer is full.
        command = {m_settings.python, "-u", process.path.string(), address};
    } else {
        command = {process.path.string(), address};
    }
    if (!m_settings.user.empty()) {
        // The child drops to the user, its primary group and supplementary
        // groups before the executable runs; that needs the controller to
        // run as root, otherwise the child fails and says why in its output
        // (as it does for a user the system does not know).
        std::string group = m_settings.user;
        passwd entry{};
        passwd* found = nullptr;
        std::vector<char> buffer(16'384);
        if (::getpwnam_r(m_settings.user.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
            found != nullptr) {
            group = std::to_string(found->pw_gid);
        }
        // For a user "app" with primary group 1001 the command starts with setpriv --reuid=app
        // --regid=1001 --init-groups --, followed by the executable and the address. When the
        // lookup finds nothing, the user's name serves as the group.
        command.insert(command.begin(),
                       {SETPRIV, "--reuid=" + m_settings.user, "--regid=" + group, "--init-groups", "--"});
    }
    // Standard input is /dev/null: with it closed, the first pipe or file the
    // child opens would become its standard input.
    int const devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    subprocess::RunOptions options;
    options.cwd = m_directory.string();
    if (devNull >= 0) {
        options.cin = devNull;
    } else {
        options.cin = subprocess::PipeOption::close;
    }
    options.cout = subprocess::PipeOption::pipe;
    options.cerr = subprocess::PipeOption::pipe;
    options.env = m_settings.environment;
    // The controller's own /dev/null descriptor is closed on both ways out; otherwise each restart
    // would use up one more.
    try {
        process.popen = subprocess::Popen(std::move(command), options);
    } catch (...) {
        if (devNull >= 0) {
            ::close(devNull);
        }
        throw;
    }
    if (devNull >= 0) {
        ::close(devNull);
    }
    Log::instance().addInternal(Logging::INFO, "Started executable \"%s\" of app \"%s\".",
                                process.path.filename().string(), m_name);
}

void App::WaitForOutput(int timeoutMs)
{
    struct Source {
        Process* process;
        bool error; // standard error, else standard output
    };
    // fds[0] is the wake descriptor, so the pipe at fds[i] belongs to sources[i - 1]; the two
    // lists must be filled in step.
    std::vector<pollfd> fds;
    std::vector<Source> sources;
    fds.push_back({m_wakeRead, POLLIN, 0});
    for (auto& [path, entry] : m_processes) {
        if (!entry->running) {
            continue;
        }
        if (entry->popen.cout >= 0) {
            fds.push_back({entry->popen.cout, POLLIN, 0});
            sources.push_back({entry.get(), false});
        }
        if (entry->popen.cerr >= 0) {
            fds.push_back({entry->popen.cerr, POLLIN, 0});
            sources.push_back({entry.get(), true});
        }
    }
    int const ready = ::poll(fds.data(), fds.size(), timeoutMs);
    if (ready < 0) {
        if (errno != EINTR) {
            Log::instance().addInternal(Logging::ERROR, "AppManager: poll failed: %s", std::strerror(errno));
            // Keeps a poll that fails every time from flooding the log in a tight loop.
            std::this_thread::sleep_for(LOOK_INTERVAL);
        }
        return;
    }
    if (fds[0].revents != 0) {
        char buffer[64];
        // Ends when a read finds nothing more, which requires a non-blocking read end.
        while (::read(m_wakeRead, buffer, sizeof buffer) > 0) {}
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
        // Any event counts, not just POLLIN: a hang-up without data must reach LogOutput too,
        // which then reports the end.
        if (fds[i].revents == 0) {
            continue;
        }
        Process& process = *sources[i - 1].process;
        bool const error = sources[i - 1].error;
        std::string const name = process.path.filename().string();
        // A reference, so the -1 set below lands in popen, where later passes and DrainOutput
        // check it.
        int& fd = error ? process.popen.cerr : process.popen.cout;
        bool const open = LogOutput(fd, name, error ? process.stderrRest : process.stdoutRest,
                                    error ? Logging::APP_ERROR : Logging::APP_INFO);
        if (!open) {
            // At its end the pipe leaves the poll set.
            ::close(fd);
            fd = -1;
        }
    }
}

// Does one read and logs the complete lines; false means the pipe ended or failed. The unfinished
// tail waits in rest: "hel" followed by "lo\nwor" logs "hello" and keeps "wor".
bool App::LogOutput(int fd, std::string const& executableName, std::string& rest, Logging::LogLevel level) const
{
    char buffer[READ_SIZE];
    int const count = subprocess::pipe_read(fd, buffer, sizeof buffer);
    if (count <= 0) {
        if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
            return true;
        }
        // The last line of a child may lack its line feed.
        if (!rest.empty()) {
            Log::instance().addInternal(level, "[app: \"%s\" exec: \"%s\"]: %s", m_name, executableName,
                                        trimRight(rest));
            rest.clear();
        }
        return false;
    }
    auto [lines, remainder] = splitLines(std::string(buffer, static_cast<std::size_t>(count)));
    for (std::string& line : lines) {
        // Only the first line of a read can continue the kept tail; clearing it leaves the
        // following lines as they are.
        if (!rest.empty()) {
            line = trimRight(rest + line);
            rest.clear();
        }
        if (!line.empty()) {
            Log::instance().addInternal(level, "[app: \"%s\" exec: \"%s\"]: %s", m_name, executableName, line);
        }
    }
    // Appended and not assigned: a read without a line feed yields no line, and the tail grows
    // over several reads.
    rest += remainder;
    if (rest.size() > MAX_PARTIAL_LINE) {
        // A child writing without line feeds does not grow the controller.
        Log::instance().addInternal(level, "[app: \"%s\" exec: \"%s\"] (partial line): %s", m_name, executableName,
                                    rest);
        rest.clear();
    }
    return true;
}

void App::DrainOutput(Process& process)
{
    std::string const name = process.path.filename().string();
    for (bool const error : {false, true}) {
        int& fd = error ? process.popen.cerr : process.popen.cout;
        std::string& rest = error ? process.stderrRest : process.stdoutRest;
        Logging::LogLevel const level = error ? Logging::APP_ERROR : Logging::APP_INFO;
        // Only what is there already: a grandchild may hold the pipe open.
        while (fd >= 0) {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, 0) <= 0 || !LogOutput(fd, name, rest, level)) {
                break;
            }
        }
        // The pipe may still be open here with half a line kept; logged now, it does not run into
        // the first line of the next start.
        if (!rest.empty()) {
            Log::instance().addInternal(level, "[app: \"%s\" exec: \"%s\"]: %s", m_name, name, trimRight(rest));
            rest.clear();
        }
    }
}

// Asks all children to end before waiting for any, so they share one grace period: three children
// with 5 s of grace take about 5 s, not 15.
void App::StopProcesses()
{
    std::vector<Process*> live;
    for (auto& [path, entry] : m_processes) {
        if (entry->popen.pid == 0) {
            continue;
        }
        Log::instance().addInternal(Logging::INFO, "Stopping executable \"%s\" of app \"%s\".",
                                    path.filename().string(), m_name);
        if (entry->popen.terminate()) {
            live.push_back(entry.get());
        }
    }
    Clock::time_point const deadline = Clock::now() + m_settings.stopGrace;
    for (Process* process : live) {
        // Once the deadline has passed, the remaining children are checked without a wait and
        // killed if still alive.
        while (!process->popen.poll() && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!process->popen.poll()) {
            Log::instance().addInternal(Logging::WARN, "Killing executable \"%s\" of app \"%s\".",
                                        process->path.filename().string(), m_name);
            process->popen.kill();
        }
    }
    // Covers every executable, also those that had ended before; the output is drained before
    // close() gives up the process.
    for (auto& [path, entry] : m_processes) {
        DrainOutput(*entry);
        entry->popen.close();
        entry->running = false;
    }
}

} // namespace Corvane::Apps
