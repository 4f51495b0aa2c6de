/*
 * Hands each text straight to its function, in the caller's thread; the two message calls fall
 * back to the log.
 */
#include "motion/OperatorMessages.h"

#include "foundation/Log.h"

namespace Corvane::Motion {

void OperatorMessages::ToClients(std::string_view text) const
{
    if (toClients) {
        toClients(text);
    } else {
        Log::instance().addInternal(Logging::INFO, "Message: %s", text);
    }
}

void OperatorMessages::ToDisplayAndClients(std::string_view text) const
{
    if (toDisplayAndClients) {
        toDisplayAndClients(text);
    } else {
        Log::instance().addInternal(Logging::INFO, "Message: %s", text);
    }
}

void OperatorMessages::DisplayFilename(std::string const& name) const
{
    // Calling an empty std::function throws std::bad_function_call, so the name is dropped
    // instead.
    if (displayFilename) {
        displayFilename(name);
    }
}

} // namespace Corvane::Motion
