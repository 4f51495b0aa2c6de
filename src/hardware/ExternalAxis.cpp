/*
 * Converts an external axis's settings between text and enumerators, compares two configurations
 * and formats one for the log. Reading is lenient: text is lowercased first, and an unknown word
 * gives a default instead of an error. Writing uses one fixed spelling, which the readers accept
 * again.
 */
#include "hardware/ExternalAxis.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace Corvane::Hardware {

namespace {

std::string Lower(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char above 127 can become.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

bool ExternalAxis::HasValidNumber() const
{
    return Number >= 0 && Number <= 2;
}

ExternalAxis::ExternalAxisKinematic ExternalAxis::KinematicFromString(std::string const& text)
{
    return Lower(text) == "independent" ? ExternalAxisKinematic::Independent : ExternalAxisKinematic::Dependent;
}

std::string ExternalAxis::KinematicToString(ExternalAxisKinematic kinematic)
{
    return kinematic == ExternalAxisKinematic::Dependent ? "Dependent" : "Independent";
}

ExternalAxis::JointMode ExternalAxis::MotionModeFromString(std::string const& text)
{
    // Only letter case is evened out, spaces are not trimmed: "TORQUE" gives Torque, but " torque"
    // falls through to Position.
    std::string const lower = Lower(text);
    if (lower == "velocity") {
        return JointMode::Velocity;
    }
    if (lower == "torque") {
        return JointMode::Torque;
    }
    return JointMode::Position;
}

std::string ExternalAxis::MotionModeToString(JointMode mode)
{
    switch (mode) {
    case JointMode::Velocity:
        return "Velocity";
    case JointMode::Torque:
        return "Torque";
    default:
        return "Position";
    }
}

bool ExternalAxis::operator==(ExternalAxis const& other) const
{
    // A new member must be added here by hand, or axes differing only in it compare equal. A NaN
    // in any double makes an axis unequal even to itself.
    return Number == other.Number && Kinematic == other.Kinematic && MotionMode == other.MotionMode &&
           Min == other.Min && Max == other.Max && VelMax == other.VelMax && Acc == other.Acc &&
           AccInc == other.AccInc && DirectionAngleToY == other.DirectionAngleToY && lz0 == other.lz0 &&
           Id == other.Id && GearScale == other.GearScale && Direction == other.Direction &&
           Offset == other.Offset && Type == other.Type;
}

std::string ExternalAxis::ToString() const
{
    std::ostringstream text;
    // The CAN identifier is printed in decimal, unlike CanId::to_string: 16 appears as 16, not
    // 0x10.
    text << "ID=" << Number << ", CAN-ID=" << Id.Id();
    switch (MotionMode) {
    case JointMode::Position:
        text << ", Mode=Position, Type=" << KinematicToString(Kinematic) << ", Min=" << Min << ", Max=" << Max;
        break;
    case JointMode::Velocity:
        text << ", Mode=Velocity";
        break;
    // Torque adds nothing, so its line ends after the CAN identifier.
    default:
        break;
    }
    return text.str();
}

} // namespace Corvane::Hardware
