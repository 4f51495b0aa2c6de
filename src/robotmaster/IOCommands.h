#pragma once

#include <array>
#include <atomic>
#include <memory>

#include "foundation/RobotState.h"
#include "kinematics/RobotKinematic.h"
#include "robotmaster/CommandResult.h"
#include "robotmaster/CycleCommand.h"
#include "robotmaster/DOutTargetState.h"
#include "robotmaster/ProgramLoads.h"

namespace Corvane {

class CycleMailbox;
class MotorCommands;
class PlcIO;
struct RobotConfig;

// The I/O commands: the manual digital outputs, the simulated inputs, the
// global signals, the gripper position, the outputs' states on an error and
// on a reset, and the brake output. A digital gripper follows its output
// channel, but only while every interpreter stands.
//
// Threads: the Set... commands from any thread; each is checked, handed to
// the control cycle through the mailbox and waited for. The Apply...
// functions run where the working state is written: on the cycle (the
// robot master's mailbox dispatch), or by a client applying its record
// while no cycle runs. A command given on the cycle (a safety reaction's
// output reset, the delayed brake release) is applied at once by a plain
// call.
class IOCommands {
public:
    using DOutTargets = std::array<std::atomic<DOutTargetState>, 64>;
    using Interpreters = ProgramLoads::Interpreters;

    struct Parts {
        // The cycle's working state.
        DataTypes::RobotState& state;
        // Replaced by the robot master's set-up: its tool read through the owner.
        std::unique_ptr<Kinematic::RobotKinematic> const& kinematic;
        Interpreters interpreters;
        // Keeps the simulated inputs the protocol would overwrite.
        PlcIO& plcIO;
        // The settings the cycle works with (the brake's channel).
        RobotConfig const& config;
        // The outputs' states on a reset and on an error.
        DOutTargets const& dOutReset;
        DOutTargets const& dOutError;
        // The brake's delayed release.
        MotorCommands& motors;
        CycleMailbox& mailbox;
        bool simulation = false;
    };

    explicit IOCommands(Parts parts);
    IOCommands(IOCommands const&) = delete;
    IOCommands& operator=(IOCommands const&) = delete;

    // --- The clients' commands: checked, then handed to the cycle ------------------------
    CommandResult SetManualDOut(int channel, bool value);
    // Simulation only.
    CommandResult SetSimulatedDIn(int channel, bool value);
    CommandResult SetGlobalSignal(int number, bool value);
    // The cycle decides as it applies the move: refused while a program or
    // a direct move runs or is paused.
    CommandResult SetGripperPosition(float percent);

    // --- The robot master's own -------------------------------------------------------------
    // The outputs to their error state (and the brake applied, when asked),
    // and to their reset state with the brake applied.
    void DOutResetOnError(bool applyBrake);
    void DOutResetOnReset();
    // Applies (release false) or releases the brake: now, or after the
    // configured delay.
    void SetBrake(bool release, bool now);
    // The output as the cycle set it (read on the cycle).
    bool OutputHigh(int channel) const;

    // --- The cycle's side (the mailbox's dispatch) ---------------------------------------------
    void ApplyManualDOut(int channel, bool value);
    void ApplySimulatedDIn(int channel, bool value);
    void ApplyGlobalSignal(int number, bool value);
    // Moves the gripper while every interpreter stands; refused otherwise.
    CycleCommand::Outcome ApplyGripperPosition(float percent);
    void ApplyDOutResetOnError(bool applyBrake);
    void ApplyDOutResetOnReset();
    void ApplyBrake(bool release, bool now);

private:
    // Submits a command the cycle may refuse: the result of its outcome
    // where it was applied (Busy when it was not taken).
    CommandResult SubmitForResult(CycleCommand const& command, char const* name);
    bool ToolIsDigital() const;
    bool AllInterpolatorsStopped() const;
    // Each channel with a target takes it; a digital gripper on one follows
    // it while every interpreter stands.
    void ApplyDOutTargets(DOutTargets const& targets);

    DataTypes::RobotState& m_State;
    std::unique_ptr<Kinematic::RobotKinematic> const& m_Kinematic;
    Interpreters const m_Interpreters;
    PlcIO& m_PlcIO;
    RobotConfig const& m_Config;
    DOutTargets const& m_DOutReset;
    DOutTargets const& m_DOutError;
    MotorCommands& m_Motors;
    CycleMailbox& m_Mailbox;
    bool const m_Simulation;
};

} // namespace Corvane
