/*
 * Turns requests to reference one joint, all joints or all joints with a program into queued
 * hardware commands and sequence starts. A single joint becomes a command with one bus step
 * between two pauses. For a reference-all the settings are copied into a table and the sequence is
 * started on the control cycle; from there SequenceHost passes each joint index through
 * m_RefAllJointHandedOver to ServeReferenceAllJoint, which submits the command. ProgramHost gives
 * the program-based referencing its access to the protocol, the main and move-to programs and the
 * operations.
 */
#include "robotmaster/Referencing.h"

#include <exception>
#include <utility>

#include "foundation/Log.h"
#include "hardware/ModuleView.h"
#include "robotmaster/OperatorMessageRoute.h"

namespace Corvane {

using Programs::IPO;
using namespace std::chrono_literals;

namespace {

// The digital outputs a brake may be on.
bool IsOutputChannel(int channel) { return channel >= 0 && channel < DataTypes::RobotState::DIGITAL_IO_COUNT; }

} // namespace

// Both helpers get a callable that asks the services for the time at each call, so they share one
// time source. They also receive their host objects by reference, which therefore have to live as
// long as they do.
Referencing::Referencing(Parts parts, CycleOperations& operations)
    : m_Protocol(parts.protocol), m_Main(parts.main), m_MoveTo(parts.moveTo), m_Commands(parts.commands),
      m_Config(parts.config), m_State(parts.state), m_Published(parts.published), m_Services(parts.services),
      m_Operations(operations), m_ReferenceAll(m_SequenceHost, [&services = m_Services] { return services.clock(); }),
      m_ReferencingWithProgram(m_ProgramHost, [&services = m_Services] { return services.clock(); })
{
}

// --- Operations --------------------------------------------------------------------------------------

void Referencing::ReferenceAllJoints(bool withProgram)
{
    // With the motors off the request ends here without a message, and the caller gets no result
    // that tells it so.
    if (!Protocol().IsMotorsEnabled()) {
        return;
    }
    m_Services.messages->ToDisplayAndClients(withProgram ? "Ref All Joints with Program" : "Ref All Joints");
    // Both calls come before the start so that the sequence, which waits while the command queue
    // is busy, takes its first step only after the commands they queued.
    if (m_ResetBeforeRefAll) {
        ReferenceJointsReset();
        m_Operations.EnableMotors(true);
    }
    // Carries everything the cycle needs through the single void pointer of RunOnCycle. It lives
    // on this stack frame, so the function has to have run before RunOnCycle returns.
    struct Start {
        ReferenceAllSequence& sequence;
        ReferenceAllSequence::Table table;
        bool programPending;
    } start{m_ReferenceAll, {}, withProgram && m_RunProgramAfterRefAll};
    // The sequence works on this copy, so a SetSequence during a run affects the next
    // reference-all and not the current one.
    for (std::size_t i = 0; i < start.table.jointToRef.size(); ++i) {
        start.table.jointToRef[i] = m_RefAllJoints[i].load();
        start.table.refDelaySeconds[i] = m_RefAllDelays[i].load();
    }
    // The sequence is the cycle's: a client's start is applied there.
    m_Operations.RunOnCycle(
        "ReferenceAll",
        [](void* argument) {
            auto const& s = *static_cast<Start*>(argument);
            s.sequence.Start(s.table, s.programPending);
        },
        &start);
}

CommandResult Referencing::ReferenceAllWithProgram()
{
    // Drops a program start still pending from an earlier reference-all, so that it does not
    // follow on top of the one requested here.
    m_ReferenceAll.ClearProgramPending();
    // Start returns a text only when it refuses; an empty optional means the referencing was
    // accepted.
    if (std::optional<std::string> const refusal = m_ReferencingWithProgram.Start()) {
        return CommandResult::Refused(*refusal);
    }
    return CommandResult::Accepted();
}

// The main program has priority: the move-to is looked at only when no main program runs.
void Referencing::StopForReferencing()
{
    if (m_Main.IsRunning()) {
        m_Operations.StopProgram(IPO::REFERENCING);
    } else if (m_MoveTo.IsRunning()) {
        m_MoveTo.Stop(IPO::REFERENCING, "");
    }
}

// Returns once the command is submitted; the reset itself happens later, when the queue reaches
// the bus step. That step uses this object, which must still exist then.
void Referencing::ReferenceJointsReset()
{
    StopForReferencing();
    HardwareCommandQueue::Command command{"ReferenceJointsReset", {}};
    command.steps.push_back(HardwareCommandQueue::Pause(10ms));
    command.steps.push_back(HardwareCommandQueue::OnBus([this] { Protocol().ReferenceReset(); }));
    command.steps.push_back(HardwareCommandQueue::Pause(10ms));
    m_Operations.SubmitCommand(std::move(command));
}

bool Referencing::ReferenceJoint(std::shared_ptr<Hardware::AxisModule> axis, std::string const& name)
{
    m_Services.messages->ToDisplayAndClients("Ref Joint " + name);
    // Checked before anything is stopped, so a refused request leaves running programs alone.
    if (m_Operations.BrakeApplied()) {
        m_Services.messages->ToDisplayAndClients("Can not reference, brake active!");
        Log::instance().addInternal(Logging::ERROR, "Can not reference joint %s, brake active", name);
        return false;
    }
    if (m_Main.IsRunning()) {
        m_Operations.StopProgram(IPO::REFERENCING);
    }
    if (m_MoveTo.IsRunning()) {
        m_MoveTo.Stop(IPO::REFERENCING, "");
    }
    HardwareCommandQueue::Command command{"ReferenceJoint " + name, {}};
    command.steps.push_back(HardwareCommandQueue::Pause(10ms));
    // The step owns a share of the axis module, so the module stays alive until the command has
    // run, even if the protocol drops it meanwhile.
    command.steps.push_back(
        HardwareCommandQueue::OnBus([this, axis = std::move(axis)] { Protocol().ReferenceSingleJoint(axis); }));
    command.steps.push_back(HardwareCommandQueue::Pause(10ms));
    m_Operations.SubmitCommand(std::move(command));
    return true;
}

// Types 0 to 3 select robot, external, tool and platform axes, and index counts from 0 within the
// type. Any other type or an index past the end gives null.
std::shared_ptr<Hardware::AxisModule> Referencing::AxisOfType(Hardware::HardwareProtocol& protocol, int type,
                                                              unsigned index)
{
    int count = 0;
    switch (type) {
    case 0:
        count = protocol.GetRobotAxisCount();
        break;
    case 1:
        count = protocol.GetExternalAxisCount();
        break;
    case 2:
        count = protocol.GetToolAxisCount();
        break;
    case 3:
        count = protocol.GetPlatformAxisCount();
        break;
    default:
        return nullptr;
    }
    // The sign is tested before the cast, because a count of -1 would turn into a huge unsigned
    // number and let every index pass. With a count of 6, index 5 is the last one accepted.
    if (count <= 0 || index >= static_cast<unsigned>(count)) {
        return nullptr;
    }
    return type == 0 ? protocol.GetRobotAxis(index)
        : type == 1  ? protocol.GetExternalAxis(index)
        : type == 2  ? protocol.GetToolAxis(index)
                     : protocol.GetPlatformAxis(index);
}

CommandResult Referencing::ReferenceJoint(int type, unsigned index)
{
    static char const* const prefixes[] = {"A", "E", "T", "P"};
    std::shared_ptr<Hardware::AxisModule> axis = m_Protocol ? AxisOfType(Protocol(), type, index) : nullptr;
    if (!axis) {
        return CommandResult::InvalidParams("no such axis");
    }
    // A non-null axis proves that type is 0 to 3, so it can index prefixes. Type 1 with index 2 is
    // shown as "E3".
    if (!ReferenceJoint(std::move(axis), prefixes[type] + std::to_string(index + 1))) {
        return CommandResult::Refused("can not reference, brake active");
    }
    return CommandResult::Accepted();
}

// Maps an index over all axes to a type and an index within it. With 6 robot and 2 external axes,
// 5 becomes A6, 6 becomes E1, and 8 or more submits nothing. A refusal is not passed on to the
// caller.
void Referencing::ReferenceJoint(int n)
{
    if (n < 0) {
        return;
    }
    int const robot = Protocol().GetRobotAxisCount();
    if (n < robot) {
        ReferenceJoint(0, static_cast<unsigned>(n));
    } else if (n < robot + Protocol().GetExternalAxisCount()) {
        ReferenceJoint(1, static_cast<unsigned>(n - robot));
    }
}

// --- Settings ----------------------------------------------------------------------------------------

void Referencing::SetMandatory(bool mandatory)
{
    Log::instance().addInternal(Logging::INFO, "Setting referencing mandatory: %s", mandatory ? "true" : "false");
    Protocol().m_ReferencingMandatory = mandatory;
}

void Referencing::SetProgram(std::string const& program, bool runAfterRefAll)
{
    m_ReferencingWithProgram.SetProgram(program);
    // Read twice: when a reference-all starts, to mark the program as pending, and again when the
    // sequence ends. Switching it off in between keeps the program from starting.
    m_RunProgramAfterRefAll = runAfterRefAll;
}

// An index that names no axis ends the sequence at that place: with -1 as the fourth joint, only
// the first three are referenced. The delays are in seconds, each one the pause before its step.
void Referencing::SetSequence(std::array<int, 9> const& joints, std::array<int, 9> const& delays)
{
    for (std::size_t i = 0; i < joints.size(); ++i) {
        m_RefAllJoints[i].store(joints[i]);
        m_RefAllDelays[i].store(delays[i]);
    }
}

std::array<int, 9> Referencing::ReferenceSequence() const
{
    std::array<int, 9> joints{};
    for (std::size_t i = 0; i < joints.size(); ++i) {
        joints[i] = m_RefAllJoints[i].load();
    }
    return joints;
}

// --- The main loop's pass ----------------------------------------------------------------------------

void Referencing::ServeReferenceAllJoint()
{
    // A negative value means that nothing is handed over; an axis index stays in place until this
    // pass has dealt with it.
    int const axis = m_RefAllJointHandedOver.load();
    if (axis < 0) {
        return;
    }
    // Submitted before the hand-over is cleared: the sequence sees a command
    // running all along.
    try {
        ReferenceJoint(axis);
    } catch (std::exception const& e) {
        // The exception is caught here so that the hand-over below is still cleared; otherwise
        // CommandRunning would stay true and the sequence would wait on.
        Log::instance().addInternal(Logging::ERROR, "RobotMaster: Referencing joint %d failed: %s", axis + 1, e.what());
    }
    m_RefAllJointHandedOver.store(-1);
}

// --- The reference-all sequence's host (on the cycle) ---------------------------------------------

bool Referencing::SequenceHost::BrakeApplied()
{
    // The output releases the brake, so a low output means applied. Without a valid channel the
    // brake counts as released and does not hold up the sequence.
    int const brake = m_Referencing.m_Config.brakeDOut;
    return IsOutputChannel(brake) && !m_Referencing.m_State.digitalOutputs[brake];
}

// The hand-over must be read before the queue. ServeReferenceAllJoint submits first and clears
// second, so a cleared hand-over means the command has already been submitted. Asking the queue
// first could find it idle, then find the hand-over cleared, and miss the command between the two.
bool Referencing::SequenceHost::CommandRunning()
{
    // A referencing handed over counts as running before it is submitted.
    return m_Referencing.m_RefAllJointHandedOver.load() >= 0 || m_Referencing.m_Commands.IsBusy();
}

// The axes as the protocol's snapshot of its lists holds them, without a
// lock of the lists (a protocol without a snapshot fills the view itself).
int Referencing::SequenceHost::AxisCount()
{
    Hardware::ModuleView view;
    m_Referencing.Protocol().TakeModuleView(view);
    return static_cast<int>(view.AxisCount());
}

std::uint32_t Referencing::SequenceHost::AxisErrorCode(int axis)
{
    Hardware::ModuleView view;
    m_Referencing.Protocol().TakeModuleView(view);
    auto const i = static_cast<std::size_t>(axis);
    // An axis counted by the view but beyond its capacity is fetched from the protocol below. That
    // path dereferences the result directly and relies on Step having checked the index against
    // AxisCount.
    if (i < view.AxisCount() && i < Hardware::ModuleView::AXIS_CAPACITY) {
        return view.Axis(i).m_ErrorCode.load();
    }
    return m_Referencing.Protocol().GetAxis(static_cast<unsigned>(axis))->m_ErrorCode.load();
}

// There is a single slot, which suffices because a stored index makes CommandRunning true, and the
// sequence hands over no further joint until it is served.
void Referencing::SequenceHost::ReferenceJoint(int axis)
{
    // The command (its name, its steps) is built and submitted where the
    // cycle's hand-overs are served.
    m_Referencing.m_RefAllJointHandedOver.store(axis);
}

bool Referencing::SequenceHost::RunProgramAfterRefAll() { return m_Referencing.m_RunProgramAfterRefAll; }

void Referencing::SequenceHost::StartReferencingProgram()
{
    // The start runs where the cycle's hand-overs are served.
    m_Referencing.m_ReferencingWithProgram.RequestStartWhileReferencing();
}

// --- Referencing with a program's host ---------------------------------------------------------------

std::uint32_t Referencing::ProgramHost::CombinedErrorCode()
{
    return ReferencingWithProgram::CombinedErrorCode(m_Referencing.Protocol());
}

bool Referencing::ProgramHost::AreMotorsEnabled() { return m_Referencing.Protocol().IsMotorsEnabled(); }

bool Referencing::ProgramHost::IsReferencing() { return m_Referencing.Protocol().IsReferencing(); }

bool Referencing::ProgramHost::IsReferenced() { return m_Referencing.Protocol().IsReferenced(); }

// This text belongs to the state published last, while the error code above is read from the
// protocol directly, so the two can stem from different cycles.
std::string Referencing::ProgramHost::PublishedErrorText() { return m_Referencing.m_Published.ErrorText(); }

void Referencing::ProgramHost::Reset() { m_Referencing.m_Operations.Reset(); }

void Referencing::ProgramHost::EnableMotors(bool on) { m_Referencing.m_Operations.EnableMotors(on); }

// Takes the same path as any other reference-all, including the silent return when the motors are
// off.
void Referencing::ProgramHost::ReferenceAllJoints(bool withProgram) { m_Referencing.ReferenceAllJoints(withProgram); }

void Referencing::ProgramHost::LoadProgramAndStartAsync(std::string const& file, IPO::StopReason reason,
                                                        std::function<void(bool started)> done)
{
    // The outcome arrives through done, not as a return value; the callback is moved on and not
    // kept here.
    m_Referencing.m_Operations.LoadProgramAndStartAsync(file, reason, std::move(done));
}

bool Referencing::ProgramHost::MainRunning() { return m_Referencing.m_Main.IsRunning(); }

IPO::ReplayMode Referencing::ProgramHost::MainReplayMode() { return m_Referencing.m_Main.GetReplayMode(); }

void Referencing::ProgramHost::SetMainReplayMode(IPO::ReplayMode mode) { m_Referencing.m_Main.SetReplayMode(mode); }

IPO::StopReason Referencing::ProgramHost::MainLastStopReason() { return m_Referencing.m_Main.GetLastStopReason(); }

bool Referencing::ProgramHost::MainProgramLoaded() { return m_Referencing.m_Main.IsProgramLoaded(); }

std::string Referencing::ProgramHost::MainProgramFile() { return m_Referencing.m_Main.getMainProgramFile(); }

// Stops the main program directly, without going through the operations' StopProgram as the joint
// referencing does.
void Referencing::ProgramHost::StopMain(IPO::StopReason reason) { m_Referencing.m_Main.Stop(reason, ""); }

void Referencing::ProgramHost::DeleteMainPrograms() { m_Referencing.m_Main.DeleteAll(); }

void Referencing::ProgramHost::LoadMainProgramAsync(std::string const& file)
{
    m_Referencing.m_Main.LoadProgramAsync(file, false);
}

bool Referencing::ProgramHost::MoveToRunning() { return m_Referencing.m_MoveTo.IsRunning(); }

void Referencing::ProgramHost::StopMoveTo(IPO::StopReason reason) { m_Referencing.m_MoveTo.Stop(reason, ""); }

void Referencing::ProgramHost::SendErrorMessage(std::string const& text)
{
    m_Referencing.m_Services.sendErrorMessage(text);
}

} // namespace Corvane
