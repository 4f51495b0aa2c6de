#pragma once

#include <string>

namespace Corvane::Motion {

// The configured robot, as a program header is checked against it: its name,
// its type and its gripper (type and gripper without the "MyRobots/<user>"
// folders of a temporary configuration).
struct RobotIdentity {
    std::string name;
    std::string type;
    std::string gripper;
};

} // namespace Corvane::Motion
