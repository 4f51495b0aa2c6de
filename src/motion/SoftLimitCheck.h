#pragma once

#include <array>
#include <string>

namespace Corvane::Motion {

// Soft limits (minimum, maximum) of the nine joints: the robot's six, then
// its three external axes.
using SoftLimits = std::array<std::array<float, 2>, 9>;

// The reason a joint target lies outside the soft limits ("joint target a1 =
// 300.00 is outside the soft limits -170.00 to 170.00"), for the first such
// joint among the robot's `robotJoints` joints and its `externalJoints`
// external axes; empty when all lie within. A joint whose minimum is not
// below its maximum has no limits set and is not checked.
std::string SoftLimitViolation(std::array<float, 9> const& joints, SoftLimits const& limits, int robotJoints,
                               int externalJoints);

} // namespace Corvane::Motion
