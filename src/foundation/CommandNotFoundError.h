#pragma once

#include <string>

#include "foundation/SubprocessError.h"

namespace Corvane::subprocess {

// The program of a command was not found.
class CommandNotFoundError : public SubprocessError {
public:
    explicit CommandNotFoundError(std::string const& message);
    ~CommandNotFoundError() override;
};

} // namespace Corvane::subprocess
