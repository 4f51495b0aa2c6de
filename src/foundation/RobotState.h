#pragma once

#include <cstdint>
#include <string>

#include "foundation/Matrix44.h"
#include "foundation/ModuleErrorBits.h"

namespace Corvane::DataTypes {

// The robot's state in one control cycle. A plain record copied by value:
// the control cycle fills a working copy and publishes it; every reader
// works on a copy of its own.
//
// Joint arrays (nine entries): 0..5 robot joints, 6..8 external axes E1..E3.
// Module arrays (sixteen entries): robot axes, then external, tool and
// platform axes. Producers must not write beyond these counts.
struct RobotState {
    static constexpr int JOINT_COUNT = 9;
    static constexpr int TOOL_AXIS_COUNT = 3;
    static constexpr int PLATFORM_AXIS_COUNT = 4;
    static constexpr int MODULE_COUNT = 16;
    static constexpr int DIGITAL_IO_COUNT = 64;
    static constexpr int GLOBAL_SIGNAL_COUNT = 100;

    RobotState() = default;
    RobotState(RobotState const&) = default;
    RobotState& operator=(RobotState const&) = default;
    RobotState(RobotState&&) = default;
    RobotState& operator=(RobotState&&) = default;
    ~RobotState() = default;

    // A, B, C from the rotation part of tcp.
    void UpdateABC();
    // The rotation part of tcp from A, B, C; the translation stays.
    void UpdateMatrixFromABC();

    Matrix44 tcp;                                              // tool centre point in base coordinates (mm)
    float A = 0.0f;                                            // orientation of tcp in degrees
    float B = 0.0f;
    float C = 0.0f;
    float jointSetPoints[JOINT_COUNT] = {};                    // commanded joint values
    float jointPositions[JOINT_COUNT] = {};                    // actual joint values
    float jointSetPointVelocities[JOINT_COUNT] = {};           // velocity of each set-point
    float programVelocities[JOINT_COUNT] = {};                 // 6..8: external-axis velocities of a paused program
    float gripperValues[TOOL_AXIS_COUNT] = {};                 // tool axis set-points; entry 0 also the program's gripper target
    float toolPositions[TOOL_AXIS_COUNT] = {};                 // actual tool axis positions
    float platformSetPoints[PLATFORM_AXIS_COUNT] = {};
    float platformPositions[PLATFORM_AXIS_COUNT] = {};
    Foundation::ModuleErrorBits errorCodes[MODULE_COUNT] = {}; // error bits per module (Hardware::JointErrorCode)
    float boardTemperatures[MODULE_COUNT] = {};
    float motorTemperatures[MODULE_COUNT] = {};
    bool digitalInputs[DIGITAL_IO_COUNT] = {};
    bool digitalOutputs[DIGITAL_IO_COUNT] = {};
    bool globalSignals[GLOBAL_SIGNAL_COUNT] = {};
    float cartSpeed = 0.0f;                                    // TCP speed in mm/s
    float override = 0.0f;                                     // velocity override in percent
    std::string errorText = "n/a";                             // hardware error text of this cycle
    std::string lastErrorText;                                 // the one of the previous cycle
    int kinematicState = 0;                                    // 0 ok, a kinematic error code, or -1
    int supplyVoltage = 0;                                     // mV
    int currentTotal = 0;                                      // mA
    int currents[MODULE_COUNT] = {};
    std::uint32_t eStop = 0;                                   // emergency-stop bits
    float cpuTemperature = 0.0f;                               // degrees Celsius
    bool allReferenced = false;
    bool referenced[MODULE_COUNT] = {};
    int programCommand = 0;                                    // current command of the main program, -1 for none
    int programCommandCount = 0;
    int programRunState = 0;                                   // 1 running, 2 paused, 0 stopped
    std::string programFile;                                   // program loaded last into the main interpolator
    int motionMode = 0;                                        // jogging and direct moves: joint, base, tool, platform
    bool operationModesActive = false;                         // the safety inputs select the operation mode
    int operationMode = 0;                                     // the selected one: no limit, limited, no motion
    int robotAxisCount = 0;                                    // modules on the bus: the robot's axes
    int externalAxisCount = 0;                                 // and the external axes
};

} // namespace Corvane::DataTypes
