#pragma once

#include <array>
#include <string>

namespace Corvane {

// What the project file sets for the robot master beside its own
// configuration: the robot's identity, the PLC interface, the reference-all
// sequence and the operation-mode settings. The robot master keeps one value
// and replaces it whole; readers get a copy.
struct ProjectSettings {
    // PLC interface settings. Channels are 0-based; -1 means "not assigned"
    // (also before the project is read, so enabling the interface maps
    // nothing by accident).
    struct PLCInterface {
        bool Active = false;
        bool AutoConnect = false;
        int RequestReferenceNumber = -1;
        int EnableNumber = -1;
        int PlayNumber = -1;
        int PauseNumber = -1;
        int StartMissionNumber = -1;
        int ShutdownNumber = -1;
        int AltStartNumber = -1;
        int AltStopNumber = -1;
        int AddJointNumber = -1;
        int AddLinearNumber = -1;
        int NoFaultNumber = -1;
        int RobotIsReferenced = -1;
        int MissionRunningNumber = -1;
        int FaultNumber = -1;
        int ProgramNotRunningNumber = -1;
        int ProgramRunningNumber = -1;
    };

    // Operation-mode settings.
    struct OperationModes {
        bool Active = false;
        float ManualMaxVelMMPerSec = 250.0f;
        int DInEnableMotionInManualMode = -1;
        int DInOpModeAuto = -1;
    };

    std::string robotName;
    std::string robotType;
    // The gripper's file name; empty: none.
    std::string robotGripper;
    PLCInterface plc;
    // Reference-all sequence: the joint index of each step (-1: none) and
    // the delay of each step.
    std::array<int, 9> jointToRef{};
    std::array<int, 9> refDelay{};
    OperationModes operationModes;

    // Type and gripper as shown to clients and programs: a name under
    // "MyRobots" loses its first two path components.
    std::string ShownType() const;
    std::string ShownGripper() const;
};

} // namespace Corvane
