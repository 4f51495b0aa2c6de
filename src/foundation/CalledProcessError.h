#pragma once

#include <string>
#include <vector>

#include "foundation/SubprocessError.h"

namespace Corvane::subprocess {

// run() with check saw a non-zero return code; carries the captured output.
class CalledProcessError : public SubprocessError {
public:
    CalledProcessError(std::string const& message, int returncode, std::vector<std::string> cmd, std::string cout,
                       std::string cerr);
    ~CalledProcessError() override;

    int returncode;
    std::vector<std::string> cmd;
    std::string cout;
    std::string cerr;
};

} // namespace Corvane::subprocess
