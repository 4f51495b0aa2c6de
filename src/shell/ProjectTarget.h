#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hardware/ExternalAxis.h"
#include "robotmaster/DOutTargetState.h"
#include "robotmaster/PLCInterfaceTrigger.h"
#include "robotmaster/ProjectSettings.h"
#include "robotmaster/RobotView.h"

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
} // namespace tinyxml2

namespace Corvane::Shell {

// The workspace box Cartesian targets are checked against while it is
// active; corners in mm.
struct VirtualBox {
    bool active = false;
    float xMin = 0.0F;
    float xMax = 0.0F;
    float yMin = 0.0F;
    float yMax = 0.0F;
    float zMin = 0.0F;
    float zMax = 0.0F;
    bool operator==(VirtualBox const&) const = default;
};

// What one digital output is set to on a reset or on an error.
using OutputTargetState = DOutTargetState;

// "true" and "false" in any letter case; NoChange for any other text.
OutputTargetState OutputTargetStateFromString(std::string const& text);
// "True", "False", "NoChange".
char const* OutputTargetStateToString(OutputTargetState state);

struct OutputTargets {
    OutputTargetState reset = OutputTargetState::NoChange;
    OutputTargetState error = OutputTargetState::NoChange;
    bool operator==(OutputTargets const&) const = default;
};

struct ReferencingSettings {
    bool resetBeforeRefAll = true;
    std::string program;
    bool programAfterRefAll = false;
    bool operator==(ReferencingSettings const&) const = default;
};

// The cloud client's settings; credentials in their stored, encrypted form.
struct CloudSettings {
    bool enabled = false;
    std::string credentials;
    std::string clientId;
    std::string robotName;
    std::string robotOwner;
    std::string cameraEnvironment;
    std::string cameraWorkarea;
    // The broker address and the CA file; empty: the client keeps its own
    // (by default "ssl://mqtt.corvane.cloud:8883" and "ISRG_Root_X1.pem").
    std::string broker;
    std::string caFile;
    bool operator==(CloudSettings const&) const = default;
};

// One enabled app, as the project file lists it.
struct EnabledApp {
    std::string name;
    bool enabled = true;
    bool splitScreen = false;
};

// The interpreters' program state the project file records.
struct ProgramState {
    // The main interpreter's first program; empty when none is loaded.
    std::string mainFile;
    // The logic interpreter's first program; empty when none is loaded.
    std::string logicFile;
    // The main interpreter's replay mode: 0 SINGLE, 1 REPEAT, 2 STEP, 3 FAST.
    int replayMode = 1;
    // Set: a program error stops the main program; clear: it pauses it.
    bool stopOnError = false;
    // The robot master's velocity override in percent.
    float override = 100.0F;
};

// The robot master's part of the project file, read at one moment: the
// configuration from one published snapshot, every other part from one
// read of its own, so a file never mixes two configurations.
struct RobotProject {
    // The gripper, the PLC interface, external axes, output targets, PLC
    // triggers and the referencing program; never null.
    RobotView::Snapshot configuration = std::make_shared<ConfigurationSnapshot const>();
    ProgramState programs;
    VirtualBox box;
    // The CAN ids of the hardware protocol's digital IO modules in module
    // order (0 for a module without one).
    std::vector<int> dioModuleIds;
    bool resetBeforeRefAll = true;
};

// Everything the project file configures outside the project manager: the
// robot master (project settings, set-up, home position, virtual box,
// external axes, IO modules, output targets, referencing, PLC triggers, the
// main interpreter's error reaction), the cameras, the Modbus server, the
// cloud client and the apps. The reader calls the setters in file order;
// the writer reads the robot master's values back whole (GetRobotProject)
// and the others through their getters. The start-up code binds it to the
// real objects; tests record the calls.
class ProjectTarget {
public:
    virtual ~ProjectTarget() = default;

    // --- Robot master ------------------------------------------------------
    // The robot's identity, PLC interface, reference-all sequence and
    // operation modes, replaced whole; the robot file is read with the
    // identity set before, the rest takes effect when the robot master
    // finishes its set-up.
    virtual void SetProjectSettings(ProjectSettings const& settings) = 0;
    virtual ProjectSettings GetProjectSettings() const = 0;
    // Reads the robot configuration file "Data/Robots/" + robotFile and
    // builds kinematics and hardware; reports its own failures.
    virtual void InitRobot(std::string const& name, std::string const& type, std::string const& robotFile) = 0;
    // Joints 1 to 6, then E1 to E3.
    virtual void SetHomePos(std::array<double, 9> const& joints) = 0;
    virtual void SetVirtualBox(VirtualBox const& box) = 0;
    // Adds or replaces external axis axis.Number.
    virtual void SetExternalAxis(Hardware::ExternalAxis const& axis) = 0;
    virtual void InitDIOModule(int canId) = 0;
    virtual void SetOutputResetState(int channel, OutputTargetState state) = 0;
    virtual void SetOutputErrorState(int channel, OutputTargetState state) = 0;
    virtual void SetMainStopOnError(bool stop) = 0;
    virtual ProgramState GetProgramState() const = 0;
    virtual void SetResetBeforeRefAll(bool reset) = 0;
    virtual void SetReferencingProgram(std::string const& program, bool runAfterRefAll) = 0;
    // The robot master keeps a limited number of triggers.
    virtual void AddPLCTrigger(PLCTrigger::PLCInterfaceTrigger const& trigger) = 0;
    virtual std::vector<PLCTrigger::PLCInterfaceTrigger> GetPLCTriggers() const = 0;
    // What the project file records of the robot master, read at one moment.
    virtual RobotProject GetRobotProject() const = 0;

    // --- Cameras -------------------------------------------------------------
    // Replaces the cameras by those of the project's Cameras element.
    virtual void ReadCameras(tinyxml2::XMLElement const& cameras) = 0;
    // A new, unlinked Cameras element of document describing the cameras;
    // null when there is nothing to write.
    virtual tinyxml2::XMLElement* WriteCameras(tinyxml2::XMLDocument& document) const = 0;

    // --- Modbus server -------------------------------------------------------
    virtual void SetModbusPort(int port) = 0;
    virtual void SetModbusMaxConnections(int connections) = 0;
    virtual int GetModbusPort() const = 0;
    virtual int GetModbusMaxConnections() const = 0;

    // --- Cloud client --------------------------------------------------------
    virtual void ConfigureCloud(CloudSettings const& settings) = 0;
    // Nothing when the process has no cloud client.
    virtual std::optional<CloudSettings> GetCloud() const = 0;

    // --- Apps ------------------------------------------------------------------
    // The enabled apps in name order.
    virtual std::vector<EnabledApp> GetEnabledApps() const = 0;
};

} // namespace Corvane::Shell
