#include "motion/OperatorMessages.h"

#include "foundation/Log.h"

namespace Corvane::Motion {

void OperatorMessages::ToClients(std::string const& text) const
{
    if (toClients) {
        toClients(text);
    } else {
        Log::addInfo("Message: " + text);
    }
}

void OperatorMessages::ToDisplayAndClients(std::string const& text) const
{
    if (toDisplayAndClients) {
        toDisplayAndClients(text);
    } else {
        Log::addInfo("Message: " + text);
    }
}

void OperatorMessages::DisplayFilename(std::string const& name) const
{
    if (displayFilename) {
        displayFilename(name);
    }
}

} // namespace Corvane::Motion
