/*
 * Runs referencing with a program as a state machine that moves on by calls to Run. Start and
 * StartWhileReferencing only check the conditions and set a first state. Run then leads through
 * the waits, a lag reset if needed, the program and a second reference-all back to NotStarted,
 * with failures going through Error. An Enter method sets the state before it does that state's
 * work, and the step methods judge the outcome on later calls. m_Mutex covers the transitions,
 * while the state and the request flags are atomics, so the control cycle can use them without a
 * lock.
 */
#include "robotmaster/ReferencingWithProgram.h"

#include <exception>
#include <utility>

#include "foundation/Log.h"
#include "hardware/AxisModule.h"
#include "hardware/HardwareProtocol.h"

namespace Corvane {

namespace {

using IPO = Programs::IPO;

// The two bits RunReferenceAll tolerates; together they are 0x04 | 0x10 = 0x14, the value of
// LAG_ERROR.
constexpr std::uint32_t MOTOR_NOT_ENABLED = 0x04;
constexpr std::uint32_t POSITION_LAG = 0x10;

} // namespace

ReferencingWithProgram::ReferencingWithProgram(Host& host, Clock clock) : m_Host(host), m_Clock(std::move(clock)) {}

std::string ReferencingWithProgram::StateToString(State state)
{
    switch (state) {
    case State::NotStarted:
        return "NotStarted";
    case State::WaitReferencingDone:
        return "WaitReferencingDone";
    case State::WaitReferenced:
        return "WaitReferenced";
    case State::ResetLag:
        return "ResetLag";
    case State::Start:
        return "Start";
    case State::RunProgram:
        return "RunProgram";
    case State::ReferenceAll:
        return "ReferenceAll";
    case State::Error:
        return "Error";
    }
    return "unknown";
}

std::uint32_t ReferencingWithProgram::CombinedErrorCode(Hardware::HardwareProtocol& protocol)
{
    // A bit set on one axis is set in the result, so 0 means that no robot or external axis
    // reports an error. 0x04 on one axis and 0x10 on another give 0x14: the word does not tell
    // which axis set which bit.
    std::uint32_t code = 0;
    for (int i = 0; i < protocol.GetRobotAxisCount(); ++i) {
        code |= protocol.GetRobotAxis(static_cast<unsigned>(i))->m_ErrorCode.load();
    }
    for (int i = 0; i < protocol.GetExternalAxisCount(); ++i) {
        code |= protocol.GetExternalAxis(static_cast<unsigned>(i))->m_ErrorCode.load();
    }
    return code;
}

void ReferencingWithProgram::SetProgram(std::string const& program)
{
    std::lock_guard<std::mutex> const lock(m_ProgramMutex);
    m_Program = program;
}

std::string ReferencingWithProgram::GetProgram() const
{
    std::lock_guard<std::mutex> const lock(m_ProgramMutex);
    // The copy is made while the lock is held, as SetProgram may replace the string from another
    // thread.
    return m_Program;
}

bool ReferencingWithProgram::IsRunning() const { return m_CurrentState.load() != State::NotStarted; }

ReferencingWithProgram::State ReferencingWithProgram::GetState() const { return m_CurrentState.load(); }

bool ReferencingWithProgram::AreMotorsEnabled() { return m_Host.AreMotorsEnabled(); }

std::uint32_t ReferencingWithProgram::GetCombinedErrorCode() { return m_Host.CombinedErrorCode(); }

std::chrono::steady_clock::duration ReferencingWithProgram::Elapsed() const { return m_Clock() - m_StateEntered; }

// --- Starting ---------------------------------------------------------------------------------

std::string ReferencingWithProgram::Refuse(std::string const& text)
{
    // The log and the clients get the whole sentence; the caller gets the bare reason, which Start
    // passes on as its result.
    std::string const line = "Could not start referencing program: " + text;
    Log::addError(line);
    m_Host.SendErrorMessage(line);
    return text;
}

void ReferencingWithProgram::LogStarting()
{
    Log::addInfo("Starting referencing with program \"" + GetProgram() + "\"...");
}

std::optional<std::string> ReferencingWithProgram::Start()
{
    std::uint32_t const code = GetCombinedErrorCode();
    std::lock_guard<std::mutex> const lock(m_Mutex);
    if (IsRunning()) {
        return Refuse("the process is already running");
    }
    if (m_Host.IsReferencing()) {
        return Refuse("referencing is in progress");
    }
    if (!m_Host.IsReferenced()) {
        return Refuse("not referenced yet");
    }
    if (GetProgram().empty()) {
        return Refuse("no referencing program set");
    }
    if (code != 0) {
        return Refuse("motors not enabled");
    }
    LogStarting();
    m_Abort = false;
    // Only the state changes here. The next Run checks the motors again and loads the program.
    EnterStart();
    return std::nullopt;
}

void ReferencingWithProgram::StartWhileReferencing()
{
    std::uint32_t const code = GetCombinedErrorCode();
    std::lock_guard<std::mutex> const lock(m_Mutex);
    if (IsRunning()) {
        Refuse("the process is already running");
    } else if (GetProgram().empty()) {
        Refuse("no referencing program set");
    } else if (code != 0 && code != LAG_ERROR) {
        // Unlike Start, this does not ask whether the axes are referencing or referenced, because
        // the first two states wait for that. An error word of 0x14 passes and is repaired in
        // ResetLag; 0x04 alone is refused.
        Refuse("motors not enabled");
    } else {
        LogStarting();
        m_Abort = false;
        EnterWaitReferencingDone();
    }
}

void ReferencingWithProgram::Abort()
{
    std::lock_guard<std::mutex> const lock(m_Mutex);
    if (IsRunning()) {
        Log::addInfo("Aborting referencing with program...");
        m_Abort = true;
    }
}

// --- States -----------------------------------------------------------------------------------

void ReferencingWithProgram::SetState(State state)
{
    // Elapsed counts from here, so the time an Enter method spends in host calls after SetState is
    // part of the state's delays and timeouts.
    m_StateEntered = m_Clock();
    m_CurrentState = state;
    Log::addError("Referencing with program: changed state to " + StateToString(state));
}

void ReferencingWithProgram::EnterWaitReferencingDone() { SetState(State::WaitReferencingDone); }

void ReferencingWithProgram::EnterWaitReferenced() { SetState(State::WaitReferenced); }

void ReferencingWithProgram::EnterStart() { SetState(State::Start); }

void ReferencingWithProgram::EnterResetLag()
{
    SetState(State::ResetLag);
    m_Host.Reset();
    m_Host.EnableMotors(true);
}

void ReferencingWithProgram::EnterRunProgram()
{
    SetState(State::RunProgram);
    if (m_Host.MainRunning()) {
        m_Host.StopMain(IPO::REFERENCING);
    }
    if (m_Host.MoveToRunning()) {
        m_Host.StopMoveTo(IPO::REFERENCING);
    }
    // Mode and file name must be read before the load below replaces them; EnterNotStarted puts
    // them back. An empty name stands for no program loaded.
    m_SavedReplayMode = m_Host.MainReplayMode();
    m_Host.SetMainReplayMode(IPO::SINGLE);
    m_SavedProgram = m_Host.MainProgramLoaded() ? m_Host.MainProgramFile() : std::string();

    // Each load gets its own outcome object, and the callback holds a share of it instead of this
    // object. A worker that finishes late writes to its own outcome and cannot change that of a
    // newer load.
    auto load = std::make_shared<std::atomic<LoadOutcome>>(LoadOutcome::Pending);
    m_Load = load;
    m_SeenRunning = false;
    m_Host.LoadProgramAndStartAsync(GetProgram(), IPO::REFERENCING, [load](bool started) {
        *load = started ? LoadOutcome::Started : LoadOutcome::NotStarted;
    });
}

void ReferencingWithProgram::EnterReferenceAll()
{
    SetState(State::ReferenceAll);
    // With true, the sequence would ask for the referencing program again at its end.
    m_Host.ReferenceAllJoints(false);
}

void ReferencingWithProgram::EnterError()
{
    SetState(State::Error);
    m_Host.EnableMotors(false);
}

void ReferencingWithProgram::EnterNotStarted()
{
    SetState(State::NotStarted);
    m_Load.reset();
    m_Host.DeleteMainPrograms();
    m_Host.SetMainReplayMode(m_SavedReplayMode);
    if (!m_SavedProgram.empty()) {
        m_Host.LoadMainProgramAsync(m_SavedProgram);
    }
}

// --- Failures ---------------------------------------------------------------------------------

void ReferencingWithProgram::Report(std::string const& text)
{
    Log::addError("Error while referencing with program (state " + StateToString(m_CurrentState.load()) + "): " + text);
    m_Host.SendErrorMessage("Error while referencing with program: " + text);
}

void ReferencingWithProgram::Fail(std::string const& text)
{
    // Report comes first because it logs the current state, which EnterError overwrites.
    Report(text);
    EnterError();
}

// --- The cycle --------------------------------------------------------------------------------

void ReferencingWithProgram::RequestStartWhileReferencing() { m_StartRequested.store(true, std::memory_order_release); }

void ReferencingWithProgram::RequestRun() { m_RunRequested.store(true, std::memory_order_release); }

void ReferencingWithProgram::Serve()
{
    // The exchange takes and clears the request in one operation, so one made during the call
    // below is kept for the next Serve. Several requests between two calls count as one. The start
    // comes before the step, so both can happen in the same pass.
    if (m_StartRequested.exchange(false, std::memory_order_acq_rel)) {
        StartWhileReferencing();
    }
    if (m_RunRequested.exchange(false, std::memory_order_acq_rel)) {
        Run();
    }
}

void ReferencingWithProgram::Run()
{
    // Held for the whole step, host calls included. The mutex is not recursive, so a host
    // operation must not call Start, StartWhileReferencing, Run or Abort on the same thread; the
    // Request methods and IsRunning take no lock.
    std::lock_guard<std::mutex> const lock(m_Mutex);
    try {
        if (m_Abort && IsRunning()) {
            m_Abort = false;
            // This sets Error and switches the motors off; RunStep below then finds Error and goes
            // on to NotStarted in the same pass.
            Fail("aborted");
        }
        RunStep();
    } catch (std::exception const& e) {
        Report(std::string("Exception occured: ") + e.what());
        if (IsRunning()) {
            try {
                EnterError();
            } catch (std::exception const& again) {
                // The state is Error already; the next cycle cleans up.
                Log::addError(std::string("Referencing with program: ") + again.what());
            }
        }
    }
}

void ReferencingWithProgram::RunStep()
{
    switch (m_CurrentState.load()) {
    case State::NotStarted:
        return;
    case State::WaitReferencingDone:
        if (!m_Host.IsReferencing()) {
            EnterWaitReferenced();
        }
        return;
    case State::WaitReferenced:
        RunWaitReferenced();
        return;
    case State::ResetLag:
        RunResetLag();
        return;
    case State::Start:
        if (m_Host.AreMotorsEnabled()) {
            EnterRunProgram();
        } else {
            Fail("motors not enabled");
        }
        return;
    case State::RunProgram:
        RunProgramStep();
        return;
    case State::ReferenceAll:
        RunReferenceAll();
        return;
    case State::Error:
        EnterNotStarted();
        return;
    }
    // Reached only with a state value outside the enumerators, since each case above returns.
    Fail("unknown state");
}

void ReferencingWithProgram::RunWaitReferenced()
{
    std::uint32_t const code = GetCombinedErrorCode();
    // Any other error ends the wait at once. With 0 or 0x14 the state stays until the axes are
    // referenced; then 0 leads to the program and 0x14 to the lag reset.
    if (code != 0 && code != LAG_ERROR) {
        Fail("motors not enabled");
    } else if (m_Host.IsReferenced()) {
        if (code == LAG_ERROR) {
            EnterResetLag();
        } else {
            EnterRunProgram();
        }
    }
}

void ReferencingWithProgram::RunResetLag()
{
    auto const elapsed = Elapsed();
    // The motors are not looked at during the first 2.5 s, to give reset and enable time to act.
    // Enabled at 3 s, the program starts; still off after more than 5 s, the run fails.
    if (elapsed > m_MotorCheckDelay && m_Host.AreMotorsEnabled()) {
        EnterRunProgram();
    } else if (elapsed > m_MotorTimeout) {
        Fail("could not enable motors");
    }
}

void ReferencingWithProgram::RunProgramStep()
{
    // Read once, so that all comparisons in this step use the same name.
    std::string const program = GetProgram();
    if (m_Host.MainRunning()) {
        if (m_Host.MainReplayMode() == IPO::REPEAT) {
            Fail("replay mode was changed");
        } else if (m_Host.MainProgramFile() == program) {
            m_SeenRunning = true;
        }
        return;
    }
    // Started without m_SeenRunning means the program ran and ended between two steps; its stop
    // reason below is then valid.
    LoadOutcome const load = m_Load ? m_Load->load() : LoadOutcome::NotStarted;
    if (!m_SeenRunning && load == LoadOutcome::Pending) {
        return; // the worker is still loading or has not started the program yet
    }
    if (!m_Host.MainProgramLoaded()) {
        Fail("failed to load referencing program");
        return;
    }
    std::string const loaded = m_Host.MainProgramFile();
    if (loaded != program) {
        Fail("failed to load referencing program, wrong program \"" + loaded + "\" in IPO");
        return;
    }
    if (!m_SeenRunning && load == LoadOutcome::NotStarted) {
        // Never ran: the last stop reason belongs to an earlier run.
        Fail("referencing program could not be started");
        return;
    }
    // The interpreter has stopped after running the right file, so the reason belongs to this run.
    // PLAN and REFERENCING lead on to the second reference-all; the others fail.
    switch (m_Host.MainLastStopReason()) {
    case IPO::USER:
        Fail("program was stopped by user");
        return;
    case IPO::PLAN:
    case IPO::REFERENCING:
        EnterReferenceAll();
        return;
    default:
        Fail("error during program execution");
        return;
    }
}

void ReferencingWithProgram::RunReferenceAll()
{
    // The axes were already referenced before the program ran, so IsReferenced could still show
    // that earlier result right after the request.
    if (Elapsed() <= m_ReferenceAllDelay) {
        return;
    }
    // Bits other than the two tolerated ones fail the run: 0x14 leaves 0 and the wait goes on,
    // 0x24 leaves 0x20 and fails.
    if ((GetCombinedErrorCode() & ~(MOTOR_NOT_ENABLED | POSITION_LAG)) != 0) {
        Fail("referencing failed with hardware error " + m_Host.PublishedErrorText());
    } else if (m_Host.IsReferenced()) {
        Log::addInfo("Referencing with program finished");
        EnterNotStarted();
    }
}

} // namespace Corvane
