/*
 * Converts output target states between text and enum, leaving the parsing to
 * DOutTargetStateFromString.
 */
#include "shell/ProjectTarget.h"

#include "foundation/StringUtils.h"

namespace Corvane::Shell {

OutputTargetState OutputTargetStateFromString(std::string const& text) { return DOutTargetStateFromString(text); }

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
    // NoChange and any value outside the enumerators end here, so the result is never null.
    return "NoChange";
}

} // namespace Corvane::Shell
