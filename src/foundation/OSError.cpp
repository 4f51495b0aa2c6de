/*
 * Exception for failed system calls; its message goes unchanged to SubprocessError.
 */
#include "foundation/OSError.h"

namespace Corvane::subprocess {

OSError::OSError(std::string const& message)
    : SubprocessError(message)
{
}

OSError::~OSError() = default;

} // namespace Corvane::subprocess
