#pragma once

#include <map>
#include <string>
#include <vector>

#include "foundation/PipeOption.h"

namespace Corvane::subprocess {

class Popen;

// The description of one spawn; run_command is the one place where a child
// is created.
class ProcessBuilder {
public:
    // Starts the command (its first word is looked up with find_program).
    Popen run_command(std::vector<std::string> const& command) const;

    // Argument joiners for spawning on another operating system.
    std::string windows_command(std::vector<std::string> const& command) const;
    std::string windows_args(std::vector<std::string> const& command) const;

    // Descriptors for PipeOption::specific, -1 when not given.
    int cin_pipe = -1;
    int cout_pipe = -1;
    int cerr_pipe = -1;
    PipeOption cin_option = PipeOption::inherit;
    PipeOption cout_option = PipeOption::inherit;
    PipeOption cerr_option = PipeOption::inherit;
    bool clear_signal_mask = false;
    std::map<std::string, std::string> env;
    std::string cwd;
};

} // namespace Corvane::subprocess
