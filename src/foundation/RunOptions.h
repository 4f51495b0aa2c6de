#pragma once

#include <map>
#include <string>

#include "foundation/PipeOption.h"

namespace Corvane::subprocess {

// How a child is started and, for run(), waited for.
struct RunOptions {
    RedirectTarget cin = PipeOption::inherit;
    RedirectTarget cout = PipeOption::inherit;
    RedirectTarget cerr = PipeOption::inherit;
    // The child starts with no blocked signals.
    bool clear_signal_mask = false;
    // The child's working directory; empty keeps the parent's.
    std::string cwd;
    // Seconds run() waits for the child; negative waits without limit.
    double timeout = -1.0;
    // run() throws CalledProcessError on a non-zero return code.
    bool check = false;
    // Empty: the parent's environment. Otherwise exactly these variables.
    std::map<std::string, std::string> env;
};

} // namespace Corvane::subprocess
