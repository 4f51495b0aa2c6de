#pragma once

#include <string>
#include <variant>

namespace Corvane {

// The operations a client hands to the robot master as one value
// (RobotOperations::Submit): each is carried out in one place, whichever
// server, key or code asked for it.
namespace Commands {

// Resets the hardware errors, then enables the motors.
struct ResetAndEnable {
    bool operator==(ResetAndEnable const&) const = default;
};
// Makes every joint's present position its zero, then resets the hardware
// errors.
struct SetJointsToZero {
    bool operator==(SetJointsToZero const&) const = default;
};
// References every joint by the project's reference sequence; with
// `withProgram` the referencing program follows when the project asks for it.
struct ReferenceAll {
    bool withProgram = true;
    bool operator==(ReferenceAll const&) const = default;
};
// Aligns the motors' commutation.
struct AlignMotors {
    bool operator==(AlignMotors const&) const = default;
};

} // namespace Commands

using RobotCommand = std::variant<Commands::ResetAndEnable, Commands::SetJointsToZero, Commands::ReferenceAll,
                                  Commands::AlignMotors>;

// The command as a text for logs and test messages: "ResetAndEnable",
// "SetJointsToZero", "ReferenceAll(withProgram)", "ReferenceAll", "AlignMotors".
std::string CommandText(RobotCommand const& command);

} // namespace Corvane
