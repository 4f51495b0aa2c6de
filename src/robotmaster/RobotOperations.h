#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/RobotState.h"
#include "foundation/Timer.h"
#include "hardware/AxisModule.h"
#include "hardware/HardwareProtocol.h"
#include "motion/IPO.h"
#include "programs/MemoryPosition.h"
#include "programs/ProgramMemory.h"
#include "programs/StoreContentType.h"
#include "robotmaster/DOutTargetState.h"
#include "robotmaster/OperationModeSelector.h"

namespace Corvane {

// What a client may do to the robot and read from it: the one door through
// which the servers (CRI, Modbus, the cloud, the pendant, the apps, the PLC
// host and the shell's console) reach the robot master. Each operation keeps
// the robot master's locks and rules itself; clients never touch its data.
class RobotOperations {
public:
    enum MotionType : int { ROBOT_JOINT = 0, ROBOT_CART_BASE = 1, ROBOT_CART_TOOL = 2, PLATFORM = 3 };

    // A program variable a client writes. Number: values[0]. Joints: the
    // nine joints, the pose computed from them. Cartesian: x, y, z, A, B, C,
    // E1, E2, E3, the joints computed from them. Position: the nine joints
    // and x, y, z, A, B, C (values 9 to 14), taken as `content` says.
    struct VariableWrite {
        enum class Kind { Number, Joints, Cartesian, Position };
        std::string name;
        Kind kind = Kind::Number;
        std::array<double, 15> values{};
        Programs::StoreContentType content = Programs::STORE_ALL;
    };
    // What became of a variable write.
    enum class VariableWriteResult {
        Queued,   // the next control cycle applies it (creating the variable)
        BadName,  // not a name the program language can refer to
        TooMany,  // a new variable while the memory holds as many as clients may create
        QueueFull // too many writes wait for the cycle
    };

    // A direct move of the move-to interpreter (started at once).
    struct DirectMove {
        enum class Kind { Linear, RelativeBase, RelativeTool, Joint, RelativeJoint };
        Kind kind = Kind::Joint;
        DataTypes::Vector3 position{};
        DataTypes::Vector3 orientation{};
        std::array<float, 3> external{};
        std::array<float, 9> joints{};
        float velocity = 0.0F;
    };

    // The workspace box of the kinematic model.
    struct VirtualBox {
        bool active = false;
        DataTypes::Vector3 min{};
        DataTypes::Vector3 max{};
    };

    virtual ~RobotOperations() = default;

    // --- Published state and the control cycle ---------------------------------
    // A copy of the robot state the control cycle published last.
    virtual DataTypes::RobotState Snapshot() const = 0;
    // The robot runs without hardware.
    virtual bool IsSimulation() const = 0;
    // The control cycle's period in ms.
    virtual int CycleTimeMS() const = 0;
    // The share of the cycle time the cycle worked (a fraction, over 50 cycles).
    virtual float CycleLoad() const = 0;
    // The control-cycle timer with its statistics; null before there is one.
    virtual Timer const* CycleTimer() const = 0;
    // A line for the diagnostic printout.
    virtual std::string CycleStatisticsText() const = 0;
    // The position log file: started and stopped by the operator.
    virtual void StartPositionLogging() = 0;
    virtual void StopPositionLogging() = 0;
    // The operation modes are configured; the mode in force.
    virtual bool OperationModesActive() const = 0;
    virtual OpMode CurrentOpMode() const = 0;

    // --- Hardware ------------------------------------------------------------------
    // The hardware protocol; null before the robot configuration was read.
    virtual Hardware::HardwareProtocol* Protocol() const = 0;
    // A hardware command runs or waits; motion stays frozen meanwhile.
    virtual bool IsCommandRunning() const = 0;
    // Queue a hardware command; the cycle runs it.
    virtual void Reset() = 0;
    virtual void EnableMotors(bool on) = 0;
    virtual void ResetAllJointsToZero() = 0;
    virtual void AlignMotors() = 0;
    virtual void SetZeroTorqueMode(bool on) = 0;
    virtual bool IsZeroTorqueAllowed() const = 0;
    virtual bool IsZeroTorqueMode() const = 0;
    // Referencing: every joint, every joint and then the referencing program,
    // one joint by kind (0 robot, 1 external, 2 tool) and index, one module.
    virtual void ReferenceAllJoints(bool withProgram) = 0;
    virtual void ReferenceAllWithProgram() = 0;
    virtual void ReferenceJoint(int type, unsigned index) = 0;
    virtual void ReferenceJoint(std::shared_ptr<Hardware::AxisModule> axis, std::string const& name) = 0;
    virtual void ReferenceJoint(int n) = 0;
    virtual void ReferenceJointAlt(int n) = 0;
    // Reference-all settings of the project.
    virtual void SetResetBeforeRefAll(bool reset) = 0;
    virtual bool ResetBeforeRefAll() const = 0;
    virtual void SetReferencingProgram(std::string const& program, bool runAfterRefAll) = 0;
    virtual std::string ReferencingProgram() const = 0;
    virtual bool RunProgramAfterRefAll() const = 0;

    // --- Motion ----------------------------------------------------------------------
    // Some axis moves.
    virtual bool IsMoving() const = 0;
    virtual void SetJogValues(std::array<float, 9> const& values) = 0;
    // The jog velocities of the external axes a PLC asks for.
    virtual void SetVelocities(float e1, float e2, float e3) = 0;
    virtual void GetVelocities(float& e1, float& e2, float& e3) const = 0;
    // The one way every source sets the override: clamped to 0..100 %, one
    // log line "<source>: Changing override to N%" when it changes; false
    // for the value it has (within the source's `deadband`) or no number.
    virtual bool SetOverride(float percent, char const* source, float deadband = 0.0F) = 0;
    virtual float GetOverride() const = 0;
    // The jog motion mode: resets the matching jog ramp and logs the change.
    virtual void SetMotionMode(MotionType type) = 0;
    virtual void ToggleMotionMode() = 0;
    virtual MotionType GetMotionMode() const = 0;
    // A direct move of the move-to interpreter, started at once.
    virtual void MoveTo(DirectMove const& move) = 0;

    // --- Outputs, inputs, signals, gripper ----------------------------------------------
    virtual void SetManualDOut(int channel, bool value) = 0;
    virtual void SetSimulatedDIn(int channel, bool value) = 0;
    virtual void SetGlobalSignal(int number, bool value) = 0;
    virtual void SetGripperPosition(float percent) = 0;
    // What an output (0 to 63) takes on a reset and on an error.
    virtual void SetDOutResetState(int channel, DOutTargetState state) = 0;
    virtual void SetDOutErrorState(int channel, DOutTargetState state) = 0;
    virtual DOutTargetState GetDOutResetState(int channel) const = 0;
    virtual DOutTargetState GetDOutErrorState(int channel) const = 0;

    // --- Programs: control -----------------------------------------------------------------
    virtual int StartProgram() = 0;
    virtual void PauseProgram(Programs::IPO::StopReason reason) = 0;
    virtual void StopProgram(Programs::IPO::StopReason reason) = 0;
    // Load a program (not started) on a worker; refused while the robot moves.
    virtual Motion::IpoResult LoadProgram(std::string const& file) = 0;
    virtual Motion::IpoResult LoadLogicProgram(std::string const& file) = 0;
    virtual int LoadProgramAndStart(std::string const& file) = 0;
    virtual int LoadLogicProgramAndStart(std::string const& file) = 0;
    // Unload the main program (refused while the robot moves) or the logic program.
    virtual Motion::IpoResult DeleteProgram() = 0;
    virtual void DeleteLogicProgram() = 0;
    virtual void SetReplayMode(Programs::IPO::ReplayMode mode) = 0;
    // Starts the loaded logic program in replay mode REPEAT.
    virtual void StartLogicProgram() = 0;
    // Clears the program offsets of the main and the logic interpreter.
    virtual void ResetProgramOffsets() = 0;
    virtual void SetMainStopOnError(bool stop) = 0;
    // Teach-in: append a command to the main program.
    virtual void AddCommandJoint(int number, int jointCount, std::array<float, 9> const& joints, float velocity) = 0;
    virtual void AddCommandLinear(int number, float x, float y, float z, float a, float b, float c, float e1,
                                  float e2, float e3, float velocity, std::string const& userFrame) = 0;
    virtual void AddCommandGripper(int number, std::array<float, 3> const& values) = 0;
    virtual void AddCommandWait(int number, long milliseconds) = 0;
    virtual void AddCommandDIO(int number, int channel, bool on) = 0;
    // Writes program `program` of the main interpreter as a program file.
    virtual int WriteProgramFile(int program, std::string const& file) = 0;

    // --- Programs: state ---------------------------------------------------------------------
    virtual Programs::IPO::RunState MainRunState() const = 0;
    virtual Programs::IPO::RunState LogicRunState() const = 0;
    virtual Programs::IPO::ReplayMode MainReplayMode() const = 0;
    virtual Programs::IPO::StopReason MainLastStopReason() const = 0;
    virtual bool MainStopsOnError() const = 0;
    virtual bool IsMainProgramLoaded() = 0;
    virtual bool IsLogicProgramLoaded() = 0;
    virtual std::string MainProgramFile() = 0;
    virtual std::string LogicProgramFile() = 0;
    virtual int MainProgramCount() = 0;
    virtual int MainActiveProgram() = 0;
    virtual int MainActiveProgramCommandCount() = 0;
    virtual int MainCurrentCommand() = 0;
    // The programs directory, absolute.
    virtual std::string ProgramsDirectory() = 0;

    // --- Program browser (of the main interpreter) ----------------------------------------------
    virtual void ProgShowCntIncrease() = 0;
    virtual void ProgShowCntDecrease() = 0;
    virtual void SetProgShowCnt(int index) = 0;
    virtual int GetProgShowCnt() = 0;
    // The count of entries in the browsed directory.
    virtual int ProgShowEntryCount() = 0;
    virtual std::string GetCurrentProgShowName() = 0;
    virtual void SendCurrentProgShowName() = 0;
    virtual std::string GetProgPath() = 0;
    virtual bool IsSelectedEntryAFile() = 0;
    // Opens the selected directory or loads the selected program.
    virtual Motion::IpoResult LoadCurrentDirectoryOrProgram() = 0;
    virtual void GotoBasedir() = 0;

    // --- Program variables ---------------------------------------------------------------------
    // The one way every client writes a program variable: the name checked,
    // a new one bounded as the memory allows clients, the write queued (a
    // later write of the same name replaces it); the next control cycle
    // applies it, creating a missing variable. The ticket (0 when refused)
    // is for WaitForVariableWrite.
    virtual VariableWriteResult WriteVariable(VariableWrite const& write, std::uint64_t* ticket = nullptr) = 0;
    // Waits until the control cycle has applied the write of `ticket` (true)
    // or the time is up (false).
    virtual bool WaitForVariableWrite(std::uint64_t ticket, std::chrono::milliseconds timeout) const = 0;
    // Read access to the program variables.
    virtual Programs::ProgramMemory const& Variables() const = 0;
    // Switches the Modbus exchange variables on and off.
    virtual void SetModbusVariablesEnabled(bool enabled) = 0;
    // Called with each changed program variable (see ProgramMemory).
    virtual void SetVariableChangedCallback(
        std::function<void(std::shared_ptr<Programs::MemoryPosition const>)> callback) = 0;

    // --- Settings the shell and the pendant read -----------------------------------------------------
    virtual std::string FunctionButtonRefAll() const = 0;
    virtual std::string DisplayPort() const = 0;
    virtual int JogBias() const = 0;
    virtual void SetVirtualBox(VirtualBox const& box) = 0;
    virtual VirtualBox GetVirtualBox() const = 0;
};

} // namespace Corvane
