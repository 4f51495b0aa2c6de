#pragma once

#include <string>
#include <vector>

#include "foundation/SubprocessError.h"

namespace Corvane::subprocess {

// A wait for a child ran out of time; carries the output collected so far.
class TimeoutExpired : public SubprocessError {
public:
    TimeoutExpired(std::string const& message, std::vector<std::string> cmd, double timeout, std::string cout,
                   std::string cerr);
    ~TimeoutExpired() override;

    std::vector<std::string> cmd;
    double timeout;
    std::string cout;
    std::string cerr;
};

} // namespace Corvane::subprocess
