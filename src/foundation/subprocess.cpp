/*
 * Runs child processes through Popen and supplies the pipe, path and environment helpers around
 * it. run() starts the child, lets two OutputCollectors drain its piped output on their own
 * threads while it waits, and joins them before it reads the result or throws. The pipe_thread
 * overloads pump data between descriptors and strings, streams or FILE objects on detached
 * threads, and setup_redirect_stream picks one by the type held in the target. Program lookups
 * share one cache under a mutex. A descriptor of -1 means there is none.
 */
#include "foundation/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <istream>
#include <map>
#include <mutex>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "foundation/CalledProcessError.h"
#include "foundation/OSError.h"
#include "foundation/Popen.h"
#include "foundation/TimeoutExpired.h"

namespace Corvane::subprocess {

namespace {

constexpr std::size_t CHUNK_SIZE = 2048;
constexpr std::size_t DISCARD_CHUNK_SIZE = 1024;

// Maps a program name to the path found for it. Entries stay until find_program_clear_cache(), so
// a later change of PATH does not affect a name already found. Access needs g_program_cache_mutex.
std::map<std::string, std::string> g_program_cache;
std::mutex g_program_cache_mutex;

// Turns backslashes into slashes and shortens a run of trailing slashes to one: "a\b//" becomes
// "a/b/". A single trailing slash and doubled slashes inside the path are kept.
std::string clean_path(std::string path)
{
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    while (path.size() > 1 && path[path.size() - 1] == '/' && path[path.size() - 2] == '/') {
        path.pop_back();
    }
    return path;
}

// Joins with exactly one slash at the seam: "/opt/" and "./bin" give "/opt/bin", and a rooted
// child is still placed below the parent, so "/a" and "/b" give "/a/b". Parts such as ".." are not
// resolved.
std::string join_path(std::string parent, std::string child)
{
    if (child.empty() || child == ".") {
        return parent;
    }
    parent = clean_path(std::move(parent));
    child = clean_path(std::move(child));
    while (child.size() >= 2 && child[0] == '.' && child[1] == '/') {
        child.erase(0, 2);
    }
    // The child can be empty here although it was not on entry, because "./" is stripped to
    // nothing.
    bool const childRooted = !child.empty() && child[0] == '/';
    if (!parent.empty() && parent.back() == '/') {
        return parent + (childRooted ? child.substr(1) : child);
    }
    return parent + (childRooted ? child : "/" + child);
}

bool is_file(std::string const& path)
{
    if (path.empty()) {
        return false;
    }
    // With an error_code the status call reports a missing or unreadable path without throwing. It
    // follows symbolic links, so a link to a regular file counts as a file.
    std::error_code ec;
    auto const status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::is_regular_file(status);
}

std::vector<std::string> split(std::string const& text)
{
    std::vector<std::string> parts;
    std::istringstream stream(text);
    std::string part;
    // "a::b" yields an empty middle part, which callers have to skip; an empty text yields no
    // parts at all.
    while (std::getline(stream, part, ':')) {
        parts.push_back(part);
    }
    return parts;
}

// True when the output of "python --version" names version 3: the first
// digit of the text is a '3' followed by a '.'.
bool reports_python3(std::string const& output)
{
    // Writing the bound as i + 1 keeps output[i + 1] in range and avoids an unsigned underflow on
    // empty output. "Python 3.11.2" is decided at the 3, "Python 2.7.18" at the 2.
    for (std::size_t i = 0; i + 1 < output.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(output[i])) != 0) {
            return output[i] == '3' && output[i + 1] == '.';
        }
    }
    return false;
}

std::string find_program_in_path(std::string const& name)
{
    // Held for the whole lookup, file tests included. The mutex is not recursive, so nothing
    // called from here may look up a program or clear the cache.
    std::lock_guard lock(g_program_cache_mutex);
    if (name.empty()) {
        return "";
    }
    // Explicit paths bypass the cache, so "./tool" follows the working directory of each call.
    bool const isPath = name.size() >= 2 && (name[0] == '/' || (name[0] == '.' && name[1] == '/'));
    if (isPath && is_file(name)) {
        return abspath(name);
    }
    if (auto const cached = g_program_cache.find(name); cached != g_program_cache.end()) {
        return cached->second;
    }
    for (auto const& directory : split(getenv("PATH"))) {
        if (directory.empty()) {
            continue;
        }
        std::string const candidate = directory + "/" + name;
        if (is_file(candidate)) {
            // Only hits are stored; a name that was not found is searched for again next time.
            g_program_cache[name] = candidate;
            return candidate;
        }
    }
    return "";
}

// Keeps SIGPIPE away from the process while a writer feeds a child that may
// already have gone: the signal stays pending on this thread and is dropped
// when the thread ends, and the write fails with EPIPE instead.
void block_sigpipe_on_this_thread()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Gives a pump thread a descriptor of its own, so it can read and close it independently of what
// the caller does with the original. Close-on-exec keeps the copy from surviving an exec in a
// child, where it would hold the pipe open.
int duplicate_for_reader(int handle)
{
    int const copy = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
    if (copy == -1) {
        details::throw_os_error("fcntl", errno);
    }
    return copy;
}

// Reads handle to its end on a thread of its own and closes it. With a
// deadline (monotonic_seconds, negative for none) it stops reading there even
// when the end has not come: a descendant of the child may hold the pipe open
// long after the child itself is gone.
class OutputCollector {
public:
    // A handle of -1 starts no thread, and join() then returns at once. The thread writes to
    // target and to this object, so both must outlive it and neither may be read before join().
    OutputCollector(int handle, std::string& target, double deadline = -1.0)
    {
        if (handle != -1) {
            m_Thread = std::jthread([this, handle, &target, deadline] {
                try {
                    m_TimedOut = !read_until(handle, target, deadline);
                } catch (...) {
                    // A failed read leaves what was collected.
                }
                pipe_close(handle);
            });
        }
    }

    void join()
    {
        if (m_Thread.joinable()) {
            m_Thread.join();
        }
    }

    // After join: the deadline came before the end of the output.
    bool timed_out() const { return m_TimedOut; }

private:
    // Appends what handle delivers until its end (true) or the deadline (false).
    static bool read_until(int handle, std::string& target, double deadline)
    {
        char buffer[CHUNK_SIZE];
        for (;;) {
            if (deadline >= 0.0) {
                double const remaining = deadline - monotonic_seconds();
                if (remaining <= 0.0) {
                    return false;
                }
                pollfd ready{handle, POLLIN, 0};
                // Rounded up so that a remainder below one millisecond, say 0.0004 s, waits 1 ms;
                // rounding down would give 0 and make the loop spin until the deadline.
                int const polled = ::poll(&ready, 1, static_cast<int>(std::ceil(remaining * 1000.0)));
                // Neither a timeout nor a signal decides anything here: the loop goes back and
                // measures the remaining time again.
                if (polled == 0 || (polled == -1 && errno == EINTR)) {
                    continue;
                }
                if (polled == -1) {
                    return true;
                }
            }
            int const count = pipe_read(handle, buffer, sizeof buffer);
            if (count == -1 && errno == EINTR) {
                continue;
            }
            // A failed read ends collection like a real end of output, so it is not reported as a
            // timeout.
            if (count < 1) {
                return true;
            }
            target.append(buffer, static_cast<std::size_t>(count));
        }
    }

    // A jthread joins in its destructor, so leaving the scope through an exception still waits for
    // the reader before its target goes away.
    std::jthread m_Thread;
    bool m_TimedOut = false;
};

// Takes a piped output descriptor out of the Popen for collection; streams
// served by pump threads are left to them.
int take_collected(int& handle, RedirectTarget const& target)
{
    if (!std::holds_alternative<PipeOption>(target)) {
        return -1;
    }
    int const taken = handle;
    // Ownership passes to the OutputCollector, which closes the descriptor. Leaving the number in
    // the Popen would invite a second close, which could hit an unrelated file that has since been
    // given the same number.
    handle = -1;
    return taken;
}

// Ends the child in two steps: a terminate request with KILL_GRACE_SECONDS to comply, then a kill
// and a wait without limit. Does nothing when poll() already has a result.
void stop_child(Popen& popen)
{
    if (popen.poll()) {
        return;
    }
    popen.terminate();
    try {
        popen.wait(KILL_GRACE_SECONDS);
    } catch (TimeoutExpired const&) {
        popen.kill();
        popen.wait(-1.0);
    }
}

} // namespace

namespace details {

// A code of 0 returns normally, so callers get an exception only for a real error. On Linux, pipe
// with code 24 gives "pipe failed: 24: Too many open files".
void throw_os_error(char const* function, int errorCode)
{
    if (errorCode == 0) {
        return;
    }
    throw OSError(std::string(function) + " failed: " + std::to_string(errorCode) + ": " +
                  std::strerror(errorCode));
}

} // namespace details

double monotonic_seconds()
{
    // The first call fixes the zero point, so results are never negative and a negative deadline
    // is free to mean "none". The steady clock ignores changes to the wall-clock time.
    static auto const begin = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// Returns the measured time, which may exceed the request; zero or negative seconds return without
// sleeping. 1.5 is split into 1 s and 500000000 ns.
double sleep_seconds(double seconds)
{
    double const start = monotonic_seconds();
    if (seconds > 0) {
        timespec remaining{};
        remaining.tv_sec = static_cast<time_t>(seconds);
        remaining.tv_nsec = static_cast<long>((seconds - static_cast<double>(remaining.tv_sec)) * 1e9);
        timespec request = remaining;
        while (::nanosleep(&request, &remaining) == -1 && errno == EINTR) {
            // A signal cut the sleep short; nanosleep has stored the unslept rest, so only that is
            // requested again.
            request = remaining;
        }
    }
    return monotonic_seconds() - start;
}

PipePair pipe_create(bool inheritable)
{
    int ends[2] = {-1, -1};
    // pipe2 sets close-on-exec in the same step that creates the pipe. Setting it afterwards would
    // leave a gap in which another thread could start a child that inherits both ends.
    if (::pipe2(ends, inheritable ? 0 : O_CLOEXEC) == -1) {
        details::throw_os_error("pipe", errno);
    }
    return PipePair(ends[0], ends[1]);
}

void pipe_set_inheritable(int handle, bool inheritable)
{
    if (handle == -1) {
        throw std::invalid_argument("pipe_set_inheritable: handle is invalid");
    }
    int flags = ::fcntl(handle, F_GETFD);
    if (flags == -1) {
        details::throw_os_error("fcntl", errno);
    }
    // Works on the flags just read, so other descriptor flags keep their values.
    flags = inheritable ? (flags & ~FD_CLOEXEC) : (flags | FD_CLOEXEC);
    if (::fcntl(handle, F_SETFD, flags) == -1) {
        details::throw_os_error("fcntl", errno);
    }
}

bool pipe_close(int handle)
{
    if (handle == -1) {
        return false;
    }
    return ::close(handle) == 0;
}

int pipe_read(int handle, void* buffer, std::size_t size)
{
    return static_cast<int>(::read(handle, buffer, size));
}

// Passes on the result of write: the count may be smaller than size, and -1 leaves the reason in
// errno.
int pipe_write(int handle, void const* buffer, std::size_t size)
{
    return static_cast<int>(::write(handle, buffer, size));
}

// Blocks until every writer has closed the pipe or a read fails, and returns what came until then.
// The handle stays open and remains the caller's to close.
std::string pipe_read_all(int handle)
{
    std::string result;
    if (handle == -1) {
        return result;
    }
    char buffer[CHUNK_SIZE];
    for (;;) {
        int const count = pipe_read(handle, buffer, sizeof buffer);
        if (count < 1) {
            break;
        }
        result.append(buffer, static_cast<std::size_t>(count));
    }
    return result;
}

// Keeps draining so that a child writing unwanted output neither blocks on a full pipe nor meets a
// closed one. The detached thread takes over the handle.
void pipe_ignore_and_close(int handle)
{
    if (handle == -1) {
        return;
    }
    std::thread([handle] {
        char buffer[DISCARD_CHUNK_SIZE];
        while (pipe_read(handle, buffer, sizeof buffer) > 0) {
        }
        pipe_close(handle);
    }).detach();
}

// The text is moved into the thread, since the detached thread can outlive this call and the
// caller's string.
void pipe_thread(std::string input, int handle, bool close)
{
    std::thread([input = std::move(input), handle, close] {
        block_sigpipe_on_this_thread();
        std::size_t offset = 0;
        while (offset < input.size()) {
            int const written = pipe_write(handle, input.data() + offset, input.size() - offset);
            if (written <= 0) {
                break;
            }
            // A write may take only part of the data: if 4096 of 5000 bytes are accepted, the next
            // round offers the remaining 904.
            offset += static_cast<std::size_t>(written);
        }
        // Closing the write end is what lets the reader see the end of its input.
        if (close) {
            pipe_close(handle);
        }
    }).detach();
}

void pipe_thread(int handle, std::ostream* output)
{
    // Duplicated before the thread starts, so a failure is thrown to the caller and the caller may
    // close its handle right after this returns. The stream must stay alive until the pump ends,
    // which nothing here signals.
    int const copy = duplicate_for_reader(handle);
    std::thread([copy, output] {
        char buffer[CHUNK_SIZE];
        for (;;) {
            int const count = pipe_read(copy, buffer, sizeof buffer);
            if (count < 1) {
                break;
            }
            output->write(buffer, count);
        }
        pipe_close(copy);
    }).detach();
}

void pipe_thread(std::istream* input, int handle, bool close)
{
    std::thread([input, handle, close] {
        block_sigpipe_on_this_thread();
        char buffer[CHUNK_SIZE];
        while (!input->bad()) {
            input->read(buffer, sizeof buffer);
            // The last block is usually short and sets the stream's fail state, yet its bytes
            // count. 3000 bytes arrive as 2048, 952 and then 0, which ends the loop.
            std::streamsize const count = input->gcount();
            if (count <= 0) {
                break;
            }
            if (pipe_write(handle, buffer, static_cast<std::size_t>(count)) <= 0) {
                break;
            }
        }
        if (close) {
            pipe_close(handle);
        }
    }).detach();
}

void pipe_thread(FILE* input, int handle, bool close)
{
    std::thread([input, handle, close] {
        block_sigpipe_on_this_thread();
        char buffer[CHUNK_SIZE];
        for (;;) {
            std::size_t const count = std::fread(buffer, 1, sizeof buffer, input);
            // fread returns 0 both at the end of the file and on an error; either ends the pump.
            if (count == 0) {
                break;
            }
            if (pipe_write(handle, buffer, count) <= 0) {
                break;
            }
        }
        if (close) {
            pipe_close(handle);
        }
    }).detach();
}

// Counterpart of the std::ostream overload, with the same private copy of the handle. Output must
// stay open until the pump ends, and what it receives is subject to its own buffering.
void pipe_thread(int handle, FILE* output)
{
    int const copy = duplicate_for_reader(handle);
    std::thread([copy, output] {
        char buffer[CHUNK_SIZE];
        for (;;) {
            int const count = pipe_read(copy, buffer, sizeof buffer);
            if (count < 1) {
                break;
            }
            std::fwrite(buffer, 1, static_cast<std::size_t>(count), output);
        }
        pipe_close(copy);
    }).detach();
}

// Feeds a child's input. True means a pump thread now owns handle and will close it; false means
// the target needs no pump and handle is untouched. An output stream as source throws before any
// thread is started.
bool setup_redirect_stream(RedirectTarget const& target, int handle)
{
    if (auto const* text = std::get_if<std::string>(&target)) {
        pipe_thread(*text, handle, true);
        return true;
    }
    if (auto const* stream = std::get_if<std::istream*>(&target)) {
        pipe_thread(*stream, handle, true);
        return true;
    }
    if (auto const* file = std::get_if<FILE*>(&target)) {
        pipe_thread(*file, handle, true);
        return true;
    }
    if (std::holds_alternative<std::ostream*>(target)) {
        throw std::domain_error("reading from std::ostream doesn't make sense");
    }
    return false;
}

// Carries a child's output to the target. The pumps read a duplicate, so handle still belongs to
// the caller afterwards; targets that need no pump are ignored.
void setup_redirect_stream(int handle, RedirectTarget const& target)
{
    if (auto const* stream = std::get_if<std::ostream*>(&target)) {
        pipe_thread(handle, *stream);
    } else if (auto const* file = std::get_if<FILE*>(&target)) {
        pipe_thread(handle, *file);
    } else if (std::holds_alternative<std::string>(target) || std::holds_alternative<std::istream*>(target)) {
        throw std::domain_error("expected something to output to");
    }
}

std::string getcwd()
{
    return std::filesystem::current_path().string();
}

// The working directory belongs to the whole process, so this affects relative paths in all
// threads. Failure throws std::filesystem::filesystem_error.
void setcwd(std::string const& directory)
{
    std::filesystem::current_path(directory);
}

std::string abspath(std::string path, std::string cwd)
{
    path = clean_path(std::move(path));
    if (!path.empty() && path[0] == '/') {
        return path;
    }
    std::string base = cwd.empty() ? getcwd() : std::move(cwd);
    if (base.empty() || base[0] != '/') {
        // A relative cwd is itself taken from the process's directory: in "/home", path "x" with
        // cwd "sub" gives "/home/sub/x".
        base = join_path(getcwd(), base);
    }
    return join_path(base, path);
}

std::string getenv(std::string const& name)
{
    char const* value = std::getenv(name.c_str());
    // An unset variable and one set to nothing both come back as an empty string.
    return value != nullptr ? std::string(value) : std::string();
}

std::string try_exe(std::string const& path)
{
    return is_file(path) ? path : std::string();
}

std::string escape_shell_arg(std::string const& arg)
{
    bool plain = true;
    for (char const c : arg) {
        bool const allowed = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' ||
                             c == '.' || c == '/' || c == '+';
        if (!allowed) {
            plain = false;
            break;
        }
    }
    if (plain) {
        return arg;
    }
    std::string result = "\"";
    for (char const c : arg) {
        if (c == '\\' || c == '"') {
            result += '\\';
        }
        result += c;
    }
    result += '"';
    return result;
}

// For "python3" a failed lookup falls back to programs called "python" in PATH, each of which is
// run to learn its version. That result is not cached, so the fallback runs again on each call. An
// empty string means nothing was found.
std::string find_program(std::string const& name)
{
    if (name != "python3") {
        return find_program_in_path(name);
    }
    if (std::string found = find_program_in_path(name); !found.empty()) {
        return found;
    }
    for (auto const& directory : split(getenv("PATH"))) {
        if (directory.empty()) {
            continue;
        }
        std::string const candidate = directory + "/python";
        if (!is_file(candidate)) {
            continue;
        }
        RunOptions options;
        options.cout = PipeOption::pipe;
        // Python 2 prints its version on stderr, so both streams are gathered into one text.
        options.cerr = PipeOption::cout;
        auto const version = run({candidate, "--version"}, std::move(options));
        if (reports_python3(version.cout)) {
            return candidate;
        }
    }
    return "";
}

void find_program_clear_cache()
{
    std::lock_guard lock(g_program_cache_mutex);
    g_program_cache.clear();
}

CompletedProcess run(std::vector<std::string> command, RunOptions options)
{
    // Copied out first, because the options are moved into the Popen below while these values are
    // needed until the end.
    double const timeout = options.timeout;
    bool const check = options.check;
    RedirectTarget const coutTarget = options.cout;
    RedirectTarget const cerrTarget = options.cerr;
    Popen popen(command, std::move(options));

    CompletedProcess result;
    // The collectors read while the child runs, so the time limit counts
    // from the start; they stop at the limit, so neither a child nor a
    // descendant that keeps the output open holds run() beyond it.
    double const deadline = timeout >= 0.0 ? monotonic_seconds() + timeout : -1.0;
    // Declared after result, so that on any exception the collectors are destroyed, and their
    // threads joined, while the strings they fill still exist.
    OutputCollector outCollector(take_collected(popen.cout, coutTarget), result.cout, deadline);
    OutputCollector errCollector(take_collected(popen.cerr, cerrTarget), result.cerr, deadline);
    try {
        result.returncode = popen.wait(timeout);
    } catch (TimeoutExpired const&) {
        // The child is stopped before the joins, so that its own ends of the pipes are closed; the
        // joins then make the partial output complete enough to read for the exception.
        stop_child(popen);
        outCollector.join();
        errCollector.join();
        throw TimeoutExpired("subprocess::run timeout reached", command, timeout, result.cout, result.cerr);
    }
    // The child's exit does not mean its last output has been copied; result.cout and result.cerr
    // may be read only after both joins.
    outCollector.join();
    errCollector.join();
    if (outCollector.timed_out() || errCollector.timed_out()) {
        // The child ended in time, its output did not.
        throw TimeoutExpired("subprocess::run timeout reached", command, timeout, result.cout, result.cerr);
    }

    result.args = command;
    // Tested after the joins so that the error carries the collected output along with the return
    // code.
    if (check && result.returncode != 0) {
        throw CalledProcessError("failed to execute " + command[0], result.returncode, command, result.cout,
                                 result.cerr);
    }
    popen.close();
    return result;
}

// Waits for an already started child without a time limit. It takes both output descriptors out of
// the Popen, so they read -1 afterwards, and returns only once the outputs have reached their end.
CompletedProcess run(Popen& popen, bool check)
{
    CompletedProcess result;
    int const outHandle = std::exchange(popen.cout, -1);
    int const errHandle = std::exchange(popen.cerr, -1);
    {
        // The inner block matters: its end destroys the collectors, which joins their threads,
        // before result is used below.
        OutputCollector outCollector(outHandle, result.cout);
        OutputCollector errCollector(errHandle, result.cerr);
        result.returncode = popen.wait(-1.0);
    }
    result.args = popen.args;
    if (check && result.returncode != 0) {
        std::string const first = result.args.empty() ? std::string() : result.args[0];
        throw CalledProcessError("failed to execute " + first, result.returncode, result.args, result.cout,
                                 result.cerr);
    }
    return result;
}

} // namespace Corvane::subprocess
