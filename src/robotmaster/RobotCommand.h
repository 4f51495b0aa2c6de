#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/Vector3.h"
#include "hardware/ExternalAxis.h"
#include "motion/IPO.h"
#include "robotmaster/ConfigurationSnapshot.h"
#include "robotmaster/DOutTargetState.h"
#include "robotmaster/PLCInterface.h"
#include "robotmaster/PLCInterfaceTrigger.h"
#include "robotmaster/ProjectSettings.h"

namespace Corvane {

// The operations a client hands to the robot master as one value
// (RobotOperations::Submit): each is carried out in one place, whichever
// server, key or code asked for it.
namespace Commands {

// Resets the hardware errors, then enables the motors; Refused, with
// nothing done, as EnableMotors is.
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
// Enables the motors (Accepted; Refused while the monitored emergency-stop
// input is low outside simulation), or disables them (Accepted).
struct EnableMotors {
    bool on = true;
    bool operator==(EnableMotors const&) const = default;
};
// References one axis: `type` 0 a robot joint, 1 an external axis, 2 a
// tool axis, 3 a platform axis; `index` from 0. Accepted; InvalidParams for
// an axis there is not, Refused while the brake is applied.
struct ReferenceJoint {
    int type = 0;
    unsigned index = 0;
    bool operator==(ReferenceJoint const&) const = default;
};
// Switches the zero-torque mode of the joints that allow it: Done, also
// when the mode already is so; Refused when no joint allows it.
struct SetZeroTorqueMode {
    bool on = false;
    bool operator==(SetZeroTorqueMode const&) const = default;
};

// The motion group: the main program's run state, the direct move, the
// override, the jog.

// Resets the hardware errors (the main program leaves its error state, the
// set-points take the actual joints): Accepted; Busy while the hardware
// commands that wait fill their queue.
struct Reset {
    bool operator==(Reset const&) const = default;
};
// Starts or resumes the main program: Done when it runs, Accepted when it
// starts once a stop under way has come to rest; Refused with the reason
// while the robot's state forbids it (brake, referencing, a hardware
// command, not enabled, not referenced, a direct move still coming to
// rest) or the interpreter refuses (no program); Busy while a load runs or
// when the control cycle did not take the start.
struct StartProgram {
    bool operator==(StartProgram const&) const = default;
};
// Pauses the main program and stops a direct move: Done.
struct PauseProgram {
    Programs::IPO::StopReason reason = Programs::IPO::USER;
    bool operator==(PauseProgram const&) const = default;
};
// Stops the main program and a direct move: Done.
struct StopProgram {
    Programs::IPO::StopReason reason = Programs::IPO::USER;
    bool operator==(StopProgram const&) const = default;
};
// Stops the direct move under way along its path: Done.
struct StopDirectMove {
    bool operator==(StopDirectMove const&) const = default;
};
// Sets the override for every source, clamped to 0..100 %: Done, with
// ChangedNothing() when it stays within `deadband` of the value it has (a
// source's own tolerance; 0: only the same value); InvalidParams for a
// value that is no number. `source` names the client in the log line.
struct SetOverride {
    float percent = 100.0F;
    float deadband = 0.0F;
    char const* source = "";
    bool operator==(SetOverride const&) const = default;
};
// Selects the jog motion type (RobotOperations::MotionType 0..3): Done;
// InvalidParams for another number.
struct SetMotionMode {
    int type = 0;
    bool operator==(SetMotionMode const&) const = default;
};
// Selects the next jog motion type (joint, base, tool, platform): Done.
struct ToggleMotionMode {
    bool operator==(ToggleMotionMode const&) const = default;
};
// The jog values of the nine axes, in percent: Done.
struct SetJogValues {
    std::array<float, 9> values{};
    bool operator==(SetJogValues const&) const = default;
};
// The jog velocities of the external axes in velocity mode: Done; Refused
// while the motors are off or the main program runs; Busy when the cycle
// takes no more commands now.
struct SetVelocities {
    std::array<float, 3> values{};
    bool operator==(SetVelocities const&) const = default;
};
// Runs the referencing program (then references all joints again):
// Accepted; Refused with the reason while it cannot start (one runs,
// referencing, not referenced, no program set, motors not enabled).
struct RunReferencingProgram {
    bool operator==(RunReferencingProgram const&) const = default;
};

// The program group.

// Unloads the main program: Done; Refused while the robot moves, Busy
// while a load is under way.
struct DeleteProgram {
    bool operator==(DeleteProgram const&) const = default;
};
// How the main program replays (single, repeat, step, fast): Done
// (Unchanged when it already does so, so nothing is saved); InvalidParams
// for a mode there is not.
struct SetReplayMode {
    Programs::IPO::ReplayMode mode = Programs::IPO::SINGLE;
    bool operator==(SetReplayMode const&) const = default;
};
// The main program's user offset: nine joint offsets, then X Y Z A B C;
// all zero clears it. Done.
struct SetMainProgramOffset {
    std::array<float, 9> joint{};
    std::array<float, 6> cart{};
    bool operator==(SetMainProgramOffset const&) const = default;
};
// Starts program file `name` of the main interpreter at command
// `command`: Done; Refused or Busy with the interpreter's reason (the
// robot moves, no such program, a load under way), InvalidParams for a
// name outside the program directory.
struct StartMainProgramAt {
    std::string name;
    int command = 0;
    bool operator==(StartMainProgramAt const&) const = default;
};
// Loads a program file (not started) into the main interpreter, or with
// `logic` the logic one: Accepted while its parse goes on apart (a file
// that does not parse is reported by the interpreter), Done when it is
// loaded; Refused while the robot moves, Busy while another load is under
// way, InvalidParams for a name with a blank or outside the program
// directory.
struct LoadProgram {
    std::string file;
    bool logic = false;
    bool operator==(LoadProgram const&) const = default;
};
// Stops the logic program (with `reason`), clears its offsets, then loads
// `file` into it on a worker and starts it: Accepted.
struct LoadLogicProgramAndStart {
    std::string file;
    Programs::IPO::StopReason reason = Programs::IPO::USER;
    bool operator==(LoadLogicProgramAndStart const&) const = default;
};
// Whether the main program stops on an error: Done.
struct SetMainStopOnError {
    bool stop = false;
    bool operator==(SetMainStopOnError const&) const = default;
};
// Teach-in: each appends a command numbered `number` to the main program:
// Done; InvalidParams for a move whose velocity is not above 0 or with a
// value that is not finite, or an output there is not.

// A joint move to the nine joints (`relative`: by them), velocity in percent.
struct AddJointMove {
    int number = 0;
    std::array<float, 9> joints{};
    float velocity = 0.0F;
    bool relative = false;
    bool operator==(AddJointMove const&) const = default;
};
// A linear move to X Y Z A B C and the external axes, velocity in percent,
// in the user frame of that name.
struct AddLinearMove {
    int number = 0;
    std::array<float, 6> pose{};
    std::array<float, 3> external{};
    float velocity = 0.0F;
    std::string frame;
    bool operator==(AddLinearMove const&) const = default;
};
// A move of the tool by X Y Z in its own frame, velocity in mm/s.
struct AddToolMove {
    int number = 0;
    std::array<float, 3> offset{};
    float velocity = 0.0F;
    bool operator==(AddToolMove const&) const = default;
};
// The gripper's three values.
struct AddGripperCommand {
    int number = 0;
    std::array<float, 3> values{};
    bool operator==(AddGripperCommand const&) const = default;
};
// A wait of `milliseconds`.
struct AddWaitCommand {
    int number = 0;
    long milliseconds = 0;
    bool operator==(AddWaitCommand const&) const = default;
};
// Setting digital output `channel` (0..63).
struct AddOutputCommand {
    int number = 0;
    int channel = 0;
    bool on = false;
    bool operator==(AddOutputCommand const&) const = default;
};
// Unloads the logic program: Done; Refused while its program moves the
// robot, Busy while a load of it is under way.
struct DeleteLogicProgram {
    bool operator==(DeleteLogicProgram const&) const = default;
};
// Starts the logic program loaded (repeating), between two steps of the
// control cycle: Done.
struct StartLogicProgram {
    bool operator==(StartLogicProgram const&) const = default;
};
// Clears the user offsets of the main and the logic program: Done.
struct ResetProgramOffsets {
    bool operator==(ResetProgramOffsets const&) const = default;
};

// The set-up group: each changes the robot's configuration, publishes the
// view anew (RobotOperations::View) and answers Done, or InvalidParams /
// Refused with the reason and nothing changed.

// The brake output, its release delay (none: the delay stays) and the
// monitored emergency-stop input; channels 0..63, -1 for none.
struct SetBrakeConfig {
    int brakeDOut = -1;
    std::optional<int> brakeDelayMS;
    int eStopDIn = -1;
};
// The PLC interface's channels, all at once.
struct SetPLCChannels {
    PLCInterface::Channels channels;
};
// Adds or replaces external axis axis.Number (0..2).
struct SetExternalAxis {
    Hardware::ExternalAxis axis;
};
// Removes external axis `number` (0..2).
struct RemoveExternalAxis {
    int number = 0;
};
// Removes every external axis.
struct ClearExternalAxes {};
// The lengths of the variable joints (gantry), in mm.
struct SetVariableJoints {
    double x0 = 0.0;
    double y0 = 0.0;
    double z = 0.0;
};
// What a reset and an error do to the digital outputs 0..63, all in one
// change: a channel without a value keeps what it had.
struct SetDOutTargets {
    static constexpr std::size_t OUTPUTS = 64;
    using Targets = std::array<std::optional<DOutTargetState>, OUTPUTS>;
    Targets reset{};
    Targets error{};
    // Both targets of one channel (0..63; another changes nothing).
    static SetDOutTargets Channel(int channel, std::optional<DOutTargetState> reset,
                                  std::optional<DOutTargetState> error);
};
// Appends a PLC trigger; Refused once the robot keeps as many as it can.
struct AddPLCTrigger {
    PLCTrigger::PLCInterfaceTrigger trigger;
};
// Removes every PLC trigger.
struct ClearPLCTriggers {};
// The referencing program ("" for none) and whether it runs after
// referencing all joints.
struct SetReferencingProgram {
    std::string program;
    bool runAfterRefAll = false;
};

// The I/O group: each handed to the control cycle, which applies it on its
// next step and answers it there (Done, or Refused by the cycle's own look
// at the robot); InvalidParams for a channel or number there is not, Busy
// when the cycle takes no more commands now.

// Sets digital output `channel` (0..63) by hand; a digital gripper on that
// channel follows while nothing moves.
struct SetManualDOut {
    int channel = 0;
    bool value = false;
};
// Sets digital input `channel` (0..63); Refused outside simulation.
struct SetSimulatedDIn {
    int channel = 0;
    bool value = false;
};
// Sets global signal `number` (0..99).
struct SetGlobalSignal {
    int number = 0;
    bool value = false;
};
// Moves the gripper to a position in percent; Refused while a program or a
// direct move runs or is paused when the cycle takes the move.
struct SetGripperPosition {
    float percent = 0.0F;
};

// The robot group: the tool, the modules, the limits, the robot file, the
// bus, the program files and the direct move, each answering what became
// of it.

// Changes the tool to tool configuration file `tool` ("" for none): Done
// (also when it is the tool there is); Refused with the reason, nothing
// changed, for a file that is not there, while the main program moves the
// robot, or without a kinematic model or hardware protocol. A loaded main
// program is unloaded.
struct InitGripper {
    std::string tool;
};
// Writes the robot configuration file now: Done; Unchanged() for a robot
// not set up from a robot file (there is none to write); Refused when it
// could not be read or written (the file stays as it was).
struct SaveRobotFile {};
// Replaces the digital I/O modules by CAN id: Done; Refused with the
// protocol's reason when it refuses a module (the modules before it are
// kept) or when there is no protocol.
struct SetDigitalIOModules {
    std::vector<int> ids;
};
// Replaces the model's joint limits (min, max of the nine joints) and
// publishes the view: Done; Refused without a kinematic model.
struct SetJointLimits {
    std::array<std::array<float, 2>, 9> limits{};
};
// The project's PLC interface settings, set whole; the cycle takes their
// channels at once: as SetPLCChannels answers.
struct SetPLCSettings {
    ProjectSettings::PLCInterface settings;
};
// Switches the Modbus exchange variables on or off: Done.
struct SetModbusVariables {
    bool enabled = false;
};
// Connects the bus: Accepted (the connection goes on apart); Refused
// without a hardware protocol.
struct ConnectBus {};
// Removes a regular file inside the program directory: Done; Refused for a
// name that is none (outside the directory, a directory, no such file) or a
// file that could not be removed.
struct DeleteProgramFile {
    std::string name;
};
// A direct move of the move-to interpreter, handed to the control cycle,
// which starts it; a direct move under way comes to rest along its path
// first. Accepted when the move starts (or starts once the one under way
// stands); InvalidParams for numbers that are not finite or a velocity of
// 0.001 or less; Refused while the main program runs or is paused; Busy
// when the cycle could not take it.
struct MoveTo {
    enum class Kind { Linear, RelativeBase, RelativeTool, Joint, RelativeJoint };
    Kind kind = Kind::Joint;
    DataTypes::Vector3 position{};
    DataTypes::Vector3 orientation{};
    std::array<float, 3> external{};
    std::array<float, 9> joints{};
    float velocity = 0.0F;
    // The frame of a linear or base-relative move.
    std::string frame = "#base";
};
// The operator's group: the program browser's load, the position log, the
// modules and the bus's frame dump, the main program written out.

// Opens program file `file` (relative to the programs directory) in the main
// interpreter as the program browser does: the program stopped at once,
// every program unloaded, the user offset cleared, then `file` loaded. Done
// once the load is under way (its parse goes on apart; a file that does not
// parse is reported by the interpreter), or with `awaitParse` once it is
// loaded, else Refused with the loader's reason; InvalidParams for a name
// outside the programs directory (nothing stopped) or with a blank, Refused
// while the robot moves (nothing stopped), Busy while another load is under
// way.
struct OpenProgram {
    std::string file;
    bool awaitParse = false;
    bool operator==(OpenProgram const&) const = default;
};
// Starts the position log (while it runs: in a fresh file) or stops it: Done.
struct SetPositionLogging {
    bool on = false;
    bool operator==(SetPositionLogging const&) const = default;
};
// Restarts every module: Done; Refused without a hardware protocol.
struct RestartModules {
    bool operator==(RestartModules const&) const = default;
};
// Writes the bus's frame dump to the log (Done), or, while none is kept,
// starts keeping the last `frames` frames (Accepted: ask again to write
// them); Refused without a bus.
struct CanDump {
    unsigned frames = 0;
    bool operator==(CanDump const&) const = default;
};
// Writes program `program` of the main interpreter as a program file:
// Refused, as the interpreter cannot write programs.
struct WriteProgramFile {
    int program = 0;
    std::string file;
    bool operator==(WriteProgramFile const&) const = default;
};
// The reference-all and workspace set-up: set-up commands as those above
// (the view published anew, Done, or nothing changed).

// Whether a reference-all resets the hardware errors first.
struct SetResetBeforeRefAll {
    bool reset = false;
};
// The kinematic model's workspace box: Done; InvalidParams for a number that
// is not finite, Refused without a model.
struct SetVirtualBox {
    VirtualBox box;
};

} // namespace Commands

using RobotCommand = std::variant<Commands::ResetAndEnable, Commands::SetJointsToZero, Commands::ReferenceAll,
                                  Commands::AlignMotors, Commands::EnableMotors, Commands::ReferenceJoint,
                                  Commands::SetZeroTorqueMode, Commands::Reset, Commands::StartProgram,
                                  Commands::PauseProgram, Commands::StopProgram, Commands::StopDirectMove,
                                  Commands::SetOverride, Commands::SetMotionMode, Commands::ToggleMotionMode,
                                  Commands::SetJogValues, Commands::SetVelocities, Commands::RunReferencingProgram,
                                  Commands::DeleteProgram, Commands::SetReplayMode, Commands::SetMainProgramOffset,
                                  Commands::StartMainProgramAt, Commands::LoadProgram,
                                  Commands::LoadLogicProgramAndStart, Commands::SetMainStopOnError,
                                  Commands::AddJointMove, Commands::AddLinearMove, Commands::AddToolMove,
                                  Commands::AddGripperCommand, Commands::AddWaitCommand, Commands::AddOutputCommand,
                                  Commands::DeleteLogicProgram, Commands::SetBrakeConfig, Commands::SetPLCChannels,
                                  Commands::SetExternalAxis, Commands::RemoveExternalAxis, Commands::ClearExternalAxes,
                                  Commands::SetVariableJoints, Commands::SetDOutTargets, Commands::AddPLCTrigger,
                                  Commands::ClearPLCTriggers, Commands::SetReferencingProgram, Commands::SetManualDOut,
                                  Commands::SetSimulatedDIn, Commands::SetGlobalSignal, Commands::SetGripperPosition,
                                  Commands::InitGripper, Commands::SaveRobotFile, Commands::SetDigitalIOModules,
                                  Commands::SetJointLimits, Commands::SetPLCSettings, Commands::SetModbusVariables,
                                  Commands::ConnectBus, Commands::DeleteProgramFile, Commands::MoveTo,
                                  Commands::OpenProgram, Commands::SetPositionLogging, Commands::RestartModules,
                                  Commands::CanDump, Commands::WriteProgramFile,
                                  Commands::SetResetBeforeRefAll, Commands::SetVirtualBox,
                                  Commands::StartLogicProgram, Commands::ResetProgramOffsets>;

// The command as a text for logs and test messages: "ResetAndEnable",
// "SetJointsToZero", "ReferenceAll(withProgram)", "ReferenceAll", "AlignMotors",
// "EnableMotors 1", "ReferenceJoint 1 0", "SetZeroTorqueMode 0",
// "Reset", "StartProgram", "PauseProgram 3", "StopProgram 3" (the stop
// reason's number), "StopDirectMove", "SetOverride 50 CRI-Server" (with a
// deadband: "SetOverride 50 +-0.1 Modbus"),
// "SetMotionMode 2", "ToggleMotionMode", "SetJogValues 0 10 0 0 0 0 0 0 0",
// "SetVelocities 1 0 0", "RunReferencingProgram", "DeleteProgram",
// "SetReplayMode 1", "SetMainProgramOffset 1 0 0 0 0 0 0 0 0 / 0 0 0 0 0 0",
// "StartMainProgramAt Sub.xml 3", "LoadProgram Main.xml", "LoadProgram
// Logic.xml logic", "LoadLogicProgramAndStart Logic.xml 1",
// "SetMainStopOnError 1", "AddJointMove 5 1 2 3 4 5 6 7 8 9 v20" (relative:
// "AddJointMove 5 relative ..."), "AddLinearMove 4 400 -20 300 90 10 30 / 7 8
// 9 v40 #base", "AddToolMove 4 1 2 3 v40", "AddGripperCommand 8 100 2 3",
// "AddWaitCommand 7 1000", "AddOutputCommand 9 0 1", "DeleteLogicProgram",
// "StartLogicProgram", "ResetProgramOffsets";
// a set-up command by its name and its values, e.g. "SetBrakeConfig 3 300 4",
// "SetDOutTargets 5 True -", "RemoveExternalAxis 1"; an I/O command by its
// name and values, e.g. "SetManualDOut 12 1", "SetGripperPosition 50"; a
// robot command likewise: "InitGripper Tool.xml" ("InitGripper" for none),
// "SaveRobotFile", "SetDigitalIOModules 32 33", "SetJointLimits -170 170 ..."
// (the nine pairs), "SetPLCSettings 1 0 3 4 ..." (active, auto connect, then
// the channels), "SetModbusVariables 1", "ConnectBus", "DeleteProgramFile
// Old.xml", "MoveTo Linear 1 2 3 4 5 6 7 8 9 v50 #base" (position,
// orientation, external axes; a joint move its nine joints); the operator's
// group: "OpenProgram sub/Main.xml" (awaited: "OpenProgram sub/Main.xml
// awaited"), "SetPositionLogging 1", "RestartModules", "CanDump 50",
// "WriteProgramFile 0 storage01.xml"; "SetResetBeforeRefAll 1",
// "SetVirtualBox 1 -800 -700 -50 / 900 600 1200" (active, then the minimum
// and the maximum corner).
std::string CommandText(RobotCommand const& command);

} // namespace Corvane
