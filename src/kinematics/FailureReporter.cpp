/*
 * Passes a reason to the handler after testing that one is set, since calling an empty
 * std::function throws std::bad_function_call.
 */
#include "kinematics/FailureReporter.h"

#include "foundation/Log.h"

namespace Corvane::Kinematics {

void FailureReporter::SeriousFailure(std::string const& reason) const
{
    if (seriousFailure) {
        seriousFailure(reason);
    } else {
        Log::addError("Serious failure (nobody to report it to): " + reason);
    }
}

} // namespace Corvane::Kinematics
