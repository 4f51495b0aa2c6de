#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/RobotState.h"
#include "hardware/ExternalAxis.h"
#include "motion/IPO.h"
#include "robotmaster/DOutTargetState.h"
#include "robotmaster/OperationModeSelector.h"
#include "robotmaster/PLCInterface.h"
#include "robotmaster/RobotConfig.h"
#include "robotmaster/PLCInterfaceTrigger.h"

namespace Corvane {

class Timer;

namespace Hardware {
class HardwareProtocol;
}
namespace Kinematic {
class RobotKinematic;
}
namespace Programs {
class ProgramMemory;
}

// What a client (CRI, Modbus, the cloud, the pendant, the PLC host, the
// shell and the apps) may do to the robot or read from it. The robot master
// implements it; a server holds a reference, so a test can hand in a fake.
// Every operation keeps the robot master's locking rules itself.
class RobotOperations {
public:
    // The motion types a client may select.
    enum MotionType : int { ROBOT_JOINT = 0, ROBOT_CART_BASE = 1, ROBOT_CART_TOOL = 2, PLATFORM = 3 };

    // What entering the CAN bridge mode did.
    enum class CanBridgeSwitch { On, SeriousFailure };
    // What writing a frame in the CAN bridge mode did.
    enum class CanBridgeWrite { Written, NotInBridgeMode, NoBus };

    virtual ~RobotOperations() = default;

    // --- State ----------------------------------------------------------------------
    // A copy of the state the control cycle published last.
    virtual DataTypes::RobotState Snapshot() const = 0;
    // Whether the process runs without hardware.
    virtual bool IsSimulation() const = 0;
    // The velocity setting of the start-up configuration.
    virtual int VelocitySetting() const = 0;
    // The control-cycle timer with its statistics; null before there is one.
    virtual Timer const* CycleTimer() const = 0;
    // The cycle's load in percent of its period.
    virtual float CycleLoad() const = 0;

    // --- Override and motion mode -----------------------------------------------------
    // Sets the override for every source: clamped to 0..100 %, one log line.
    virtual bool SetOverride(float percent, char const* source, float deadband = 0.0F) = 0;
    // The override last asked for, in percent.
    virtual float Override() const = 0;
    // Selects the jog motion type (ramps reset, one log line).
    virtual void SetMotionMode(MotionType type) = 0;
    // The jog motion type in force.
    virtual MotionType GetMotionMode() const = 0;

    // Whether the operation modes (safety inputs) are configured, and the
    // mode in force.
    virtual bool OperationModesActive() const = 0;
    virtual OpMode CurrentOpMode() const = 0;

    // --- Programs ---------------------------------------------------------------------
    // Starts or resumes the main program; the interpreter's result code.
    virtual int StartProgram() = 0;
    // Pauses the main program.
    virtual void PauseProgram(Programs::IPO::StopReason reason) = 0;
    // Stops the main program.
    virtual void StopProgram(Programs::IPO::StopReason reason) = 0;
    // Unloads the main program; refused while the robot moves.
    virtual Motion::IpoResult DeleteProgram() = 0;
    // Unloads the logic program.
    virtual void DeleteLogicProgram() = 0;
    // Loads the logic program on a worker thread and starts it.
    virtual void LoadLogicProgramAndStartAsync(std::string const& file, Programs::IPO::StopReason reason) = 0;
    // The interpreters of the main program, the logic program and direct moves.
    virtual Programs::IPO& MainInterpreter() = 0;
    virtual Programs::IPO& LogicInterpreter() = 0;
    virtual Programs::IPO& MoveToInterpreter() = 0;
    // The program variables and user frames, to read.
    virtual Programs::ProgramMemory const& ProgramVariables() const = 0;

    // --- Motors, brake and referencing --------------------------------------------------
    // Resets the hardware errors.
    virtual void Reset() = 0;
    // Enables or disables the motors.
    virtual void EnableMotors(bool on) = 0;
    // Sets every joint's position to zero.
    virtual void ResetAllJointsToZero() = 0;
    // Switches the zero-torque mode; whether it may is IsZeroTorqueAllowed.
    virtual void SetZeroTorqueMode(bool on) = 0;
    // Whether the zero-torque mode is on.
    virtual bool ZeroTorqueMode() const = 0;
    // Whether the zero-torque mode may be switched on.
    virtual bool IsZeroTorqueAllowed() const = 0;
    // References joint index of an axis type (0 robot, 1 external, 2 tool,
    // 3 platform).
    virtual void ReferenceJoint(int type, unsigned index) = 0;
    // References every joint, then runs the referencing program.
    virtual void ReferenceAllWithProgram() = 0;
    // Sets the referencing program and whether it runs after referencing all.
    virtual void SetReferencingProgram(std::string const& program, bool runAfterRefAll) = 0;
    // The referencing program and whether it runs after referencing all.
    virtual std::string ReferencingProgram() const = 0;
    virtual bool RunProgramAfterRefAll() const = 0;
    // Whether a referencing program runs now.
    virtual bool ReferencingProgramRunning() const = 0;

    // --- Outputs, inputs, signals, gripper ------------------------------------------------
    // Sets a digital output by hand.
    virtual void SetManualDOut(int channel, bool value) = 0;
    // Sets a digital input in simulation.
    virtual void SetSimulatedDIn(int channel, bool value) = 0;
    // Sets a global signal.
    virtual void SetGlobalSignal(int number, bool value) = 0;
    // Moves the gripper to a position in percent.
    virtual void SetGripperPosition(float percent) = 0;
    // Changes the gripper (tool configuration file).
    virtual void InitGripper(std::string const& toolName) = 0;

    // --- Configuration --------------------------------------------------------------------
    // Adds or replaces an external axis.
    virtual void SetExternalAxis(Hardware::ExternalAxis const& axis) = 0;
    // Removes external axis n.
    virtual void RemoveExternalAxis(int n) = 0;
    // Removes every external axis.
    virtual void ClearExternalAxes() = 0;
    // External axis n and the number of defined external axes.
    virtual Hardware::ExternalAxis const& GetExternalAxis(int n) const = 0;
    virtual int GetExternalAxisCount() const = 0;
    // Sets the lengths of the variable joints (gantry).
    virtual void SetVariableJoints(double x0, double y0, double z) = 0;
    // The lengths of the variable joints: x0, y0, z.
    virtual std::array<double, 3> VariableJoints() const = 0;
    // What a reset and an error do to digital output channel (0..63).
    virtual DOutTargetState DOutResetState(int channel) const = 0;
    virtual DOutTargetState DOutErrorState(int channel) const = 0;
    // Sets both for digital output channel (0..63).
    virtual void SetDOutTargets(int channel, DOutTargetState reset, DOutTargetState error) = 0;
    // Adds a PLC trigger.
    virtual void AddPLCTrigger(PLCTrigger::PLCInterfaceTrigger const& trigger) = 0;
    // Removes every PLC trigger.
    virtual void ClearPLCTriggers() = 0;
    // A copy of the PLC triggers.
    virtual std::vector<PLCTrigger::PLCInterfaceTrigger> GetPLCTriggers() const = 0;
    // The brake, emergency-stop and PLC settings set last.
    virtual RobotConfig Config() const = 0;
    // Replaces the brake output, its delay and the monitored emergency-stop
    // input (-1: none) together (no delay keeps the delay); the cycle monitors
    // the new input from now on.
    virtual void SetBrakeConfig(int brakeDOut, std::optional<int> brakeDelayMS, int eStopDIn) = 0;
    // Replaces the PLC interface's channels, all at once.
    virtual void SetPLCChannels(PLCInterface::Channels const& channels) = 0;
    // Queues a save of the robot configuration file.
    virtual void QueueUpdateRobotFile() = 0;

    // --- CAN bridge --------------------------------------------------------------------------
    // Disables the motors and enters the CAN bridge mode, in which the cycle
    // stays off the bus; refused in the serious-failure state. Takes effect
    // between two cycles.
    virtual CanBridgeSwitch EnterCanBridge() = 0;
    // Leaves the CAN bridge mode for the normal state; false when it was not
    // on (a serious failure stays).
    virtual bool LeaveCanBridge() = 0;
    // Whether the CAN bridge mode is on.
    virtual bool IsCanBridgeOn() const = 0;
    // Writes a client's frame to the bus; only in the CAN bridge mode.
    virtual CanBridgeWrite WriteCanBridgeFrame(int identifier, int length,
                                               std::array<std::uint8_t, 8> const& data) = 0;

    // --- Hardware and kinematic model -------------------------------------------------------
    // The hardware protocol; null before the robot file built one.
    virtual Hardware::HardwareProtocol* Protocol() const = 0;
    // The kinematic model the cycle uses; null before the robot file built one.
    virtual Kinematic::RobotKinematic* KinematicModel() const = 0;
    // A copy of the kinematic model with its tool; null when there is none.
    virtual std::unique_ptr<Kinematic::RobotKinematic> CloneKinematic() const = 0;
};

} // namespace Corvane
