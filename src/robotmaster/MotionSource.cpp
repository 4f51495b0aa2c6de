#include "robotmaster/MotionSource.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <thread>

#include "foundation/Log.h"
#include "robotmaster/OperatorMessageRoute.h"
#include "robotmaster/RobotMasterInternal.h"

namespace Corvane {

using Programs::IPO;
using RobotMasterInternal::JointsOf;

MotionSource::MotionSource(IPO& main, IPO& moveTo, IPO& logic) : m_Main(main), m_MoveTo(moveTo), m_Logic(logic) {}

MotionSource::Result MotionSource::Step(Inputs const& in, DataTypes::RobotState& state,
                                        Kinematic::RobotKinematic& kinematic)
{
    // A client's direct move kept for the end of the halt of the one before.
    StepKeptDirectMove();
    Result result;
    bool const running = m_Main.IsRunning();
    int const command = m_Main.getCurrentCommand();
    if (running || command >= 0) {
        // A program the client's move left is deleted by the start (and only
        // otherwise here): the look takes no lock. While a start waits for
        // its client's answer, that client's delete (handed to the cycle)
        // does it.
        if (!in.startPending && m_MoveTo.HasProgramsLoaded()) {
            m_MoveTo.DeleteAll();
        }
        if (!running) {
            RefuseJog(in, "Cannot jog while program is paused");
            result.source = Source::ProgramPaused;
            return result;
        }
        RefuseJog(in, "Cannot jog while program is running");
        // A program started from rest for a client waits (standing) until
        // the client was answered.
        if (in.startHeld) {
            result.source = Source::StartHeld;
            return result;
        }
        result.source = Source::MainProgram;
        result.resetVelocities = StepInterpreter(m_Main, in, state, kinematic);
        return result;
    }
    if (m_MoveTo.IsRunning()) {
        RefuseJog(in, "Cannot jog while moving to position");
        result.source = Source::DirectMove;
        result.resetVelocities = StepInterpreter(m_MoveTo, in, state, kinematic);
        return result;
    }
    m_JogRefusedShown = false;
    switch (in.jogMode) {
    case JogMode::Joints:
        result.source = Source::JogJoints;
        break;
    case JogMode::CartesianBase:
        result.source = in.referenced ? Source::JogCartesianBase : Source::None;
        break;
    case JogMode::CartesianTool:
        result.source = in.referenced ? Source::JogCartesianTool : Source::None;
        break;
    case JogMode::Other:
        break;
    }
    return result;
}

MotionSource::HoldResult MotionSource::Hold(SafetyReactions::Hold hold, std::string const& errorText)
{
    HoldResult result;
    switch (hold) {
    case SafetyReactions::Hold::None:
        break;
    case SafetyReactions::Hold::HardwareError: {
        // The text only for an interpreter that runs: a held robot at rest
        // builds none.
        if (!m_Main.IsRunning() && !m_MoveTo.IsRunning()) {
            result.kinematicState = KINEMATIC_STATE_HARDWARE_ERROR;
            break;
        }
        std::string const text = "Hardware error " + errorText;
        if (m_Main.IsRunning()) {
            m_Main.ErrorState(IPO::ERROR, true, text);
            result.mainHalted = true;
        }
        if (m_MoveTo.IsRunning()) {
            m_MoveTo.Stop(IPO::ERROR, text);
            m_MoveTo.DeleteAll();
        }
        result.kinematicState = KINEMATIC_STATE_HARDWARE_ERROR;
        break;
    }
    case SafetyReactions::Hold::Brake:
        if (m_Main.GetRunState() == IPO::RUNNING) {
            m_Main.ErrorState(IPO::ERROR, false, "Brake active");
            result.mainHalted = true;
        }
        if (m_MoveTo.IsRunning()) {
            m_MoveTo.Stop(IPO::ERROR, "Brake active");
            m_MoveTo.DeleteAll();
        }
        result.kinematicState = KINEMATIC_STATE_BRAKE;
        break;
    }
    return result;
}

void MotionSource::StepLogic(DataTypes::RobotState& state, int cycleMs, float overridePercent)
{
    // The copy only for a program that runs: nothing else reads it.
    if (!m_Logic.IsRunning()) {
        return;
    }
    m_LogicState = state;
    InterpreterStep(m_Logic, m_LogicState, cycleMs, overridePercent);
    std::copy(std::begin(m_LogicState.digitalOutputs), std::end(m_LogicState.digitalOutputs),
              std::begin(state.digitalOutputs));
    std::copy(std::begin(m_LogicState.globalSignals), std::end(m_LogicState.globalSignals),
              std::begin(state.globalSignals));
}

void MotionSource::StepKeptDirectMove()
{
    if (!m_KeptMovePending.load()) {
        return;
    }
    if (m_Main.IsRunning() || m_Main.getCurrentCommand() >= 0) {
        m_KeptMovePending.store(false);
        return;
    }
    if (m_MoveTo.IsRunning()) {
        // Still coming to rest.
        return;
    }
    IPO::StopReason const stopped = m_MoveTo.GetLastStopReason();
    if (stopped != IPO::USER && stopped != IPO::PLAN) {
        // Stopped for another reason than the halt or the move's own end
        // (an error, referencing): the kept move is not started.
        m_KeptMovePending.store(false);
        return;
    }
    // The replaced programs stay in the slot until the next client's move
    // takes them away to free them.
    if (m_MoveTo.StartDirectMove(m_KeptMove) == IPO::DirectMoveStart::Started) {
        m_KeptMovePending.store(false);
    }
}

MotionSource::DirectMoveOutcome MotionSource::TakeDirectMove(std::vector<Programs::RobotProgram>& programs)
{
    // A program that runs or is paused owns the arm: the cycle would drop
    // the move.
    if (m_Main.IsRunning()) {
        return DirectMoveOutcome::ProgramRunning;
    }
    if (m_Main.getCurrentCommand() >= 0) {
        return DirectMoveOutcome::ProgramPaused;
    }
    if (m_KeptMovePending.load()) {
        // A move already waits for the halt under way: this one takes its
        // place, and the client frees the one it replaces.
        m_KeptMove.swap(programs);
        return DirectMoveOutcome::AfterHalt;
    }
    switch (m_MoveTo.StartDirectMove(programs)) {
    case IPO::DirectMoveStart::Started:
        return DirectMoveOutcome::Started;
    case IPO::DirectMoveStart::Halting:
        m_KeptMove.swap(programs);
        m_KeptMovePending.store(true);
        return DirectMoveOutcome::AfterHalt;
    case IPO::DirectMoveStart::Busy:
        break;
    }
    return DirectMoveOutcome::Busy;
}

void MotionSource::StopDirectMove(IPO::StopReason reason)
{
    m_KeptMovePending.store(false);
    m_MoveTo.Stop(reason, "");
}

bool MotionSource::DirectMoveAtRest(bool mayWait)
{
    m_KeptMovePending.store(false);
    if (!m_MoveTo.IsRunning()) {
        return true;
    }
    m_MoveTo.Stop(IPO::USER, "");
    if (!mayWait) {
        return !m_MoveTo.IsRunning();
    }
    auto const deadline = std::chrono::steady_clock::now() + DIRECT_MOVE_REST_CEILING;
    while (m_MoveTo.IsRunning()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void MotionSource::RefuseJog(Inputs const& in, char const* text)
{
    if (m_JogRefusedShown || !JogWatchdog::IsRequested(in.jog.Get())) {
        return;
    }
    in.messages.ToDisplayAndClients(text);
    m_JogRefusedShown = true;
}

IPO::StepResult MotionSource::InterpreterStep(IPO& ipo, DataTypes::RobotState& state, int cycleMs,
                                              float overridePercent)
{
    IPO::StepResult const result = ipo.GetNextPosition(cycleMs, overridePercent, &state);
    // Another thread changing the programs held the interpreter: nothing
    // was written, and the cycle counts the step as skipped.
    if (result.status == IPO::StepStatus::Skipped) {
        m_SkippedSteps.fetch_add(1, std::memory_order_relaxed);
    }
    return result;
}

bool MotionSource::StepInterpreter(IPO& ipo, Inputs const& in, DataTypes::RobotState& state,
                                   Kinematic::RobotKinematic& kinematic)
{
    state.gripperValues[0] = -1.0F;
    IPO::StepResult const result = InterpreterStep(ipo, state, in.cycleMs, in.overridePercent);
    bool const wrote = result.status == IPO::StepStatus::Ran;
    bool resetVelocities = false;
    // The model refused the set-points of a moving robot: it comes to rest
    // along its path (or coasts to rest) within the motion limits, its
    // set-points applied as they are, and the program stops with the error
    // then. Only a robot at rest, or a pose that has no joints, stops at once.
    auto const refused = [&](int code, std::string const& text) {
        IPO::FaultHalt const halt =
            wrote && !result.cartesian ? ipo.StopAfterRest(IPO::ERROR, text) : IPO::FaultHalt::AtOnce;
        if (halt != IPO::FaultHalt::AtOnce) {
            try {
                kinematic.SetJoints(JointsOf(state.jointSetPoints), false);
                if (halt == IPO::FaultHalt::Began) {
                    state.kinematicState = code;
                    resetVelocities = true;
                }
                return;
            } catch (std::exception const&) {
                // Not even a position of the model: stopped at once.
            }
        }
        state.kinematicState = code;
        resetVelocities = true;
        ipo.Stop(IPO::ERROR, text);
    };
    try {
        if (wrote && !result.cartesian) {
            kinematic.SetJoints(JointsOf(state.jointSetPoints), true);
        } else if (wrote) {
            Kinematic::JointArray joints = JointsOf(state.jointSetPoints);
            kinematic.SetPosition(state.tcp, joints);
        }
        if (state.gripperValues[0] >= 0.0F) {
            kinematic.tool.SetTargetValue(state.gripperValues[0]);
        }
        state.kinematicState = 0;
    } catch (Kinematic::KinematicException const& e) {
        refused(e.GetErrorCode(), std::string("Kinematic error: ") + e.what());
    } catch (std::exception const& e) {
        Log::instance().addInternal(Logging::ERROR, "Error during IPO motion: %s", e.what());
        refused(-1, std::string("Kinematic error: ") + e.what());
    }
    return resetVelocities;
}

} // namespace Corvane
