#pragma once

#include <cstddef>
#include <cstdio>
#include <iosfwd>
#include <string>
#include <vector>

#include "foundation/CompletedProcess.h"
#include "foundation/PipeOption.h"
#include "foundation/PipePair.h"
#include "foundation/RunOptions.h"

namespace Corvane::subprocess {

class Popen;

// Seconds run() gives a timed-out child between SIGTERM and SIGKILL.
inline constexpr double KILL_GRACE_SECONDS = 1.0;

namespace details {

// Throws OSError "<function> failed: <code>: <text>" unless errorCode is 0.
void throw_os_error(char const* function, int errorCode);

} // namespace details

// Seconds on the steady clock since the first call; never decreasing.
double monotonic_seconds();
// Sleeps (resuming after signals); returns the seconds that passed.
double sleep_seconds(double seconds);

// Pipes. A pipe that is not inheritable is close-on-exec at both ends.
PipePair pipe_create(bool inheritable);
void pipe_set_inheritable(int handle, bool inheritable);
bool pipe_close(int handle);
int pipe_read(int handle, void* buffer, std::size_t size);
int pipe_write(int handle, void const* buffer, std::size_t size);
// Reads until the end of the data (or an error); "" for -1.
std::string pipe_read_all(int handle);
// Drains the descriptor on a detached thread and closes it.
void pipe_ignore_and_close(int handle);

// Detached pump threads. Writers own their descriptor and close it when close
// is set; a writer whose reader has gone stops without raising SIGPIPE.
// Readers work on a duplicate of the descriptor, so the caller may close its
// own copy at any time.
void pipe_thread(std::string input, int handle, bool close);
void pipe_thread(int handle, std::ostream* output);
void pipe_thread(std::istream* input, int handle, bool close);
void pipe_thread(FILE* input, int handle, bool close);
void pipe_thread(int handle, FILE* output);

// Input form: starts a writer for a string, istream or FILE* target and
// returns true (the writer now owns handle); false for any other target.
bool setup_redirect_stream(RedirectTarget const& target, int handle);
// Output form: starts a reader for an ostream or FILE* target.
void setup_redirect_stream(int handle, RedirectTarget const& target);

// Paths and environment ('/' separated).
std::string getcwd();
void setcwd(std::string const& directory);
std::string abspath(std::string path, std::string cwd = "");
std::string getenv(std::string const& name);
// The path when it names a regular file, otherwise "".
std::string try_exe(std::string const& path);
std::string escape_shell_arg(std::string const& arg);

// The full path to start for a command word ("" when none is found). Bare
// names are searched in PATH and cached; "/x" and "./x" are paths. "python3"
// falls back to a "python" in PATH that reports version 3.
std::string find_program(std::string const& name);
void find_program_clear_cache();

// Starts the command, collects the output of piped streams and waits for it.
// A child still running when the timeout ends gets SIGTERM, then SIGKILL
// after KILL_GRACE_SECONDS, and TimeoutExpired is thrown.
CompletedProcess run(std::vector<std::string> command, RunOptions options = {});
// Completes an already started child.
CompletedProcess run(Popen& popen, bool check = false);

} // namespace Corvane::subprocess
