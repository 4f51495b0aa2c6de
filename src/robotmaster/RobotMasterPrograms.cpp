// Program control: start, pause, stop and error state of the main and logic
// programs, loading (also asynchronously) and the interpreters' error event.
#include "robotmaster/RobotMaster.h"

#include <algorithm>
#include <stdexcept>

#include "foundation/CycleThread.h"
#include "foundation/Log.h"
#include "robotmaster/ProgramRequestResult.h"
#include "robotmaster/RobotMasterInternal.h"

namespace Corvane {

using Programs::IPO;
using namespace std::chrono_literals;

using namespace RobotMasterInternal;

// --- Program control ------------------------------------------------------------------------------

CommandResult RobotMaster::StartProgram(Answer const& answer)
{
    // The start this client made the cycle hold (0: none); let go however
    // this ends, once the client was answered.
    std::uint64_t held = 0;
    struct Release {
        StartHold& hold;
        std::uint64_t const& start;
        ~Release() { hold.Release(start); }
    } const release{m_StartHold, held};
    auto const reply = [&answer](CommandResult result) {
        if (answer) {
            answer(result);
        }
        return result;
    };
    bool referenced = true;
    bool enabled = true;
    std::string errorText;
    if (m_Protocol->GetConnectionStatus()) {
        referenced = m_Protocol->m_ReferencingMandatory ? m_Protocol->IsReferenced() : true;
        // The cycle judges its own error text; it copies nothing (a copy
        // may allocate). The text of a refusal is the one published last.
        bool allowed = false;
        RunOnCycle("StartProgram", [this, &allowed] { allowed = AllowsMotion(m_State.errorText); });
        enabled = m_DebugMode || allowed;
        if (!enabled) {
            DataTypes::RobotState published;
            UpdateRobotState(published);
            errorText = published.errorText;
        }
    }
    int const brakeDOut = m_ConfigMailbox.Latest().brakeDOut;
    struct Refusal {
        bool refused;
        std::string log;
        char const* message;
        char const* reason;
    };
    Refusal const refusals[] = {
        {IsChannel(brakeDOut) && !OutputHigh(brakeDOut), "Can not start program while brake is enabled",
         "Cannot start, brake not released!", "brake not released"},
        {m_Referencing.ReferenceAllActive() || m_Protocol->IsReferencing(), "Can not start program while referencing",
         "Cannot start, referencing!", "referencing"},
        // A program planned now would start from set-points that the
        // command (a reset, setting to zero) is still to change.
        {m_Commands.IsChangingSetPoints(), "Can not start program while a hardware command runs",
         "Cannot start, hardware command running!", "hardware command running"},
        {!enabled, "Can not start program, not enabled and not in simulation/debug mode. Error state: " + errorText,
         "Cannot start, not enabled!", "not enabled"},
        {!referenced, "Can not start program, not referenced", "Cannot start, not referenced!", "not referenced"},
    };
    for (Refusal const& refusal : refusals) {
        if (refusal.refused) {
            Log::addError(refusal.log);
            m_Services.messages->ToDisplayAndClients(refusal.message);
            return reply(CommandResult::Refused(refusal.reason));
        }
    }
    // A direct move under way comes to rest along its path before the
    // program takes the arm; a move kept for after it is dropped.
    // Only a client's thread waits for the cycles that bring the move to
    // rest; the cycle's own thread cannot.
    if (!m_MotionSource.DirectMoveAtRest(!OnCycle() && !Foundation::CycleThread::IsCurrent())) {
        Log::addError("Can not start program while a direct move is still coming to rest");
        m_Services.messages->ToDisplayAndClients("Cannot start, direct move still moving!");
        return reply(CommandResult::Refused("direct move still moving"));
    }
    m_Services.messages->ToDisplayAndClients("Starting Program");
    LogInfo("Starting Program");
    // The cycle starts the interpreter between two of its steps: no client
    // thread holds the interpreter while the cycle would step it.
    Motion::IpoResult result = Motion::IpoResult::LoadInProgress;
    bool const applied = RunOnCycle("StartProgram", [this, &result, &held] {
        // Also when a pause is still coming to rest: the start takes it back.
        if (m_MainIPO.GetRunState() == IPO::PAUSED || m_MainIPO.IsPausing()) {
            m_PauseAskedFor = false;
            RestoreProgramVelocities();
        }
        bool const wasRunning = m_MainIPO.IsRunning();
        // The interpreter refuses (and reports it) while a program loads or
        // when none is loaded; on the cycle it waits for no lock.
        result = m_MainIPO.Start();
        if (result == Motion::IpoResult::Ok && !wasRunning) {
            // Started from rest: its first command's event is posted, the
            // next ones wait for the client's answer.
            held = m_StartHold.Hold();
        }
    });
    if (!applied) {
        Log::addError("Can not start program, the control cycle did not take the start");
        return reply(CommandResult::Busy("the control cycle did not take the start"));
    }
    if (!OnCycle()) {
        // On the cycle's thread between two cycles (a test's), the start
        // only marked the planner: it is woken here, as the main loop would.
        m_MainIPO.WakePlannerIfMarked();
    }
    if (result == Motion::IpoResult::Ok && m_MoveToIPO.HasProgramsLoaded()) {
        // Deleted here, once (the move stands still by now); the swap runs
        // on the cycle and the programs are freed on this thread.
        m_MoveToIPO.DeleteAll();
    }
    if (result == Motion::IpoResult::StartsAfterStop) {
        // A stop still on its way: the program starts once the robot stands.
        m_Services.messages->ToDisplayAndClients(Motion::ResultText(result));
    }
    // Ok is Done, a start after a stop Accepted, the interpreter's refusal
    // (no program, a load under way) with its text.
    return reply(ProgramRequestResult(result));
}

void RobotMaster::PauseProgram(IPO::StopReason reason)
{
    if (m_MainIPO.GetRunState() == IPO::RUNNING) {
        StoreProgramVelocities();
        m_PauseAskedFor = true;
        m_LastMainRunState = IPO::PAUSED;
    }
    m_MainIPO.Pause(reason);
    m_MotionSource.StopDirectMove(reason);
    ResetVelocities();
}

void RobotMaster::StopProgram(IPO::StopReason reason)
{
    m_MainIPO.Stop(reason, "");
    // A program stopped at once and put back into pause (a start-at) before
    // the next cycle must not look to the cycle like a program that paused
    // itself. Written after the stop: a stop on its way to rest still runs,
    // and the cycle leaves a halting program alone.
    if (m_MainIPO.GetRunState() == IPO::STOPPED) {
        m_LastMainRunState = IPO::STOPPED;
    }
    m_MotionSource.StopDirectMove(reason);
    ResetVelocities();
}

void RobotMaster::StopLogicProgram(IPO::StopReason reason)
{
    m_LogicIPO.Stop(reason, "");
    m_MotionSource.StopDirectMove(reason);
    ResetVelocities();
}

Motion::IpoResult RobotMaster::DeleteProgram() { return m_MainIPO.UnloadPrograms(); }

Motion::IpoResult RobotMaster::DeleteLogicProgram() { return m_LogicIPO.DeleteAll(); }

int RobotMaster::LoadProgramAndStart(std::string const& file)
{
    bool started = false;
    return m_Loads.LoadMainAndStart(file, started);
}

int RobotMaster::LoadLogicProgramAndStart(std::string const& file) { return m_Loads.LoadLogicAndStart(file); }

void RobotMaster::LoadProgramAndStartAsync(std::string const& file, IPO::StopReason reason)
{
    m_Loads.LoadMainAndStartAsync(file, reason, {});
}

void RobotMaster::LoadLogicProgramAndStartAsync(std::string const& file, IPO::StopReason reason)
{
    m_Loads.LoadLogicAndStartAsync(file, reason);
}

void RobotMaster::IPOError(IPO*, bool resetOutputs)
{
    if (!resetOutputs) {
        return;
    }
    // Called on the cycle: a line that builds no string.
    Log::instance().addInternal(Logging::INFO, "RobotMaster: Resetting DOuts on error (IPOError)");
    // The interpreter calls this with its step mutex held: the outputs are
    // reset by the next cycle.
    m_Inbox.RequestOutputsErrorState();
}

} // namespace Corvane
