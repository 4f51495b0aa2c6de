// Run control: start, stop, pause, error state and restart of a program, and
// the run state.
#include "motion/IPO.h"

#include <algorithm>

#include "foundation/CycleThread.h"
#include "foundation/Log.h"

namespace Corvane::Programs {

// --- Run control ----------------------------------------------------------------------

bool IPO::HasProgram() const
{
    return !m_Programs.empty() && !m_Programs[0].m_Commands.empty();
}

void IPO::InitAllCommands()
{
    for (RobotProgram const& program : m_Programs) {
        for (auto const& command : program.m_Commands) {
            command->Init();
        }
    }
}

void IPO::BeginRun()
{
    RobotProgram const& main = m_Programs[0];
    Log::instance().addInternal(Logging::INFO, "%s: Starting program with %d points and %d subprograms, first: %s",
                                GetName(), static_cast<int>(main.m_Commands.size()),
                                static_cast<int>(m_Programs.size()) - 1, main.m_Commands[0]->m_Name);
    InitAllCommands();
    DropHalt();
    m_RestartDelayMs = 0;
    m_CurrentCommand = 0;
    m_ReportedCommand = 0;
    m_ReportedProgram = 0;
    m_PathCommand = -1;
    m_LastStartTime = m_Clock();
    MarkPathUnavailable();
    if (m_IpoType != IPO_LOGIC) {
        RaiseEvent(IpoEvent::CommandChanged, 0, m_ActiveProgram, "");
        CountProgramStart();
    }
    if (m_IpoType == IPO_MAIN) {
        OperatorMessage("Starting/Resuming robot program");
    }
}

Motion::IpoResult IPO::Start()
{
    // A running program is left alone: no lock, so its path never misses a
    // cycle. A pause still on its way to rest is taken back; a stop on its
    // way keeps the start for when it is complete.
    if (m_Running && m_HaltKind == HaltKind::None) {
        return Motion::IpoResult::Ok;
    }
    // Serialised with Stop and Pause and kept out of a step in progress. The
    // control cycle starts between two of its steps and never waits: it
    // takes no load lock (a load under way shows in its flag) and only
    // tries the step lock, which only a client changing the programs holds.
    std::unique_lock<std::recursive_mutex> load(m_LoadMutex, std::defer_lock);
    std::unique_lock<std::recursive_mutex> step(m_StepMutex, std::defer_lock);
    bool locked = false;
    if (Foundation::CycleThread::IsCurrent()) {
        locked = !LoadedElsewhere() && step.try_lock();
    } else if (load.try_lock()) {
        step.lock();
        locked = true;
    }
    if (!locked) {
        Log::addError(Motion::ResultText(Motion::IpoResult::LoadInProgress));
        return Motion::IpoResult::LoadInProgress;
    }
    // A restart the cycle asked for comes first: the resume plans anew.
    TakeCycleRestart();
    if (m_Running) {
        if (m_HaltKind == HaltKind::Pause) {
            BeginResumeOnPath();
        } else if (m_HaltKind == HaltKind::Stop && StartableAfter(m_HaltReason)) {
            if (!m_StartAfterHalt) {
                Log::instance().addInternal(Logging::INFO, "%s: %s", GetName(),
                                            Motion::ResultText(Motion::IpoResult::StartsAfterStop));
            }
            m_StartAfterHalt = true;
            return Motion::IpoResult::StartsAfterStop;
        }
        return Motion::IpoResult::Ok;
    }
    if (!HasProgram()) {
        OperatorMessage(Motion::ResultText(Motion::IpoResult::NoProgram));
        Log::instance().addInternal(Logging::ERROR, "%s:    Cannot start, no Program loaded", GetName());
        return Motion::IpoResult::NoProgram;
    }
    if (m_CurrentCommand == -1) {
        BeginRun();
    } else {
        if (m_IpoType == IPO_MAIN) {
            Log::instance().addInternal(Logging::INFO, "IPO: Resuming program at point %d of %d", m_CurrentCommand + 1,
                                        static_cast<int>(m_Programs[0].m_Commands.size()));
            RaiseEvent(IpoEvent::CommandChanged, m_CurrentCommand, m_ActiveProgram, "");
            OperatorMessage("Starting/Resuming robot program");
        }
        BeginResumeOnPath();
    }
    m_Running = true;
    ExpectPlanning();
    return Motion::IpoResult::Ok;
}

void IPO::Stop(StopReason reason, std::string const& text)
{
    if (!m_Running && m_CurrentCommand == -1) {
        // Stopped already.
        return;
    }
    if (HandOverHalt(false, reason, text)) {
        return;
    }
    // No cycle steps this interpreter, or this is the step's own thread (a
    // command stopping its own interpreter holds the lock already). The
    // control cycle never waits for the lock: while a client holds it (a
    // load), the next step that takes it stops first.
    std::unique_lock<std::recursive_mutex> step(m_StepMutex, std::defer_lock);
    if (LockStepForHalt(step, false, reason, text)) {
        ApplyStop(reason, text);
    }
}

bool IPO::LockStepForHalt(std::unique_lock<std::recursive_mutex>& step, bool pause, StopReason reason,
                          std::string const& text)
{
    if (!Foundation::CycleThread::IsCurrent()) {
        step.lock();
        return true;
    }
    if (step.try_lock()) {
        return true;
    }
    PostCycleHalt(pause, reason, text);
    return false;
}

void IPO::PostCycleHalt(bool pause, StopReason reason, std::string const& text)
{
    // A stop already asked for is kept over a pause.
    if (m_CycleHaltPending.load(std::memory_order_relaxed) && !m_CycleHalt.pause) {
        return;
    }
    m_CycleHalt.pause = pause;
    m_CycleHalt.reason = reason;
    // Within the room reserved up front: the cycle allocates nothing.
    m_CycleHalt.text.assign(text, 0, std::min(text.size(), m_CycleHalt.text.capacity()));
    m_CycleHaltPending.store(true, std::memory_order_release);
}

void IPO::TakeCycleHalt()
{
    if (!m_CycleHaltPending.exchange(false, std::memory_order_acquire)) {
        return;
    }
    if (m_CycleHalt.pause) {
        ApplyPause(m_CycleHalt.reason);
    } else {
        ApplyStop(m_CycleHalt.reason, m_CycleHalt.text);
    }
}

void IPO::ApplyStop(StopReason reason, std::string const& text)
{
    if (!m_Running && m_CurrentCommand == -1) {
        return;
    }
    if (!DeferHalt(HaltKind::Stop, reason, text)) {
        StopNow(reason, text);
    }
}

void IPO::StopAtOnce(StopReason reason, std::string const& text)
{
    // Between two steps, as the load that follows it.
    struct Context {
        IPO* ipo;
        StopReason reason;
        std::string const* text;
        bool applied;
    } context{this, reason, &text, false};
    ApplyBetweenSteps(
        [](void* argument, bool) {
            auto* const c = static_cast<Context*>(argument);
            if (c->ipo->m_Running || c->ipo->m_CurrentCommand != -1) {
                c->ipo->StopNow(c->reason, *c->text);
            }
            c->applied = true;
        },
        &context, context.applied);
}

void IPO::StopNow(StopReason reason, std::string const& text)
{
    DropHalt();
    m_LastStopReason = reason;
    char const* const reasonText = StopReasonText(reason);
    // The reason's name fits a string's own storage; the text is not copied.
    std::string const reasonName = text.empty() ? reasonText : "";
    std::string const& eventText = text.empty() ? reasonName : text;
    switch (reason) {
    case REPLAY_STEP:
        RaiseEvent(IpoEvent::Stopped, m_CurrentCommand, m_ActiveProgram, eventText);
        break;
    case ERROR:
    case PATHGEN_ERROR:
    case COMMAND_ERROR:
        RaiseEvent(IpoEvent::Error, m_CurrentCommand, m_ActiveProgram, eventText);
        break;
    default:
        RaiseEvent(IpoEvent::Stopped, m_CurrentCommand, m_ActiveProgram, eventText);
        OperatorMessage("Stopping Program");
        break;
    }
    if (text.empty()) {
        Log::instance().addInternal(Logging::INFO, "IPO:    Stopping Program by %s", reasonText);
    } else {
        Log::instance().addInternal(Logging::INFO, "IPO:    Stopping Program by %s, reason: %s", reasonText, text);
    }
    m_Running = false;
    CallRunStateCallback(false);
    m_ActiveProgram = 0;
    m_CurrentCommand = -1;
}

void IPO::EnterPause(StopReason reason)
{
    DropHalt();
    if (m_IpoType == IPO_MAIN) {
        m_LastStopReason = reason;
        char const* eventText = "ERROR";
        bool message = false;
        switch (reason) {
        case USER:
        case PLC:
        case MODBUS:
        case PROGRAM:
            eventText = StopReasonText(reason);
            message = true;
            break;
        case REPLAY_STEP:
        case SHUTDOWN:
            eventText = "";
            message = true;
            break;
        default:
            break;
        }
        RaiseEvent(IpoEvent::Paused, m_CurrentCommand, m_ActiveProgram, eventText);
        if (message) {
            OperatorMessage("Pausing Program");
        }
        Log::addInfo("IPO:    Pausing Program");
    }
    m_Running = false;
    CallRunStateCallback(false);
}

void IPO::Pause(StopReason reason)
{
    if (!m_Running && m_CurrentCommand == -1) {
        return;
    }
    static std::string const none;
    if (HandOverHalt(true, reason, none)) {
        return;
    }
    // The control cycle (a pause it asks for itself between two steps, or
    // a command of the step) only tries the lock, as its step does: it
    // holds it already within a step, and between steps only a client
    // changing the programs can; then the next step that takes the lock
    // pauses first.
    std::unique_lock<std::recursive_mutex> step(m_StepMutex, std::defer_lock);
    if (LockStepForHalt(step, true, reason, none)) {
        ApplyPause(reason);
    }
}

void IPO::ApplyPause(StopReason reason)
{
    if (!m_Running && m_CurrentCommand == -1) {
        return;
    }
    if (!DeferHalt(HaltKind::Pause, reason, "")) {
        EnterPause(reason);
    }
}

void IPO::ErrorState(StopReason reason, bool flag, std::string const& text)
{
    if (m_StopOnError.load()) {
        Stop(reason, text);
        if (m_Events.error) {
            m_Events.error(*this, flag);
        }
    } else {
        Pause(reason);
        if (m_Events.error) {
            m_Events.error(*this, false);
        }
    }
}

void IPO::RestartCommand()
{
    // Only a paused command is planned again; a running path is left alone.
    if (m_Running) {
        return;
    }
    std::unique_lock<std::recursive_mutex> step(m_StepMutex, std::defer_lock);
    if (!Foundation::CycleThread::IsCurrent()) {
        step.lock();
    } else if (!step.try_lock()) {
        m_CycleRestartPending.store(true, std::memory_order_release);
        return;
    }
    if (!m_Running && m_CurrentCommand != -1) {
        MarkPathUnavailable();
    }
}

void IPO::TakeCycleRequests()
{
    if (!m_CycleHaltPending.load(std::memory_order_acquire) && !m_CycleRestartPending.load(std::memory_order_acquire)) {
        return;
    }
    std::unique_lock<std::recursive_mutex> const step(m_StepMutex, std::try_to_lock);
    if (!step.owns_lock()) {
        return;
    }
    TakeCycleHalt();
    TakeCycleRestart();
}

void IPO::TakeCycleRestart()
{
    if (m_CycleRestartPending.exchange(false, std::memory_order_acquire) && !m_Running && m_CurrentCommand != -1) {
        MarkPathUnavailable();
    }
}

IPO::RunState IPO::GetRunState() const
{
    if (m_Running) {
        return RUNNING;
    }
    return m_CurrentCommand == -1 ? STOPPED : PAUSED;
}

bool IPO::IsProgramLoaded()
{
    if (Foundation::CycleThread::IsCurrent()) {
        // The control cycle's look takes no lock.
        return !LoadedElsewhere() && HasProgramsLoaded();
    }
    std::unique_lock<std::recursive_mutex> const load(m_LoadMutex, std::try_to_lock);
    if (!load.owns_lock()) {
        return false;
    }
    return !m_Programs.empty();
}

std::chrono::steady_clock::duration IPO::GetLastProgramDuration() const
{
    return m_LastProgramDuration;
}

void IPO::SetReplayRunning(bool running)
{
    m_Running = running;
    if (running) {
        ExpectPlanning();
    }
    CallRunStateCallback(running);
}

void IPO::UpdateRunstate()
{
    CallRunStateCallback(m_Running);
}

} // namespace Corvane::Programs
