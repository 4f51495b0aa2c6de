#pragma once

#include <array>
#include <string>

#include "motion/PathGenType.h"
#include "robotmaster/Jogging.h"

namespace Corvane {

// The robot file's settings as one plain value: what RobotFileReader read,
// what the robot master applied, and what a save writes back. The robot
// master keeps it in a store replaced whole; the control cycle works on
// copies of its own and never reads the value.
struct RobotFileSettings {
    // The file the value was read from (empty: none, or refused).
    std::string path;

    // "BusConfiguration".
    std::string protocolType = "QRBCAN";
    int cycleTimeMS = 200;
    // 1 or 2 once read; a file without a valid mode gets the protocol's.
    int timingMode = 0;
    bool preciseTiming = false;

    // "Kinematic".
    std::string kinematicType = "Delta";

    // "Brake" (a channel of -1: no brake) and "EStopMonitoring" (-1: no
    // monitoring), 0-based channels.
    int brakeDOut = -1;
    int brakeDelayMS = 500;
    int eStopDIn = -1;

    // The controller's own line.
    bool debugMode = false;
    std::string displayPort = "/dev/ttyO1";
    // Dead band of the pendant's joystick bytes.
    int jogBias = 30;
    std::string functionButtonRefAll = "refall";
    bool ignoreConsistencyCheck = false;

    // "PathGeneration"; optimize and slicing get their line's defaults
    // (on, 50 ms) once the file was read that far.
    bool pathOptimize = false;
    int pathSlicingMS = 0;
    int lookAhead = 3;
    Programs::PathGenType pathGenType = Programs::PATHGEN_01JOINT;
    float smoothDistCart = 100.0F;
    float smoothDistJoint = 10.0F;

    // "Velocities" and "AccelerationJog".
    Jogging::Settings jog;

    // "ZeroTorque": the joints (A1..A16) that may run without torque.
    std::array<bool, 16> zeroTorqueJoints{};

    // "VariableJoints": the gantries' lengths X0, Y0 and the Z length.
    std::array<double, 3> variableJointLengths{};

    // Whether any joint may run without torque.
    bool ZeroTorqueAllowed() const;
};

} // namespace Corvane
