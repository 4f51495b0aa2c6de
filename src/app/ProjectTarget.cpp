/*
 * Converts an output's target state from and to text; reading ignores case, so "TRUE" gives True,
 * while writing uses one fixed spelling.
 */
#include "app/ProjectTarget.h"

#include "foundation/StringUtils.h"

namespace Corvane::App {

OutputTargetState OutputTargetStateFromString(std::string const& text)
{
    std::string const lower = StringUtils::ToLower(text);
    if (lower == "true") {
        return OutputTargetState::True;
    }
    if (lower == "false") {
        return OutputTargetState::False;
    }
    // Any other text, an empty one or "1" included, means NoChange and is not reported.
    return OutputTargetState::NoChange;
}

char const* OutputTargetStateToString(OutputTargetState state)
{
    switch (state) {
    case OutputTargetState::True:
        return "True";
    case OutputTargetState::False:
        return "False";
    case OutputTargetState::NoChange:
        break;
    }
    return "NoChange";
}

} // namespace Corvane::App
