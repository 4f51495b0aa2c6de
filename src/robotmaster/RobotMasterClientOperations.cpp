// The client-facing operations of the robot master (RobotOperations) that
// read its state or hand a request to the part that owns it.

#include <mutex>

#include "foundation/Log.h"
#include "robotmaster/RobotParts.h"

namespace Corvane {

// --- Published state and the control cycle -------------------------------------------

// --- Hardware -------------------------------------------------------------------------------

CommandResult RobotMaster::SetResetBeforeRefAll(bool reset)
{
    SetupChange change(*this);
    m_Parts->m_Referencing.SetResetBeforeRefAll(reset);
    change.Made();
    return CommandResult::Done();
}

CommandResult RobotMaster::MoveTo(DirectMove const& move)
{
    using Kind = DirectMove::Kind;
    // The move's program is built here, on the client's thread; the cycle
    // only swaps it in and starts it.
    Programs::IPO::DirectMove built;
    switch (move.kind) {
    case Kind::Linear:
        built = m_Parts->m_MoveToIPO.BuildMoveLinear(move.position, move.orientation, move.external, move.velocity, move.frame);
        break;
    case Kind::RelativeBase:
        built = m_Parts->m_MoveToIPO.BuildMoveRelativeBase(move.position, move.orientation, move.external, move.velocity,
                                                  move.frame);
        break;
    case Kind::RelativeTool:
        built = m_Parts->m_MoveToIPO.BuildMoveRelativeTool(move.position, move.orientation, move.external, move.velocity);
        break;
    case Kind::Joint:
        built = m_Parts->m_MoveToIPO.BuildMoveJoint(move.joints, move.velocity);
        break;
    case Kind::RelativeJoint:
        built = m_Parts->m_MoveToIPO.BuildMoveRelativeJoint(move.joints, move.velocity);
        break;
    default:
        built.refusal = "invalid move command";
        break;
    }
    if (!built.Built()) {
        Log::instance().addInternal(Logging::ERROR, "RobotMaster: Direct move refused: %s", built.refusal);
        return CommandResult::InvalidParams(built.refusal);
    }
    using Outcome = MotionSource::DirectMoveOutcome;
    Outcome outcome = Outcome::Busy;
    bool const applied =
        m_Parts->m_Mailbox.RunOnCycle("MoveTo", [this, &built, &outcome] { outcome = m_Parts->m_MotionSource.TakeDirectMove(built.programs); });
    if (!m_Parts->m_Mailbox.OnCycle()) {
        // Applied by this thread while no cycle ran: the planner is woken
        // here, as the main loop would.
        m_Parts->m_MoveToIPO.WakePlannerIfMarked();
    }
    // built.programs holds the programs the move replaced: freed here, off
    // the cycle.
    char const* refusal = nullptr;
    switch (outcome) {
    case Outcome::Started:
    case Outcome::AfterHalt:
        return CommandResult::Accepted();
    case Outcome::Busy:
        refusal = applied ? "direct move interpreter busy, try again" : "control cycle did not take the move";
        Log::instance().addInternal(Logging::ERROR, "RobotMaster: Direct move refused: %s", refusal);
        return CommandResult::Busy(refusal);
    case Outcome::ProgramRunning:
        refusal = "Cannot move while program is running";
        break;
    case Outcome::ProgramPaused:
        refusal = "Cannot move while program is paused";
        break;
    }
    Log::instance().addInternal(Logging::ERROR, "RobotMaster: Direct move refused: %s", refusal);
    return CommandResult::Refused(refusal);
}

// --- Program variables (the writes: RobotMasterVariables.cpp) ----------------------------------------------

void RobotMaster::SetVariableChangedCallback(
    std::function<void(std::shared_ptr<Programs::MemoryPosition const>)> callback)
{
    // The cycle tells the changes it makes: the callback is swapped there,
    // between two cycles, and the one it replaced is freed here, off the cycle.
    m_Parts->m_Mailbox.RunOnCycle("SetVariableChangedCallback",
               [this, &callback] { m_Parts->m_ProgramMemory.m_VariableChangedCallback.swap(callback); });
}

// --- Settings ---------------------------------------------------------------------------------------------------

// --- Bus and modules --------------------------------------------------------------------------------

std::optional<bool> RobotMaster::MotorsEnabled() const
{
    if (!m_Parts->m_Protocol) {
        return std::nullopt;
    }
    return m_Parts->m_Protocol->IsMotorsEnabled();
}

// --- Programs and model: what the cloud reports ---------------------------------------------------

} // namespace Corvane
