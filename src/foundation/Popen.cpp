/*
 * Starts a child process and follows it until it is reaped. The constructors that take a command
 * go through m_initFlag, which checks the redirect targets, fills a ProcessBuilder, adopts the
 * Popen it returns and then connects the caller's streams. pid and returncode hold the state that
 * poll, wait and send_signal test first. close ends the cycle: it closes the pipes, waits for the
 * child and empties the object.
 */
#include "foundation/Popen.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <ctime>
#include <stdexcept>
#include <utility>

#include "foundation/ProcessBuilder.h"
#include "foundation/TimeoutExpired.h"
#include "foundation/subprocess.h"

namespace Corvane::subprocess {

namespace {

// Return code for a status that is neither an exit nor a signal, and for a
// child whose status was lost.
constexpr int OTHER_STATUS_RETURNCODE = 1;

// Strings, streams and FILE* objects exist only in the parent, so they map to pipe and are
// connected after the start.
PipeOption KindOf(RedirectTarget const& target)
{
    if (auto const* option = std::get_if<PipeOption>(&target)) {
        return *option;
    }
    if (std::holds_alternative<int>(target)) {
        return PipeOption::specific;
    }
    return PipeOption::pipe;
}

// Rejects targets that cannot serve their stream, before anything is started.
void ValidateTargets(RunOptions const& options)
{
    if (std::holds_alternative<std::ostream*>(options.cin)) {
        throw std::domain_error("reading from std::ostream doesn't make sense");
    }
    for (auto const* target : {&options.cout, &options.cerr}) {
        if (std::holds_alternative<std::string>(*target) || std::holds_alternative<std::istream*>(*target)) {
            throw std::domain_error("expected something to output to");
        }
    }
}

void SleepTenMicroseconds()
{
    // 10000 ns is 10 microseconds. After an interrupting signal only the unslept rest is slept.
    timespec request{0, 10000};
    timespec remaining{};
    while (::nanosleep(&request, &remaining) == -1 && errno == EINTR) {
        request = remaining;
    }
}

} // namespace

Popen::Popen(std::vector<std::string> command, RunOptions const& options)
{
    m_initFlag(std::move(command), options);
}

Popen::Popen(std::vector<std::string> command, RunOptions&& options)
{
    m_initFlag(std::move(command), options);
}

Popen::Popen(Popen&& other) noexcept
{
    m_Take(other);
}

Popen& Popen::operator=(Popen&& other) noexcept
{
    if (this != &other) {
        // Blocks until the present child exits; otherwise its pid and descriptors would be
        // overwritten and lost.
        close();
        m_Take(other);
    }
    return *this;
}

Popen::~Popen()
{
    close();
}

// Empties the source, so its destructor finds pid 0 and does not wait for a child that now belongs
// here. The own fields are overwritten unchecked and must hold nothing open.
void Popen::m_Take(Popen& other) noexcept
{
    cin = std::exchange(other.cin, -1);
    cout = std::exchange(other.cout, -1);
    cerr = std::exchange(other.cerr, -1);
    pid = std::exchange(other.pid, 0);
    returncode = std::exchange(other.returncode, NO_RETURNCODE);
    args = std::move(other.args);
    other.args.clear();
}

void Popen::m_initFlag(std::vector<std::string> command, RunOptions const& options)
{
    ValidateTargets(options);

    ProcessBuilder builder;
    builder.cin_option = KindOf(options.cin);
    builder.cout_option = KindOf(options.cout);
    builder.cerr_option = KindOf(options.cerr);
    if (builder.cin_option == PipeOption::specific) {
        builder.cin_pipe = std::get<int>(options.cin);
        if (builder.cin_pipe == -1) {
            throw std::invalid_argument("bad pipe value for cin");
        }
    }
    if (builder.cout_option == PipeOption::specific) {
        builder.cout_pipe = std::get<int>(options.cout);
        if (builder.cout_pipe == -1) {
            throw std::invalid_argument("Popen constructor: bad pipe value for cout");
        }
    }
    if (builder.cerr_option == PipeOption::specific) {
        // run_command rejects -1 for this stream before it spawns.
        builder.cerr_pipe = std::get<int>(options.cerr);
    }
    builder.clear_signal_mask = options.clear_signal_mask;
    builder.env = options.env;
    builder.cwd = options.cwd;

    Popen started = builder.run_command(command);
    m_Take(started);

    try {
        // On true the descriptor is dropped from this object, so close() will not close it.
        if (setup_redirect_stream(options.cin, cin)) {
            cin = -1;
        }
        setup_redirect_stream(cout, options.cout);
        setup_redirect_stream(cerr, options.cerr);
    } catch (...) {
        // A pump could not be started: do not leave the child behind.
        kill();
        // The destructor does not run when a constructor throws, so cleanup happens here. close()
        // waits without limit, hence the kill before it.
        close();
        throw;
    }
}

// Exit status 3 gives 3 and death by SIGKILL gives -9, so neither kind can collide with
// NO_RETURNCODE.
void Popen::m_StoreStatus(int status)
{
    if (WIFEXITED(status)) {
        returncode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        returncode = -WTERMSIG(status);
    } else {
        returncode = OTHER_STATUS_RETURNCODE;
    }
}

bool Popen::poll()
{
    if (returncode != NO_RETURNCODE) {
        return true;
    }
    // waitpid with pid 0 would wait for any child in the caller's process group.
    if (pid == 0) {
        return false;
    }
    int status = 0;
    // With WNOHANG, 0 means the child is still running.
    if (::waitpid(pid, &status, WNOHANG) > 0) {
        m_StoreStatus(status);
        return true;
    }
    return false;
}

int Popen::wait(double timeout)
{
    if (returncode != NO_RETURNCODE || pid == 0) {
        return returncode;
    }
    if (timeout < 0) {
        int status = 0;
        int result = 0;
        // EINTR only means that a signal handler ran in the parent; the child is still to be
        // reaped.
        do {
            result = ::waitpid(pid, &status, 0);
        } while (result == -1 && errno == EINTR);
        if (result == pid) {
            m_StoreStatus(status);
        } else {
            // Storing a code even here marks the child as finished, so later calls return at once.
            returncode = OTHER_STATUS_RETURNCODE;
        }
        return returncode;
    }
    // waitpid has no time limit of its own, so this path alternates WNOHANG checks with short
    // sleeps.
    double const start = monotonic_seconds();
    for (;;) {
        if (timeout <= monotonic_seconds() - start) {
            throw TimeoutExpired("no time", {}, timeout, "", "");
        }
        if (returncode != NO_RETURNCODE) {
            return returncode;
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) > 0) {
            m_StoreStatus(status);
            return returncode;
        }
        SleepTenMicroseconds();
    }
}

bool Popen::send_signal(int signal)
{
    // A reaped pid may already belong to another process, and kill with pid 0 would signal the
    // caller's whole process group.
    if (returncode != NO_RETURNCODE || pid == 0) {
        return false;
    }
    return ::kill(pid, signal) == 0;
}

bool Popen::terminate()
{
    return send_signal(SIGTERM);
}

bool Popen::kill()
{
    return send_signal(SIGKILL);
}

void Popen::close()
{
    // The pipes close before the wait: a child that reads until end of file could otherwise never
    // finish, and the wait would block.
    pipe_close(cin);
    pipe_close(cout);
    pipe_close(cerr);
    cin = -1;
    cout = -1;
    cerr = -1;
    if (pid != 0) {
        wait(-1.0);
    }
    pid = 0;
    // The code stored by the wait is erased here, so callers must read it before close().
    returncode = NO_RETURNCODE;
    args.clear();
}

} // namespace Corvane::subprocess
