#pragma once

#include <string>
#include <vector>

#include "foundation/RunOptions.h"

namespace Corvane::subprocess {

// One started child: the parent's ends of its standard-stream pipes, its
// process id and its return code. Destroying or overwriting a Popen waits
// until its child has exited; call terminate() or kill() first to stop it.
class Popen {
public:
    // Return code of a child that has not been reaped yet.
    static constexpr int NO_RETURNCODE = -1000;

    Popen() = default;
    Popen(std::vector<std::string> command, RunOptions const& options);
    Popen(std::vector<std::string> command, RunOptions&& options);
    Popen(Popen&& other) noexcept;
    Popen& operator=(Popen&& other) noexcept;
    Popen(Popen const&) = delete;
    Popen& operator=(Popen const&) = delete;
    ~Popen();

    // True when the return code is known; never blocks.
    bool poll();
    // The return code; a negative timeout waits without limit, otherwise
    // TimeoutExpired "no time" is thrown when the time is up.
    int wait(double timeout = -1.0);
    // Signals a child whose return code is not known; true when kill(2) succeeded.
    bool send_signal(int signal);
    bool terminate();
    bool kill();
    // Closes the pipe ends, reaps the child (blocking) and empties the object.
    void close();

    // Parent's write end of the child's standard input, -1 when none.
    int cin = -1;
    // Parent's read end of the child's standard output, -1 when none.
    int cout = -1;
    // Parent's read end of the child's standard error, -1 when none.
    int cerr = -1;
    // 0 when there is no child.
    int pid = 0;
    // Exit status, minus the signal number, or NO_RETURNCODE until reaped.
    int returncode = NO_RETURNCODE;
    // The command as the caller passed it.
    std::vector<std::string> args;

private:
    void m_initFlag(std::vector<std::string> command, RunOptions const& options);
    void m_StoreStatus(int status);
    void m_Take(Popen& other) noexcept;
};

} // namespace Corvane::subprocess
