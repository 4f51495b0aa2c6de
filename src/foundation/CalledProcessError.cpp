/*
 * Carries a command's result in an exception: the message goes to the base class, the by-value
 * arguments are moved into the public members.
 */
#include "foundation/CalledProcessError.h"

#include <utility>

namespace Corvane::subprocess {

CalledProcessError::CalledProcessError(std::string const& message, int returncode, std::vector<std::string> cmd,
                                       std::string cout, std::string cerr)
    : SubprocessError(message)
    , returncode(returncode)
    , cmd(std::move(cmd))
    , cout(std::move(cout))
    , cerr(std::move(cerr))
{
}

CalledProcessError::~CalledProcessError() = default;

} // namespace Corvane::subprocess
