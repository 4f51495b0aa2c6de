/*
 * Converts a digital output's target state to and from a number and a text. Neither parser reports
 * failure: a text it doesn't know, and the numbers left over after masking, become NoChange.
 */
#include "robotmaster/DOutTargetState.h"

#include "foundation/StringUtils.h"

namespace Corvane {

unsigned DOutTargetStateToUInt(DOutTargetState state)
{
    switch (state) {
    case DOutTargetState::True:
        return 1;
    case DOutTargetState::False:
        return 0;
    case DOutTargetState::NoChange:
        break;
    }
    // Reached by NoChange, and also by a value cast from outside the enum, so the result stays
    // within 0 to 2.
    return 2;
}

DOutTargetState DOutTargetStateFromUInt(unsigned value)
{
    // Higher bits are ignored: 5 gives 1 and so True, 7 gives 3 and so NoChange.
    switch (value & 3U) {
    case 0:
        return DOutTargetState::False;
    case 1:
        return DOutTargetState::True;
    default:
        return DOutTargetState::NoChange;
    }
}

std::string DOutTargetStateToString(DOutTargetState state)
{
    switch (state) {
    case DOutTargetState::True:
        return "True";
    case DOutTargetState::False:
        return "False";
    case DOutTargetState::NoChange:
        break;
    }
    return "NoChange";
}

DOutTargetState DOutTargetStateFromString(std::string const& text)
{
    std::string const lower = StringUtils::ToLower(text);
    if (lower == "true") {
        return DOutTargetState::True;
    }
    if (lower == "false") {
        return DOutTargetState::False;
    }
    return DOutTargetState::NoChange;
}

} // namespace Corvane
