/*
 * Forwards the message to OSError and defines the destructor out of line.
 */
#include "foundation/SpawnError.h"

namespace Corvane::subprocess {

SpawnError::SpawnError(std::string const& message)
    : OSError(message)
{
}

SpawnError::~SpawnError() = default;

} // namespace Corvane::subprocess
