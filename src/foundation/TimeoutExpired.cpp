/*
 * Builds the timeout error: the message goes to the base class, while the command and the
 * collected output are moved into the members.
 */
#include "foundation/TimeoutExpired.h"

#include <utility>

namespace Corvane::subprocess {

TimeoutExpired::TimeoutExpired(std::string const& message, std::vector<std::string> cmd, double timeout,
                               std::string cout, std::string cerr)
    : SubprocessError(message)
    , cmd(std::move(cmd))
    , timeout(timeout)
    , cout(std::move(cout))
    , cerr(std::move(cerr))
{
}

TimeoutExpired::~TimeoutExpired() = default;

} // namespace Corvane::subprocess
