/*
 * Hands the message to std::runtime_error, whose what() returns it; destruction adds nothing.
 */
#include "foundation/SubprocessError.h"

namespace Corvane::subprocess {

SubprocessError::SubprocessError(std::string const& message)
    : std::runtime_error(message)
{
}

SubprocessError::~SubprocessError() = default;

} // namespace Corvane::subprocess
