#include "robotmaster/ProgramControl.h"

#include <utility>

#include "foundation/CycleThread.h"
#include "foundation/Log.h"
#include "robotmaster/MotionSource.h"
#include "robotmaster/ProgramLoads.h"
#include "robotmaster/ProgramRequestResult.h"
#include "robotmaster/StartHold.h"

namespace Corvane {

using Programs::IPO;

ProgramControl::ProgramControl(Parts parts, Host& host)
    : m_Main(parts.interpreters.main), m_Logic(parts.interpreters.logic), m_MoveTo(parts.interpreters.moveTo),
      m_Loads(parts.loads), m_StartHold(parts.startHold), m_MotionSource(parts.motionSource), m_Cycle(parts.cycle),
      m_Host(host)
{
}

template <typename Action> bool ProgramControl::RunOnCycle(char const* name, Action& action)
{
    return m_Cycle.RunOnCycle(
        name, [](void* argument) { (*static_cast<Action*>(argument))(); }, &action);
}

// --- The main program's run state -------------------------------------------------------------

CommandResult ProgramControl::StartProgram(Answer const& answer)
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
    StartChecks const checks = m_Host.CheckStart();
    struct Refusal {
        bool refused;
        char const* log;
        char const* message;
        char const* reason;
        // The log line ends with the error text published last.
        bool namesErrorText = false;
    };
    Refusal const refusals[] = {
        {checks.brakeApplied, "Can not start program while brake is enabled", "Cannot start, brake not released!",
         "brake not released"},
        {checks.referencing, "Can not start program while referencing", "Cannot start, referencing!", "referencing"},
        // A program planned now would start from set-points that the
        // command (a reset, setting to zero) is still to change.
        {checks.commandRunning, "Can not start program while a hardware command runs",
         "Cannot start, hardware command running!", "hardware command running"},
        {!checks.enabled, "Can not start program, not enabled and not in simulation/debug mode. Error state: ",
         "Cannot start, not enabled!", "not enabled", true},
        {!checks.referenced, "Can not start program, not referenced", "Cannot start, not referenced!",
         "not referenced"},
    };
    for (Refusal const& refusal : refusals) {
        if (refusal.refused) {
            if (refusal.namesErrorText) {
                Log::addError(refusal.log + checks.errorText);
            } else {
                Log::addError(refusal.log);
            }
            m_Host.ToDisplayAndClients(refusal.message);
            return reply(CommandResult::Refused(refusal.reason));
        }
    }
    // A direct move under way comes to rest along its path before the
    // program takes the arm; a move kept for after it is dropped.
    // Only a client's thread waits for the cycles that bring the move to
    // rest; the cycle's own thread cannot.
    bool const onCycle = m_Cycle.OnCycle();
    if (!m_MotionSource.DirectMoveAtRest(!onCycle && !Foundation::CycleThread::IsCurrent())) {
        Log::addError("Can not start program while a direct move is still coming to rest");
        m_Host.ToDisplayAndClients("Cannot start, direct move still moving!");
        return reply(CommandResult::Refused("direct move still moving"));
    }
    m_Host.ToDisplayAndClients("Starting Program");
    Log::addInfo("Starting Program");
    // The cycle starts the interpreter between two of its steps: no client
    // thread holds the interpreter while the cycle would step it.
    Motion::IpoResult result = Motion::IpoResult::LoadInProgress;
    auto start = [this, &result, &held] {
        // Also when a pause is still coming to rest: the start takes it back.
        if (m_Main.GetRunState() == IPO::PAUSED || m_Main.IsPausing()) {
            m_PauseAskedFor = false;
            m_Host.RestoreProgramVelocities();
        }
        bool const wasRunning = m_Main.IsRunning();
        // The interpreter refuses (and reports it) while a program loads or
        // when none is loaded; on the cycle it waits for no lock.
        result = m_Main.Start();
        if (result == Motion::IpoResult::Ok && !wasRunning) {
            // Started from rest: its first command's event is posted, the
            // next ones wait for the client's answer.
            held = m_StartHold.Hold();
        }
    };
    if (!RunOnCycle("StartProgram", start)) {
        Log::addError("Can not start program, the control cycle did not take the start");
        return reply(CommandResult::Busy("the control cycle did not take the start"));
    }
    if (!m_Cycle.OnCycle()) {
        // On the cycle's thread between two cycles (a test's), the start
        // only marked the planner: it is woken here, as the main loop would.
        m_Main.WakePlannerIfMarked();
    }
    if (result == Motion::IpoResult::Ok && m_MoveTo.HasProgramsLoaded()) {
        // Deleted here, once (the move stands still by now); the swap runs
        // on the cycle and the programs are freed on this thread.
        m_MoveTo.DeleteAll();
    }
    if (result == Motion::IpoResult::StartsAfterStop) {
        // A stop still on its way: the program starts once the robot stands.
        m_Host.ToDisplayAndClients(Motion::ResultText(result));
    }
    // Ok is Done, a start after a stop Accepted, the interpreter's refusal
    // (no program, a load under way) with its text.
    return reply(ProgramRequestResult(result));
}

void ProgramControl::PauseProgram(StopReason reason)
{
    if (m_Main.GetRunState() == IPO::RUNNING) {
        m_Host.StoreProgramVelocities();
        m_PauseAskedFor = true;
        m_LastMainRunState = IPO::PAUSED;
    }
    m_Main.Pause(reason);
    m_MotionSource.StopDirectMove(reason);
    m_Host.ResetVelocities();
}

void ProgramControl::StopProgram(StopReason reason)
{
    m_Main.Stop(reason, "");
    // A program stopped at once and put back into pause (a start-at) before
    // the next cycle must not look to the cycle like a program that paused
    // itself. Written after the stop: a stop on its way to rest still runs,
    // and the cycle leaves a halting program alone.
    if (m_Main.GetRunState() == IPO::STOPPED) {
        m_LastMainRunState = IPO::STOPPED;
    }
    m_MotionSource.StopDirectMove(reason);
    m_Host.ResetVelocities();
}

void ProgramControl::StopDirectMove() { m_MotionSource.StopDirectMove(IPO::USER); }

void ProgramControl::CheckRunStateChanged()
{
    IPO::RunState const state = m_Main.GetRunState();
    if (m_Main.IsHalting()) {
        // A pause on its way to rest has been handled when it was asked for.
        return;
    }
    bool const askedFor = state != IPO::RUNNING && m_PauseAskedFor.exchange(false);
    IPO::RunState const last = m_LastMainRunState.load();
    if (state == last) {
        return;
    }
    if (state == IPO::PAUSED && last == IPO::RUNNING && !askedFor) {
        PauseProgram(IPO::PROGRAM);
    }
    m_LastMainRunState = state;
}

// --- Loads ---------------------------------------------------------------------------------------

Motion::IpoResult ProgramControl::LoadProgram(std::string const& file) { return m_Main.LoadProgramAsync(file, false); }

Motion::IpoResult ProgramControl::LoadLogicProgram(std::string const& file)
{
    return m_Logic.LoadProgramAsync(file, false);
}

int ProgramControl::LoadProgramAndStart(std::string const& file)
{
    bool started = false;
    return m_Loads.LoadMainAndStart(file, started);
}

int ProgramControl::LoadLogicProgramAndStart(std::string const& file) { return m_Loads.LoadLogicAndStart(file); }

void ProgramControl::LoadProgramAndStartAsync(std::string const& file, StopReason reason,
                                              std::function<void(bool started)> done)
{
    m_Loads.LoadMainAndStartAsync(file, reason, std::move(done));
}

void ProgramControl::LoadLogicProgramAndStartAsync(std::string const& file, StopReason reason)
{
    m_Loads.LoadLogicAndStartAsync(file, reason);
}

bool ProgramControl::StartMainProgram() { return StartProgram().Succeeded(); }

void ProgramControl::StopMainProgram(StopReason reason) { StopProgram(reason); }

Motion::IpoResult ProgramControl::DeleteProgram() { return m_Main.UnloadPrograms(); }

Motion::IpoResult ProgramControl::DeleteLogicProgram() { return m_Logic.DeleteAll(); }

// --- The logic program ------------------------------------------------------------------------------

void ProgramControl::StartLogicProgram()
{
    // Started by the cycle between two of its steps, as the main program.
    auto start = [this] {
        m_Logic.SetReplayMode(IPO::REPEAT);
        m_Logic.Start();
    };
    RunOnCycle("StartLogicProgram", start);
}

void ProgramControl::StopLogicProgram(StopReason reason)
{
    m_Logic.Stop(reason, "");
    m_MotionSource.StopDirectMove(reason);
    m_Host.ResetVelocities();
}

// --- The main program's settings and offsets ------------------------------------------------------

void ProgramControl::SetReplayMode(IPO::ReplayMode mode) { m_Main.SetReplayMode(mode); }

void ProgramControl::SetMainStopOnError(bool stop) { m_Main.SetStopOnError(stop); }

void ProgramControl::ResetProgramOffsets()
{
    m_Main.OffsetReset();
    m_Logic.OffsetReset();
}

void ProgramControl::ResetMainProgramOffset() { m_Main.OffsetReset(); }

void ProgramControl::SetMainProgramOffset(std::array<float, 9> const& joint, std::array<float, 6> const& cart)
{
    m_Main.OffsetSet(joint, cart);
}

Motion::IpoResult ProgramControl::StartMainProgramAt(std::string const& name, int command)
{
    return m_Main.StartAt(name, command);
}

// --- Teach-in -------------------------------------------------------------------------------------------

void ProgramControl::AddCommandJoint(int number, int jointCount, std::array<float, 9> const& joints, float velocity)
{
    m_Main.AddCommandJoint(number, jointCount, joints, velocity);
}

void ProgramControl::AddCommandLinear(int number, float x, float y, float z, float a, float b, float c, float e1,
                                      float e2, float e3, float velocity, std::string const& userFrame)
{
    m_Main.AddCommandLinear(number, x, y, z, a, b, c, e1, e2, e3, velocity, userFrame);
}

void ProgramControl::AddCommandGripper(int number, std::array<float, 3> const& values)
{
    m_Main.AddCommandGripper(number, values);
}

void ProgramControl::AddCommandWait(int number, long milliseconds) { m_Main.AddCommandWait(number, milliseconds); }

void ProgramControl::AddCommandDIO(int number, int channel, bool on) { m_Main.AddCommandDIO(number, channel, on); }

void ProgramControl::AddCommandRelativeJoint(int number, int jointCount, std::array<float, 9> const& deltas,
                                             float velocity)
{
    m_Main.AddCommandRelativeJoint(number, jointCount, deltas, velocity);
}

void ProgramControl::AddCommandRelativeTool(int number, float x, float y, float z, float velocity)
{
    m_Main.AddCommandRelativeTool(number, x, y, z, velocity);
}

// --- The main program, live -----------------------------------------------------------------------------

IPO::RunState ProgramControl::MainRunState() const { return m_Main.GetRunState(); }
IPO::ReplayMode ProgramControl::MainReplayMode() const { return m_Main.GetReplayMode(); }
IPO::StopReason ProgramControl::MainLastStopReason() const { return m_Main.GetLastStopReason(); }
bool ProgramControl::MainStopsOnError() const { return m_Main.StopsOnError(); }
std::string ProgramControl::MainProgramFile() { return m_Main.getMainProgramFile(); }
int ProgramControl::MainActiveProgramCommandCount() { return m_Main.getActiveProgramCommandCount(); }

} // namespace Corvane
