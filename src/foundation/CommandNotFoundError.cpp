/*
 * Defines an exception that adds only its type to SubprocessError, for selective catching.
 */
#include "foundation/CommandNotFoundError.h"

namespace Corvane::subprocess {

CommandNotFoundError::CommandNotFoundError(std::string const& message)
    : SubprocessError(message)
{
}

CommandNotFoundError::~CommandNotFoundError() = default;

} // namespace Corvane::subprocess
