#pragma once

#include <cstdint>
#include <string>

#include "hardware/CanId.h"

namespace Corvane::Hardware {

// Configuration of one external axis (E1 to E3), filled from the project
// file's external-axis entry.
class ExternalAxis {
public:
    enum class ExternalAxisKinematic : std::int32_t {
        Dependent = 0,   // moves the robot base (a linear track)
        Independent = 1, // not part of the Cartesian chain
    };

    enum class JointMode : std::int32_t {
        Velocity = 2,
        Position = 4,
        Torque = 10,
    };

    std::int32_t Number = 0; // 0-based axis index: 0..2 for E1..E3
    ExternalAxisKinematic Kinematic = ExternalAxisKinematic::Dependent;
    JointMode MotionMode = JointMode::Position;
    double Min = -1000.0;
    double Max = 1000.0;
    double VelMax = 0.0;
    double Acc = 0.0;
    double AccInc = 0.0;
    std::int32_t DirectionAngleToY = 0; // degrees, linear track direction relative to the base's Y axis
    double lz0 = 0.0;                   // height of the robot base above the track

    CanId Id{0};
    double GearScale = 1.0;
    double Direction = 1.0;
    double Offset = 0.0;
    std::string Type;

    // True when the index names E1, E2 or E3.
    bool HasValidNumber() const;

    // Texts of the project file, any letter case: "independent" is
    // Independent, anything else Dependent.
    static ExternalAxisKinematic KinematicFromString(std::string const& text);
    static std::string KinematicToString(ExternalAxisKinematic kinematic);
    // "position", "velocity" and "torque" in any letter case; anything else
    // is Position.
    static JointMode MotionModeFromString(std::string const& text);
    static std::string MotionModeToString(JointMode mode);

    // Every member equal; doubles by value, strings by content.
    bool operator==(ExternalAxis const& other) const;

    // One line for the log: "ID=0, CAN-ID=0, Mode=Position, Type=Dependent,
    // Min=-1000, Max=1000".
    std::string ToString() const;
};

} // namespace Corvane::Hardware
