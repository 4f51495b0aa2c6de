#pragma once

#include <stdexcept>
#include <string>

namespace Corvane::subprocess {

// Base of every error the child-process library throws.
class SubprocessError : public std::runtime_error {
public:
    explicit SubprocessError(std::string const& message);
    ~SubprocessError() override;
};

} // namespace Corvane::subprocess
