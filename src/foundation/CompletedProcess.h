#pragma once

#include <string>
#include <vector>

namespace Corvane::subprocess {

// The outcome of run(): the command, its return code and the captured output.
struct CompletedProcess {
    std::vector<std::string> args;
    int returncode = -1;
    std::string cout;
    std::string cerr;
};

} // namespace Corvane::subprocess
