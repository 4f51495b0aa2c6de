#pragma once

#include <string>

namespace Corvane {

// What happens to one digital output on a reset or an error; numbered as
// the project file and the CRI wire have them.
enum class DOutTargetState : int {
    False = 0,
    True = 1,
    NoChange = 2,
};

// True 1, False 0, NoChange 2.
unsigned DOutTargetStateToUInt(DOutTargetState state);
// By the two lowest bits: 0 False, 1 True, 2 and 3 NoChange.
DOutTargetState DOutTargetStateFromUInt(unsigned value);
// "True", "False", "NoChange".
std::string DOutTargetStateToString(DOutTargetState state);
// "true" and "false" in any letter case; NoChange for any other text.
DOutTargetState DOutTargetStateFromString(std::string const& text);

} // namespace Corvane
