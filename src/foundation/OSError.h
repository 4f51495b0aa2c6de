#pragma once

#include <string>

#include "foundation/SubprocessError.h"

namespace Corvane::subprocess {

// A system call of the spawn or pipe code failed.
class OSError : public SubprocessError {
public:
    explicit OSError(std::string const& message);
    ~OSError() override;
};

} // namespace Corvane::subprocess
