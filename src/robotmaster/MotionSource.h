#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/RobotState.h"
#include "kinematics/RobotKinematic.h"
#include "motion/IPO.h"
#include "robotmaster/JogWatchdog.h"
#include "robotmaster/SafetyReactions.h"

namespace Corvane {

class OperatorMessageRoute;

// What drives the set-points in a control cycle: the main program, a
// client's direct move or jogging, in that order of precedence. The only
// caller of the three interpreters' steps (main, direct move, logic): it
// starts a direct move kept for the end of a halt, steps the interpreter that
// drives, applies its set-points to the kinematic model (a refused pose
// brings the robot to rest along its path), refuses jogging while an
// interpreter owns the arm, and halts the interpreters a safety hold names.
// Jogging itself is carried out by the robot master on the source named
// here. It also takes a client's direct move (starting it, or keeping it
// until the move under way has come to rest) and drops a kept move on a
// stop or a program start. Steps and takes on the control cycle only (or
// for a client applying commands while no cycle runs); drops and stops from
// any thread. The interpreters are handed in, nothing points back.
class MotionSource {
public:
    // The jog mode the keys act in.
    enum class JogMode { Joints, CartesianBase, CartesianTool, Other };

    // What drove the set-points this cycle.
    enum class Source {
        MainProgram,     // the main interpreter stepped
        StartHeld,       // a program started for a client waits for its answer
        ProgramPaused,   // a paused program owns the arm: nothing moves
        DirectMove,      // the direct-move interpreter stepped
        JogJoints,       // the robot master jogs the joints
        JogCartesianBase,
        JogCartesianTool,
        None,            // Cartesian jogging of a robot that is not referenced, or no jog mode
    };

    struct Inputs {
        bool referenced = false;
        JogMode jogMode = JogMode::Other;
        // The jog values (a refusal is only shown when some value is set).
        JogWatchdog const& jog;
        int cycleMs = 0;
        float overridePercent = 100.0F;
        // A program the cycle started for a client waits for the client's
        // answer (its direct move's programs are then left to that client),
        // and holds its first step this cycle.
        bool startPending = false;
        bool startHeld = false;
        // Where a refused jog is told (the display and the clients).
        OperatorMessageRoute& messages;
    };

    struct Result {
        Source source = Source::None;
        // The velocities are to be reset (a refused pose stopped a program).
        bool resetVelocities = false;
    };

    MotionSource(Programs::IPO& main, Programs::IPO& moveTo, Programs::IPO& logic);
    MotionSource(MotionSource const&) = delete;
    MotionSource& operator=(MotionSource const&) = delete;

    // The cycle's motion: the kept direct move, then the source that drives.
    Result Step(Inputs const& in, DataTypes::RobotState& state, Kinematic::RobotKinematic& kinematic);

    // What became of a client's direct move.
    enum class DirectMoveOutcome { Started, AfterHalt, Busy, ProgramRunning, ProgramPaused };
    // On the cycle: starts a client's move, or keeps it until the move under
    // way has come to rest (it takes the place of one kept already). The
    // programs swap with the interpreter's or the kept ones: programs holds
    // those replaced then, for the client to free off the cycle.
    DirectMoveOutcome TakeDirectMove(std::vector<Programs::RobotProgram>& programs);
    // Any thread: forgets a kept move and stops a direct move under way for
    // reason (along its path).
    void StopDirectMove(Programs::IPO::StopReason reason);
    // Any thread, for a program start: drops a kept move and stops a direct
    // move under way along its path; true once it stands. With mayWait (a
    // client's thread; the cycle's own cannot wait for the cycles that bring
    // it to rest) it waits for that, bounded by DIRECT_MOVE_REST_CEILING.
    bool DirectMoveAtRest(bool mayWait);
    // How long a program start waits for a direct move to come to rest (a
    // halt from full speed takes well under a second).
    static constexpr std::chrono::seconds DIRECT_MOVE_REST_CEILING{10};

    // A safety hold: a running main program is put in its error state, a
    // direct move stopped and dropped. The kinematic state the hold
    // publishes, and whether the main program was halted (its velocities
    // are to be reset then).
    struct HoldResult {
        int kinematicState = 0;
        bool mainHalted = false;
    };
    static constexpr int KINEMATIC_STATE_HARDWARE_ERROR = 99;
    static constexpr int KINEMATIC_STATE_BRAKE = 98;
    HoldResult Hold(SafetyReactions::Hold hold, std::string const& errorText);

    // The logic program's step on a copy of the state; its outputs and
    // global signals go into state.
    void StepLogic(DataTypes::RobotState& state, int cycleMs, float overridePercent);

    // Interpreter steps skipped because another thread held the interpreter.
    std::uint64_t SkippedSteps() const { return m_SkippedSteps.load(std::memory_order_relaxed); }

private:
    // Starts a kept move once the one it waits for has stopped; a move
    // stopped for another reason than the halt the kept move asked for
    // drops it.
    void StepKeptDirectMove();
    // The refusal shown once until jogging is free again.
    void RefuseJog(Inputs const& in, char const* text);
    // Steps the main or the direct-move interpreter and applies its set-points.
    bool StepInterpreter(Programs::IPO& ipo, Inputs const& in, DataTypes::RobotState& state,
                         Kinematic::RobotKinematic& kinematic);
    Programs::IPO::StepResult InterpreterStep(Programs::IPO& ipo, DataTypes::RobotState& state, int cycleMs,
                                              float overridePercent);

    Programs::IPO& m_Main;
    Programs::IPO& m_MoveTo;
    Programs::IPO& m_Logic;
    // A client's direct move kept until the one under way has come to rest,
    // and whether one is kept (set by the cycle only, cleared by any thread).
    std::vector<Programs::RobotProgram> m_KeptMove;
    std::atomic<bool> m_KeptMovePending{false};
    bool m_JogRefusedShown = false;
    DataTypes::RobotState m_LogicState;
    std::atomic<std::uint64_t> m_SkippedSteps{0};
};

} // namespace Corvane
