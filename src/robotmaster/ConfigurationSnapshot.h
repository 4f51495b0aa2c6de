#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Vector3.h"
#include "hardware/ExternalAxis.h"
#include "robotmaster/DOutTargetState.h"
#include "robotmaster/PLCInterfaceTrigger.h"
#include "robotmaster/ProjectSettings.h"
#include "robotmaster/RobotConfig.h"

namespace Corvane {

// The robot's name, type and gripper; type and gripper as shown (a name
// under "MyRobots" without its first two path components) and the gripper
// also as configured.
struct RobotIdentity {
    std::string name;
    std::string type;
    std::string gripper;
    std::string gripperFile;
};

// The kinematic model's joint count and joint limits (min, max of each
// joint, E1..E3 last).
struct JointLimits {
    int jointCount = 0;
    std::array<std::array<float, 2>, 9> limits{};
};

// The workspace box of the kinematic model: moves that leave it are refused
// while it is active.
struct VirtualBox {
    bool active = false;
    DataTypes::Vector3 min{};
    DataTypes::Vector3 max{};
};

// The robot's configuration and identity as one value: what the set-up
// commands changed last, published whole (RobotView), so a reader never
// sees one change half applied or two changes mixed.
struct ConfigurationSnapshot {
    static constexpr std::size_t OUTPUTS = 64;

    // How many snapshots were published before this one and with it.
    std::uint64_t count = 0;

    // Identity: the process runs without hardware; the start-up
    // configuration's velocity setting; the operation modes (safety inputs)
    // are configured.
    bool simulation = false;
    int velocitySetting = 0;
    bool operationModesActive = false;
    // The identity and the PLC interface settings the project set, and the
    // data directory ("Data" below the base directory of every file).
    RobotIdentity identity;
    ProjectSettings::PLCInterface plc;
    std::filesystem::path dataDirectory;
    // A kinematic model is set up, and a hardware protocol with it.
    bool kinematicModel = false;
    bool robotConfigured = false;
    // The model's joint limits; none without a model.
    std::optional<JointLimits> jointLimits;
    // The kinematic model's robot type ("" without a model); a hardware
    // protocol drives the modules; the robot file lets some joint enter the
    // zero-torque mode.
    std::string robotType;
    bool hardwareProtocol = false;
    bool zeroTorqueAllowed = false;
    // The control cycle's period in ms, and the robot file's settings for
    // the pendant: its serial port, its joystick's dead band and what its
    // function button does ("refall", "settozero" or "alignmotors").
    int cycleTimeMS = 0;
    std::string displayPort;
    int jogBias = 0;
    std::string functionButtonRefAll;

    // The brake output and its delay, the monitored emergency-stop input
    // and the PLC interface's channels.
    RobotConfig config;
    // The defined external axes, E1 first; their number is the size.
    std::vector<Hardware::ExternalAxis> externalAxes;
    // The lengths of the variable joints (gantry): x0, y0, z.
    std::array<double, 3> variableJoints{};
    // What a reset and an error do to each digital output.
    std::array<DOutTargetState, OUTPUTS> dOutReset{};
    std::array<DOutTargetState, OUTPUTS> dOutError{};
    // The PLC triggers, in the order they were added.
    std::vector<PLCTrigger::PLCInterfaceTrigger> plcTriggers;
    // The referencing program ("" for none) and whether it runs after
    // referencing all joints.
    std::string referencingProgram;
    bool runProgramAfterRefAll = false;
    // Whether a reference-all resets the hardware errors first.
    bool resetBeforeRefAll = false;
    // The kinematic model's workspace box (inactive without a model).
    VirtualBox virtualBox;
    // The CAN ids of the digital I/O modules, in their order (0 for one
    // that is no CAN module); none without a hardware protocol.
    std::vector<int> digitalIOModuleIds;

    // What a reset or an error does to output `channel`; NoChange for a
    // channel outside 0..63.
    DOutTargetState DOutReset(int channel) const;
    DOutTargetState DOutError(int channel) const;
};

} // namespace Corvane
