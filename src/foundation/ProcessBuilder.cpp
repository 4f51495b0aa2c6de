/*
 * Turns stream options, an environment and a working directory into one posix_spawn call and
 * returns the running child as a Popen. run_command queues descriptor changes that the child
 * replays in order, so the order of the switches matters. Small owning helpers hold the actions,
 * attributes and string arrays, and release them when a step throws. The two windows_ methods only
 * build strings and start nothing.
 */
#include "foundation/ProcessBuilder.h"

#include <signal.h>
#include <spawn.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "foundation/CommandNotFoundError.h"
#include "foundation/Popen.h"
#include "foundation/SpawnError.h"
#include "foundation/subprocess.h"

// The parent's own environment, handed to the child when env is empty.
extern char** environ;

namespace Corvane::subprocess {

namespace {

// NUL-terminated copies of the argument or environment strings of one spawn,
// followed by a null entry.
class cstring_vector {
public:
    // The null entry is there from the start, so even an empty list is properly terminated.
    cstring_vector() { m_Items.push_back(nullptr); }
    cstring_vector(cstring_vector const&) = delete;
    cstring_vector& operator=(cstring_vector const&) = delete;
    ~cstring_vector()
    {
        // The closing null entry needs no special case, as free accepts null.
        for (char* item : m_Items) {
            std::free(item);
        }
    }

    void push_back(std::string const& text)
    {
        char* copy = ::strdup(text.c_str());
        if (copy == nullptr) {
            throw std::bad_alloc();
        }
        // The copy takes the place of the null entry, then a new one follows: {ls, null} becomes
        // {ls, -l, null}. Because it is stored first, the destructor frees it even if growing the
        // vector throws.
        m_Items.back() = copy;
        m_Items.push_back(nullptr);
    }

    // Growing the vector can move the array, so take this pointer only after the last push_back.
    char** data() { return m_Items.data(); }

private:
    std::vector<char*> m_Items;
};

// Owns the list of steps that posix_spawn performs in the child, in the order they were added,
// before the program starts. Adding a step changes nothing in the parent.
class FileActions {
public:
    FileActions() { details::throw_os_error("posix_spawn_file_actions_init", posix_spawn_file_actions_init(&m_Actions)); }
    FileActions(FileActions const&) = delete;
    FileActions& operator=(FileActions const&) = delete;
    ~FileActions() { posix_spawn_file_actions_destroy(&m_Actions); }

    void close(int handle)
    {
        details::throw_os_error("posix_spawn_file_actions_addclose",
                                posix_spawn_file_actions_addclose(&m_Actions, handle));
    }

    // Duplicates handle onto target; the original is closed in the child
    // unless it is a standard stream itself.
    void move_to(int handle, int target)
    {
        details::throw_os_error("posix_spawn_file_actions_adddup2",
                                posix_spawn_file_actions_adddup2(&m_Actions, handle, target));
        // move_to(7, 1) queues dup2(7, 1) and close(7), while move_to(2, 1) leaves 2 open for the
        // child's own use.
        if (handle > 2 && handle != target) {
            close(handle);
        }
    }

    // Unlike move_to, keeps handle open whatever its number, as both streams stay in use.
    void dup2(int handle, int target)
    {
        details::throw_os_error("posix_spawn_file_actions_adddup2",
                                posix_spawn_file_actions_adddup2(&m_Actions, handle, target));
    }

    void chdir(std::string const& directory)
    {
        details::throw_os_error("posix_spawn_file_actions_addchdir_np",
                                posix_spawn_file_actions_addchdir_np(&m_Actions, directory.c_str()));
    }

    posix_spawn_file_actions_t* get() { return &m_Actions; }

private:
    posix_spawn_file_actions_t m_Actions{};
};

// Owns the spawn attributes, so they are destroyed also when a later step throws.
class SpawnAttributes {
public:
    SpawnAttributes() { details::throw_os_error("posix_spawnattr_init", posix_spawnattr_init(&m_Attributes)); }
    SpawnAttributes(SpawnAttributes const&) = delete;
    SpawnAttributes& operator=(SpawnAttributes const&) = delete;
    ~SpawnAttributes() { posix_spawnattr_destroy(&m_Attributes); }

    posix_spawnattr_t* get() { return &m_Attributes; }

private:
    posix_spawnattr_t m_Attributes{};
};

// The child's working directory must exist before anything is started.
void RequireDirectory(std::string const& directory)
{
    std::error_code ec;
    auto const status = std::filesystem::status(directory, ec);
    // A failed lookup reports its own error; a path that exists but is, for example, a regular
    // file reports not_a_directory.
    if (ec || !std::filesystem::is_directory(status)) {
        throw std::filesystem::filesystem_error("cannot set working directory of child", directory,
                                                ec ? ec : std::make_error_code(std::errc::not_a_directory));
    }
}

void RequireDescriptor(int handle, char const* message)
{
    if (handle == -1) {
        throw std::invalid_argument(message);
    }
}

} // namespace

// Up to and including the SpawnError, a throw means no child was started, and the PipePair
// destructors close the pipes created so far.
Popen ProcessBuilder::run_command(std::vector<std::string> const& command) const
{
    if (command.empty()) {
        throw std::invalid_argument("command should not be empty");
    }
    // posix_spawn does not search PATH, so the program is located first; an unknown command thus
    // gets its own exception.
    std::string const program = find_program(command[0]);
    if (program.empty()) {
        throw CommandNotFoundError("command not found " + command[0]);
    }
    if (!cwd.empty()) {
        RequireDirectory(cwd);
    }

    FileActions actions;
    // Pipes are close-on-exec: only the ends moved onto 0, 1 and 2 reach
    // this child, and no other child started meanwhile inherits them.
    PipePair cinPair;
    PipePair coutPair;
    PipePair cerrPair;

    switch (cin_option) {
    case PipeOption::close:
        actions.close(0);
        break;
    case PipeOption::specific:
        RequireDescriptor(cin_pipe, "ProcessBuilder: bad pipe value for cin");
        actions.move_to(cin_pipe, 0);
        break;
    case PipeOption::pipe:
        cinPair = pipe_create(false);
        // The child reads from input while the parent keeps output to write to. For the two output
        // streams the roles are reversed.
        actions.move_to(cinPair.input, 0);
        break;
    default:
        break;
    }

    switch (cout_option) {
    case PipeOption::close:
        actions.close(1);
        break;
    case PipeOption::specific:
        RequireDescriptor(cout_pipe, "ProcessBuilder: bad pipe value for cout");
        actions.move_to(cout_pipe, 1);
        break;
    case PipeOption::pipe:
        coutPair = pipe_create(false);
        actions.move_to(coutPair.output, 1);
        break;
    default:
        break;
    }

    switch (cerr_option) {
    case PipeOption::close:
        actions.close(2);
        break;
    case PipeOption::pipe:
        cerrPair = pipe_create(false);
        actions.move_to(cerrPair.output, 2);
        break;
    case PipeOption::cout:
        // Descriptor 1 has been set up by the steps queued above, so with standard output on a
        // pipe both streams arrive in that pipe.
        actions.dup2(1, 2);
        break;
    case PipeOption::specific:
        RequireDescriptor(cerr_pipe, "ProcessBuilder: bad pipe value for cerr");
        actions.move_to(cerr_pipe, 2);
        break;
    default:
        break;
    }

    // Queued after the standard error steps so that 1 follows the redirected 2; earlier, it would
    // duplicate the descriptor 2 inherited from the parent.
    if (cout_option == PipeOption::cerr) {
        actions.dup2(2, 1);
    }
    if (!cwd.empty()) {
        actions.chdir(cwd);
    }

    cstring_vector argv;
    // argv[0] is the path that was found, while popen.args keeps the command as the caller wrote
    // it.
    argv.push_back(program);
    for (std::size_t i = 1; i < command.size(); ++i) {
        argv.push_back(command[i]);
    }
    cstring_vector envp;
    // Name LANG with value C becomes LANG=C. A non-empty env replaces the parent's environment
    // completely; nothing is merged.
    for (auto const& [name, value] : env) {
        envp.push_back(name + "=" + value);
    }

    SpawnAttributes attributes;
    short flags = POSIX_SPAWN_USEVFORK;
    if (clear_signal_mask) {
        sigset_t empty;
        // With an empty mask the child starts with no signal blocked, even if the calling thread
        // blocks some. The mask counts only together with the SETSIGMASK flag.
        sigemptyset(&empty);
        details::throw_os_error("posix_spawnattr_setsigmask", posix_spawnattr_setsigmask(attributes.get(), &empty));
        flags |= POSIX_SPAWN_SETSIGMASK;
    }
    details::throw_os_error("posix_spawnattr_setflags", posix_spawnattr_setflags(attributes.get(), flags));

    pid_t pid = 0;
    int const result = posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(),
                                   env.empty() ? environ : envp.data());
    // posix_spawn returns the error number instead of setting errno, so result goes to strerror.
    if (result != 0) {
        throw SpawnError(std::string("posix_spawn failed with error: ") + std::strerror(result));
    }

    // The child's ends close here; the parent's ends belong to the Popen.
    cinPair.close_input();
    // If the parent kept this write end, reading the child's output would never reach end of file.
    coutPair.close_output();
    cerrPair.close_output();
    Popen popen;
    // The -1 left behind keeps the PipePair destructors from closing descriptors that the Popen
    // now owns.
    popen.cin = std::exchange(cinPair.output, -1);
    popen.cout = std::exchange(coutPair.input, -1);
    popen.cerr = std::exchange(cerrPair.input, -1);
    popen.pid = pid;
    popen.args = command;
    return popen;
}

// Returns the first word without looking it up; an empty command gives an empty string, where
// run_command throws.
std::string ProcessBuilder::windows_command(std::vector<std::string> const& command) const
{
    return command.empty() ? std::string() : command[0];
}

// Includes command[0]. Each word is escaped on its own before joining, so the separating spaces
// stay unescaped; three words get two separators.
std::string ProcessBuilder::windows_args(std::vector<std::string> const& command) const
{
    std::string joined;
    for (std::size_t i = 0; i < command.size(); ++i) {
        if (i > 0) {
            joined += ' ';
        }
        joined += escape_shell_arg(command[i]);
    }
    return joined;
}

} // namespace Corvane::subprocess
