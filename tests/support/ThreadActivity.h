#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ProcessThreads.h"

namespace Corvane::Test {

// The voluntary context switches (each a sleep or a wait) so far of the
// threads of this process named `name`, summed; nothing when no such thread
// runs. A thread that sleeps without waking keeps its count; one that polls
// adds one per look.
inline std::optional<long> ThreadSwitches(std::string const& name)
{
    std::optional<long> total;
    for (std::filesystem::path const& task : Foundation::ThreadsNamed(name)) {
        std::ifstream status(task / "status");
        long switches = total.value_or(0);
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                switches += std::stol(line.substr(line.find(':') + 1));
            }
        }
        total = switches;
    }
    return total;
}

// The processor time, in nanoseconds, of the threads of this process named
// `name` so far, summed (the scheduler's own account, schedstat); nothing
// when no such thread runs.
inline std::optional<long long> ThreadProcessorNs(std::string const& name)
{
    std::optional<long long> total;
    for (std::filesystem::path const& task : Foundation::ThreadsNamed(name)) {
        std::ifstream schedstat(task / "schedstat");
        long long ns = 0;
        schedstat >> ns;
        total = total.value_or(0) + ns;
    }
    return total;
}

// True when at least one thread of this process is named `name` and every
// such thread is blocked in a futex wait without a timeout: it sleeps until
// another thread wakes it, and stays asleep until then. A thread that merely
// has not run for a while (preempted, or ready after a timed sleep but not
// yet scheduled) does not count, as it would for a count of its switches.
inline bool ThreadsSleepUntilWoken(std::string const& name)
{
    std::vector<std::filesystem::path> const tasks = Foundation::ThreadsNamed(name);
    for (std::filesystem::path const& task : tasks) {
        // "<number> <arg1> ... <arg6> <sp> <pc>" while in a system call,
        // "running" or "-1 <sp> <pc>" otherwise.
        std::ifstream syscall(task / "syscall");
        std::string line;
        std::getline(syscall, line);
        std::istringstream fields(line);
        long number = -1;
        std::string address;
        std::string operation;
        std::string value;
        std::string timeout;
        if (!(fields >> number >> address >> operation >> value >> timeout) || number != SYS_futex) {
            return false;
        }
        int const command = static_cast<int>(std::stol(operation, nullptr, 16)) & FUTEX_CMD_MASK;
        if ((command != FUTEX_WAIT && command != FUTEX_WAIT_BITSET) || std::stoul(timeout, nullptr, 16) != 0) {
            return false;
        }
    }
    return !tasks.empty();
}

} // namespace Corvane::Test
