// Halts along the path: a stop or pause that brings the path to rest within
// the motion limits before the program changes its state, the resume back
// to speed, and the halt when the path fails under way (along the path
// carried on past the failure, or coasting the joints).
#include <algorithm>

#include "foundation/CycleThread.h"
#include "motion/IPO.h"
#include "motion/LinearHaltPath.h"
#include "motion/PathGenerator_02Linear.h"

namespace Corvane::Programs {

PathGenerator_02Linear* IPO::Planner() const { return dynamic_cast<PathGenerator_02Linear*>(m_PathGenerator.get()); }

bool IPO::FollowingPath() const
{
    PathGenerator const* const generator = m_PathGenerator.get();
    int const program = m_ActiveProgram;
    int const command = m_CurrentCommand;
    if (generator == nullptr || !generator->m_PathAvailable || command < 0 || command != m_PathCommand || program < 0 ||
        program >= static_cast<int>(m_Programs.size())) {
        return false;
    }
    auto const& commands = m_Programs[static_cast<std::size_t>(program)].m_Commands;
    return command < static_cast<int>(commands.size()) &&
        commands[static_cast<std::size_t>(command)]->m_Type != Command::LOGIC;
}

bool IPO::DeferHalt(HaltKind kind, StopReason reason, std::string const& text)
{
    switch (reason) {
    case USER:
    case PLC:
    case MODBUS:
    case PROGRAM:
    case SHUTDOWN:
        break;
    default:
        return false;
    }
    if (m_IpoType == IPO_LOGIC || !m_Running) {
        return false;
    }
    HaltKind const pending = m_HaltKind;
    if (pending == HaltKind::Failure || pending == HaltKind::Stop) {
        // The halt under way ends in a stop anyway; its ramp goes on.
        return true;
    }
    if (pending == HaltKind::Pause) {
        // A stop while pausing: the same ramp ends in a stop.
        if (kind == HaltKind::Stop) {
            m_HaltKind = HaltKind::Stop;
            m_HaltReason = reason;
            m_HaltText = text;
        }
        return true;
    }
    PathGenerator_02Linear const* const planner = Planner();
    if (planner == nullptr || !FollowingPath() || !m_Halt.Moving()) {
        return false;
    }
    m_Halt.SetLimits(planner->StepLimits(), m_LastCycleMs / 1000.0);
    m_Halt.BeginStop();
    m_HaltReason = reason;
    m_HaltText = text;
    m_HaltKind = kind;
    return true;
}

bool IPO::StartableAfter(StopReason reason)
{
    // Stops of an operator, a PLC, Modbus or the program; never a fault's.
    return reason == USER || reason == PLC || reason == MODBUS || reason == PROGRAM;
}

void IPO::StartAfterHalt()
{
    // The start that came on the way: the program starts anew from where
    // the robot stands.
    if (HasProgram() && !m_Running && m_CurrentCommand == -1) {
        BeginRun();
        m_Running = true;
        ExpectPlanning();
    }
}

void IPO::DropHalt()
{
    m_HaltKind = HaltKind::None;
    m_StartAfterHalt = false;
    m_FailureAlongPath = false;
    m_Halt.Cancel();
}

void IPO::CompleteHalt()
{
    HaltKind const kind = m_HaltKind;
    bool const startAfter = m_StartAfterHalt && StartableAfter(m_HaltReason);
    DropHalt();
    switch (kind) {
    case HaltKind::Stop:
        // The text as it is: the stop's events only hand it on.
        StopNow(m_HaltReason, m_HaltText);
        if (startAfter) {
            StartAfterHalt();
        }
        break;
    case HaltKind::Pause:
        // The path stays; a resume goes on from this path time.
        m_PathTime = m_PathTimeBase;
        EnterPause(m_HaltReason);
        break;
    case HaltKind::Failure: {
        // A copy: the error report may start another halt.
        std::string const text = m_HaltText;
        if (m_HaltReason == ERROR) {
            // A fault of the robot, not of the path.
            StopNow(ERROR, text);
        } else {
            ReportStepError(StepReport::Motion, text);
        }
        break;
    }
    case HaltKind::None:
        break;
    }
}

void IPO::FollowOverride(std::int64_t nominalUs)
{
    std::int64_t const before = m_NominalUs;
    m_NominalUs = nominalUs;
    if (before < 0 || m_HaltKind != HaltKind::None || !m_Halt.Tracking()) {
        return;
    }
    // An override of 0 stops the path as a Stop does, from any motion it
    // has (also while the path still speeds up on its own, or a ramp to
    // another override runs). That stop comes to rest; once the override is
    // above 0 again the path goes back to speed from there.
    Motion::PathHalt::Mode const mode = m_Halt.GetMode();
    bool const resume = mode == Motion::PathHalt::Mode::AtRest && nominalUs > 0;
    bool const stop = nominalUs == 0 && before != 0 && mode != Motion::PathHalt::Mode::Stopping &&
        mode != Motion::PathHalt::Mode::AtRest && m_Halt.Moving();
    // Otherwise a new override while the path runs at its own speed: the
    // path changes its speed on the same jerk-limited law a stop and a
    // resume take, from the motion it has (a ramp under way follows it).
    bool const ramp = nominalUs > 0 && before != nominalUs && mode == Motion::PathHalt::Mode::Idle;
    PathGenerator_02Linear const* const planner = Planner();
    if (planner == nullptr || !(resume || stop || ramp)) {
        return;
    }
    m_Halt.SetLimits(planner->StepLimits(), m_LastCycleMs / 1000.0);
    if (stop) {
        m_Halt.BeginStop();
    } else if (resume) {
        // The robot stands where the path was last sampled.
        m_PathTime = m_PathTimeBase;
        m_Halt.Settle();
        m_Halt.BeginResume();
    } else {
        m_Halt.BeginOverride();
    }
}

void IPO::AdvanceHalt(std::int64_t nominalUs)
{
    Motion::PathHalt::Mode const mode = m_Halt.GetMode();
    if (mode != Motion::PathHalt::Mode::Stopping && mode != Motion::PathHalt::Mode::Resuming &&
        mode != Motion::PathHalt::Mode::AtRest) {
        return;
    }
    PathGenerator_02Linear const* const planner = Planner();
    if (planner == nullptr) {
        m_Halt.Cancel();
        return;
    }
    Motion::LinearHaltPath const path(*planner);
    m_PathTime = m_PathTimeBase + m_Halt.NextAdvance(path, nominalUs);
}

bool IPO::BeginFailureHalt(std::string const& what)
{
    PathGenerator_02Linear const* const planner = Planner();
    if (m_IpoType == IPO_LOGIC || planner == nullptr || !m_Halt.Moving()) {
        return false;
    }
    m_Halt.SetLimits(planner->StepLimits(), m_LastCycleMs / 1000.0);
    // The path as the robot last followed it, carried on past the pose that
    // failed: the same stop as a Stop along it. Without three samples of it
    // (a failure as the motion begins) the joints coast.
    bool const cartesian = planner->GetPathType() == Command::CARTESIAN;
    m_FailureAlongPath = m_FailurePath.Begin(m_Halt, planner->StepLimits(), cartesian, planner->SamplingKinematic());
    if (m_FailureAlongPath) {
        m_Halt.BeginStop();
    } else {
        m_Halt.BeginCoast();
    }
    m_HaltKind = HaltKind::Failure;
    m_HaltReason = COMMAND_ERROR;
    m_HaltText = what;
    return true;
}

IPO::FaultHalt IPO::StopAfterRest(StopReason reason, std::string const& text)
{
    // The control cycle only tries the lock: a client that took it since
    // the step leaves the stop to the caller (Stop, which then waits for
    // the next step that takes the lock).
    std::unique_lock<std::recursive_mutex> step(m_StepMutex, std::defer_lock);
    if (!Foundation::CycleThread::IsCurrent()) {
        step.lock();
    } else if (!step.try_lock()) {
        return FaultHalt::AtOnce;
    }
    if (m_IpoType == IPO_LOGIC || !m_Running) {
        return FaultHalt::AtOnce;
    }
    HaltKind const pending = m_HaltKind;
    if ((pending == HaltKind::Stop || pending == HaltKind::Failure) && m_HaltReason == reason) {
        return FaultHalt::Continues;
    }
    if (pending == HaltKind::Failure) {
        // Already coasting after a failure of the path: that error is the
        // one reported.
        return FaultHalt::Continues;
    }
    if (pending == HaltKind::Stop || pending == HaltKind::Pause) {
        // The ramp under way now ends in this error.
        m_HaltKind = HaltKind::Stop;
        m_HaltReason = reason;
        m_HaltText = text;
        return FaultHalt::Began;
    }
    PathGenerator_02Linear const* const planner = Planner();
    if (planner == nullptr || !m_Halt.Moving()) {
        return FaultHalt::AtOnce;
    }
    m_Halt.SetLimits(planner->StepLimits(), m_LastCycleMs / 1000.0);
    if (FollowingPath()) {
        m_Halt.BeginStop();
        m_HaltKind = HaltKind::Stop;
    } else {
        m_Halt.BeginCoast();
        m_FailureAlongPath = false;
        m_HaltKind = HaltKind::Failure;
    }
    m_HaltReason = reason;
    m_HaltText = text;
    return FaultHalt::Began;
}

bool IPO::StepFailureHalt(DataTypes::RobotState* state)
{
    if (m_HaltKind != HaltKind::Failure) {
        return false;
    }
    if (m_FailureAlongPath) {
        std::int64_t const advance = m_Halt.NextAdvance(m_FailurePath, std::max<std::int64_t>(m_NominalUs, 0));
        Motion::HaltPoint point;
        if (m_FailurePath.Sample(m_PathTimeBase + advance, point)) {
            m_PathTimeBase += advance;
            std::copy(point.joints.begin(), point.joints.end(), state->jointSetPoints);
            m_Halt.Track(m_PathTimeBase, state->jointSetPoints);
        } else {
            // Not even the way on can be sampled: the joints coast from the
            // motion they have.
            m_FailureAlongPath = false;
            m_Halt.BeginCoast();
        }
    }
    if (!m_FailureAlongPath) {
        m_Halt.Coast(state->jointSetPoints);
    }
    if (m_Halt.GetMode() == Motion::PathHalt::Mode::AtRest) {
        CompleteHalt();
    }
    return true;
}

void IPO::BeginResumeOnPath()
{
    if (m_HaltKind == HaltKind::Pause) {
        // Resumed before it came to rest: back to speed from the motion it
        // has, the slowing down taken back within the jerk limits.
        m_HaltKind = HaltKind::None;
        m_Halt.BeginResume();
        return;
    }
    if (!FollowingPath() || Planner() == nullptr) {
        return;
    }
    // The robot stands where the path was last sampled.
    m_PathTime = m_PathTimeBase;
    m_Halt.Settle();
    m_Halt.BeginResume();
}

} // namespace Corvane::Programs
