/*
 * Compares joint values with their limits, robot joints first, and stops at the first violation,
 * whose text it returns. An empty string means passed, both inside the lambda and for the caller.
 */
#include "motion/SoftLimitCheck.h"

#include <algorithm>
#include <cstdio>

namespace Corvane::Motion {

std::string SoftLimitViolation(std::array<float, 9> const& joints, SoftLimits const& limits, int robotJoints,
                               int externalJoints)
{
    auto const check = [&](std::size_t index, char const* prefix, int number) -> std::string {
        float const low = limits[index][0];
        float const high = limits[index][1];
        // Written so that a value that is not a number is outside too.
        if (low < high && !(joints[index] >= low && joints[index] <= high)) {
            // snprintf cuts a longer text to fit the buffer and still terminates it.
            char text[160];
            std::snprintf(text, sizeof text, "joint target %s%d = %.2f is outside the soft limits %.2f to %.2f", prefix,
                          number, static_cast<double>(joints[index]), static_cast<double>(low),
                          static_cast<double>(high));
            return text;
        }
        return {};
    };
    // The clamp keeps the index inside the arrays: a count of 8 checks six joints, a negative one
    // none.
    for (int j = 0; j < std::clamp(robotJoints, 0, 6); ++j) {
        if (std::string reason = check(static_cast<std::size_t>(j), "a", j + 1); !reason.empty()) {
            return reason;
        }
    }
    for (int e = 0; e < std::clamp(externalJoints, 0, 3); ++e) {
        // External axes follow the robot's six: e = 0 reads entry 6 and is reported as e1.
        if (std::string reason = check(static_cast<std::size_t>(6 + e), "e", e + 1); !reason.empty()) {
            return reason;
        }
    }
    return {};
}

} // namespace Corvane::Motion
