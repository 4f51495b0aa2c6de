#pragma once

#include <string>
#include <vector>

#include "foundation/Version.h"
#include "motion/RobotIdentity.h"

namespace Corvane::Motion {

// The attributes of a program's "Header" element (empty when absent).
struct HeaderAttributes {
    std::string software;
    std::string robotType;
    std::string robotName;
    std::string gripperType;
    // "VelocitySetting" read as a decimal integer; -1 when absent.
    long velocitySetting = -1;
};

// What the program is checked against.
struct SystemIdentity {
    RobotIdentity robot;
    int velocitySetting = -1;
};

// The decision on a header and what to log about it.
struct HeaderVerdict {
    enum class Outcome { Passed, Skipped, Failed };
    Outcome outcome = Outcome::Passed;
    // For Failed: the short text for the operator and the long text of the
    // load failure.
    std::string operatorText;
    std::string failure;
    // Lines to log at INFO unless the load is quiet, in order.
    std::vector<std::string> infoLines;
    // Lines to log at WARN unless the load is quiet.
    std::vector<std::string> warnLines;
    // Logged as errors even on quiet loads.
    std::vector<std::string> errorLines;
};

// The version programs must have been written for: a header's software
// text "V902-<n>..." must carry this software's minor number as <n>; a text
// without that marker is not compared.
inline constexpr int REQUIRED_SOFTWARE_VERSION = Version::MINOR;

// Decides whether a program with this header may run on this robot: robot
// name, type (last path component), gripper, velocity setting and software
// version. A header naming none of robot, type, gripper and velocity
// setting is not checked.
HeaderVerdict CheckHeader(HeaderAttributes const& header, SystemIdentity const& system);

} // namespace Corvane::Motion
