#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace Corvane::Test {

// The voluntary context switches (each a sleep or a wait) so far of the
// threads of this process named `name` (their comm, as pthread_setname_np
// sets it), summed; nothing when no such thread runs. A thread that sleeps
// without waking keeps its count; one that polls adds one per look.
inline std::optional<long> ThreadSwitches(std::string const& name)
{
    std::optional<long> total;
    for (auto const& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string taskName;
        std::getline(comm, taskName);
        if (taskName != name) {
            continue;
        }
        std::ifstream status(task.path() / "status");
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

} // namespace Corvane::Test
