#pragma once

#include <atomic>
#include <cstdint>

#include "shell/MainCommandCode.h"

namespace Corvane::Shell {

// The one pending command of a source (console, pendant display): written
// by the source's thread, taken by the main loop without a lock. Code,
// parameter and value travel together in one atomic word, so the main loop
// never takes the code of one command with the value of the next; a command
// set before the previous one was taken replaces it.
class PendingCommand {
public:
    // Code and parameter are kept in 16 bits each (the codes go to 102, the
    // parameters to 101), the value in 32.
    void Set(int code, int parameter, int value);
    // The pending command, cleared (code 0 afterwards); code 0 when none.
    MainCommandCode Take();
    int PeekCode() const;

private:
    std::atomic<std::uint64_t> m_Word{0};
};

} // namespace Corvane::Shell
