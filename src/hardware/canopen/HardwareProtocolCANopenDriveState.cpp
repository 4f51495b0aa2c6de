// The drive state machine as the protocol drives it: single steps and walks
// (the table is Cia402StateMachine), enabling and disabling the motors,
// halting velocity axes and the error reset. Control words always go by SDO
// to 0x6040:0, confirmed by the drive, and are remembered as the axis' last
// control word once confirmed.
#include <string>

#include "foundation/Log.h"
#include "hardware/canopen/HardwareProtocolCANopen.h"

namespace Corvane::Hardware {

namespace {

// The table's text function takes a plain int, hence the cast. The states come out in log lines in
// the same wording the axis' status text is parsed from.
std::string StateText(ControlWordStatus status)
{
    return Cia402StateMachine::ControlWordStatusToString(static_cast<int>(status));
}

} // namespace

std::string HardwareProtocolCANopen::ControlWordStatusToString(int status)
{
    return Cia402StateMachine::ControlWordStatusToString(status);
}

// The axis keeps its state as text, so PresentState, ConfirmDriveState and ConfirmDisabled all
// come through here to compare it with a target.
ControlWordStatus HardwareProtocolCANopen::ControlWordStringToStatus(std::string const& text)
{
    return Cia402StateMachine::ControlWordStringToStatus(text);
}

// Sends one control word and reports whether the drive took it. CycleControlWord is the
// counterpart for the control cycle, which claims a transfer slot and leaves the answer to a later
// cycle.
bool HardwareProtocolCANopen::SendControlWord(std::shared_ptr<AxisModuleCanOpen> axis, unsigned word)
{
    // Whether taken or not, what the drive reports next is its state.
    axis->m_StateUnconfirmed = true;
    if (!WriteConfirmed(axis->m_CanId, 0x6040, 0, word, "Control word")) {
        return false;
    }
    // Reached only after the confirmation: a refused word leaves the former one in place, and
    // HaltVelocityModeJoints builds its halt word from what stands here.
    axis->m_ControlWord = static_cast<std::uint16_t>(word);
    return true;
}

// The state a walk is planned from. It costs a bus round trip only while m_StateUnconfirmed is
// set; otherwise the status text already held is parsed directly.
ControlWordStatus HardwareProtocolCANopen::PresentState(std::shared_ptr<AxisModuleCanOpen> const& axis)
{
    if (axis->m_StateUnconfirmed.load()) {
        // Control words went out since the drive last reported: what it
        // reports now, not the state seen before them.
        AwaitStatusWord(axis);
    }
    return ControlWordStringToStatus(axis->StatusText());
}

// Asks for the status word and blocks the caller until one has come in or STATUS_ANSWER_WAIT has
// passed; false means that no answer was counted in that time.
bool HardwareProtocolCANopen::AwaitStatusWord(std::shared_ptr<AxisModuleCanOpen> const& axis)
{
    // The answers are counted rather than the status words compared, because a drive whose state
    // has not changed reports the same word again. The count must be read before the request goes
    // out, or a quick answer would already be in it and be waited for in vain.
    std::uint32_t const before = axis->m_StatusAnswers.load();
    RequestStatusWord(axis);
    // The time is the sum of the nominal pauses, not read from a clock, so the real wait can be
    // somewhat longer. The first look comes after one full poll interval.
    for (auto waited = std::chrono::milliseconds(0); waited < STATUS_ANSWER_WAIT; waited += STATUS_ANSWER_POLL) {
        Pause(static_cast<int>(STATUS_ANSWER_POLL.count()));
        if (axis->m_StatusAnswers.load() != before) {
            return true;
        }
    }
    return false;
}

// Checks and logs only: a drive found in another state is not moved, and the caller gets no
// result.
void HardwareProtocolCANopen::ConfirmDriveState(std::shared_ptr<AxisModuleCanOpen> const& axis,
                                                ControlWordStatus target)
{
    std::string const node = axis->m_CanId.to_string();
    if (!AwaitStatusWord(axis)) {
        // Not known until the drive reports again: never taken for the target.
        axis->SetStatusText("na");
        Log::instance().addInternal(Logging::ERROR, "CANopen: Joint %s: no status word after the set-up, %s expected",
                                    node, StateText(target));
        return;
    }
    // One copy serves both the comparison and the message, so a status word arriving in between
    // can not make the log contradict the check.
    std::string const reported = axis->StatusText();
    if (ControlWordStringToStatus(reported) != target) {
        Log::instance().addInternal(Logging::ERROR, "CANopen: Joint %s: drive reports %s after the set-up, not %s",
                                    node, reported, StateText(target));
    }
}

// Sends the read request for the status word (0x6041) and returns without the answer; whoever
// needs the answer uses AwaitStatusWord.
void HardwareProtocolCANopen::RequestStatusWord(std::shared_ptr<AxisModuleCanOpen> axis)
{
    m_SDO.RequestSDO(axis->m_CanId, 0x6041, 0);
}

// Carries out a single transition of the table: the words of the row for current and target, in
// their order, each with its pause. False means that the table has no such row for this drive's
// traits or that a word was not confirmed; words sent before that one are not taken back.
bool HardwareProtocolCANopen::SetControlWordApplyState(std::shared_ptr<AxisModuleCanOpen> axis,
                                                       ControlWordStatus current, ControlWordStatus target)
{
    Log::instance().addInternal(Logging::INFO, "CANopen: Joint %d: Changing state from %s to %s",
                                axis->m_CanId.Id(), StateText(current), StateText(target));
    auto const* transition = Cia402StateMachine::Find(current, target, TraitsOf(*axis));
    if (transition == nullptr) {
        Log::instance().addInternal(Logging::INFO, "CANopen: tried invalid state change from " +
                                                       StateText(current) + " to " + StateText(target));
        return false;
    }
    std::string const node = axis->m_CanId.to_string();
    // Logged before the first word goes out, so the message shows the status word the reset starts
    // from.
    if (transition->note == Cia402StateMachine::StepNote::FaultReset) {
        Log::instance().addInternal(Logging::INFO, "CANopen: Joint %s: Fault reset from status word 0x%02X", node,
                                    static_cast<unsigned>(axis->m_StatusWord.load()));
    }
    for (int i = 0; i < transition->wordCount; ++i) {
        auto const& word = transition->words[static_cast<std::size_t>(i)];
        if (!SendControlWord(axis, word.value)) {
            return false;
        }
        // Only after the first word was confirmed; the remaining words of the row still follow.
        if (i == 0 && transition->note == Cia402StateMachine::StepNote::QuickStopReset) {
            Log::instance().addInternal(Logging::INFO,
                                        "CANopen: Joint %s: Quick stop reset via operation_enabled from status word "
                                        "0x%02X",
                                        node, static_cast<unsigned>(axis->m_StatusWord.load()));
        }
        if (word.pauseAfter.count() > 0) {
            Pause(static_cast<int>(word.pauseAfter.count()));
        }
    }
    return true;
}

// Walks the drive from its present state to the target, one table transition after the other,
// blocking the caller through the pauses. It returns nothing, so a caller that depends on the
// outcome has to ask the drive afterwards, as EnableMotors does with ConfirmDisabled.
void HardwareProtocolCANopen::SetControlWord(std::shared_ptr<AxisModuleCanOpen> axis, ControlWordStatus target)
{
    std::string const node = axis->m_CanId.to_string();
    ControlWordStatus const current = PresentState(axis);
    auto const walk = Cia402StateMachine::PlanWalk(current, target, TraitsOf(*axis));
    switch (walk.outcome) {
    case Cia402StateMachine::WalkOutcome::AlreadyThere:
        Log::instance().addInternal(Logging::INFO, "CANopen: Joint %s: Ignoring requested state change from %s to %s",
                                    node, StateText(target), StateText(target));
        return;
    case Cia402StateMachine::WalkOutcome::InvalidQuickStop:
        Log::instance().addInternal(Logging::INFO, "CANopen: Joint %s: Requested state change from %s to %s", node,
                                    StateText(current), StateText(target));
        Log::instance().addInternal(Logging::INFO, "CANopen: Requested invalid state change from %s to %s",
                                    StateText(current), StateText(target));
        return;
    case Cia402StateMachine::WalkOutcome::Steps:
        break;
    }
    Log::instance().addInternal(Logging::INFO, "CANopen: Joint %s: Requested state change from %s to %s", node,
                                StateText(current), StateText(target));
    // The steps follow the plan made at the start; the drive's state is not read again between
    // them. That is why a step that failed ends the walk: the next one would start from a state
    // that was not reached.
    for (int i = 0; i < walk.stepCount; ++i) {
        auto const& step = walk.steps[static_cast<std::size_t>(i)];
        bool const sent = SetControlWordApplyState(axis, step.from, step.to);
        // Kept after a failed step as well, so the status request below does not follow directly
        // on the refused word.
        Pause(static_cast<int>(Cia402StateMachine::STEP_PAUSE.count()));
        if (!sent) {
            break;
        }
    }
    // Also asked for after a walk that was cut short, so that the state the drive really ended in
    // gets reported. The answer is not awaited here.
    RequestStatusWord(axis);
}

void HardwareProtocolCANopen::EnableMotors(bool enable)
{
    SequenceScope const sequence(*this);
    for (auto const& axis : Axes()) {
        // CANopen node ids start at 1; an axis with 0 or less has no drive to address.
        if (axis->m_CanId.Id() <= 0) {
            continue;
        }
        if (enable) {
            if ((axis->m_LatchedFaults.load() & AxisModuleCanOpen::ModeRefused) != 0) {
                // It would read enabled and take no set-point.
                Log::instance().addInternal(Logging::ERROR,
                                            "CANopen: Joint %s: can not enable, mode of operation (0x6060) refused",
                                            axis->m_CanId.to_string());
                // Only this axis is left out; the loop goes on to enable the others.
                continue;
            }
            if (axis->m_NoHeartbeatWatch.load() && !m_AllowNoHeartbeat) {
                // Nothing would stop it if the controller stopped.
                Log::instance().addInternal(Logging::ERROR,
                                            "CANopen: Joint %s: can not enable, no heartbeat watch (0x1016:1, 0x6007)",
                                            axis->m_CanId.to_string());
                continue;
            }
            SetControlWord(axis, ControlWordStatus::OperationEnabled);
            continue;
        }
        // Which state counts as disabled depends on the drive's traits. A drive for which
        // DisableMoves sees nothing to do gets no control word and no confirmation.
        ControlWordStatus const target = Cia402StateMachine::DisableTarget(TraitsOf(*axis));
        if (Cia402StateMachine::DisableMoves(PresentState(axis), target)) {
            SetControlWord(axis, target);
            ConfirmDisabled(axis);
        }
    }
}

// A drive that does not answer counts as not switched off, whatever its last known state. With an
// answer, each state other than operation enabled passes, a fault included.
bool HardwareProtocolCANopen::ConfirmDisabled(std::shared_ptr<AxisModuleCanOpen> const& axis)
{
    // Off only when the drive says so: its status word, asked for now.
    if (AwaitStatusWord(axis) && ControlWordStringToStatus(axis->StatusText()) != ControlWordStatus::OperationEnabled) {
        return true;
    }
    Log::instance().addInternal(Logging::ERROR, "CANopen: Joint %s: drive did not switch off (status word 0x%04X)",
                                axis->m_CanId.to_string(), static_cast<unsigned>(axis->m_StatusWord.load()));
    return false;
}

// True only if there is at least one axis and none of them is disabled. The empty case needs its
// own return, since the loop over no axes would leave the result true. It reads the published
// lists, which stand in for those the bus mutex guards.
bool HardwareProtocolCANopen::IsMotorsEnabled()
{
    auto const modules = Published();
    if (modules->m_RobotAxes.empty() && modules->m_ExternalAxes.empty()) {
        return false;
    }
    bool all = true;
    modules->ForEachAxis([&all](auto const& axis) { all = all && axis->is_enabled(); });
    return all;
}

// Halts the axes in a velocity profile and leaves the others alone. This is the confirmed variant
// for command sequences; HaltVelocityAxesInCycle does the same without waiting for the drives.
void HardwareProtocolCANopen::HaltVelocityModeJoints()
{
    for (std::size_t k = 0; k < AxisCount(); ++k) {
        auto const& axis = AxisAt(k);
        auto const profile = axis->m_Profile.load();
        if (axis->m_CanId.Id() <= 0 || (profile != AxisModuleCanOpen::Velocity && profile != AxisModuleCanOpen::CSV)) {
            continue;
        }
        // Bit 8 is the halt bit. It is added to the last word, so the enable bits stay: 0x000F
        // becomes 0x010F, and a second call sends 0x010F again. The result is not looked at, so
        // the zero target velocity (0x60FF) follows even after a refusal.
        SendControlWord(axis, axis->m_ControlWord.load() | 0x100u);
        m_SDO.SendSDO(axis->m_CanId, 0x60FF, 0, 0);
    }
}

// Clears the faults, stops velocity axes, then reads back where the drives stand and makes that
// the target before the mode is set up again. The order matters: a target left from before the
// error would otherwise be the next set-point.
void HardwareProtocolCANopen::ResetError()
{
    SequenceScope const sequence(*this);
    // Comes first, so that a fault latched by one of the steps below is still there when the reset
    // ends.
    ClearLatchedFaults();
    // A drive that refused its heartbeat watch (off at connect, say) is
    // asked again.
    for (auto const& axis : Axes()) {
        if (axis->m_CanId.Id() > 0 && axis->m_NoHeartbeatWatch.load()) {
            SetUpHeartbeatWatch(axis);
        }
    }
    HaltVelocityModeJoints();
    Pause(10);
    RequestActualProfiles();
    Pause(10);
    RequestPosition();
    // RequestPosition does not wait for the answers; the pause gives them time to arrive before
    // m_ActualPosition is read.
    Pause(10);
    for (auto const& axis : Axes()) {
        double const actual = axis->m_ActualPosition.load();
        axis->m_TargetPosition = actual;
        if (axis->m_CanId.Id() <= 0) {
            continue;
        }
        // The position goes back through the axis' gear scale and zero, as the drive takes its
        // set-point in its own units.
        auto const target = static_cast<unsigned>(
            HardwareProtocolCANopenPDO::ToDriveUnits(actual, axis->m_GearScale.load(), axis->m_GearZero.load()));
        // The protocol's profile decides here, not the axis' own one, so the axes all take the
        // same branch. In profiles other than IPO and CSP no position is sent.
        if (m_Profile == AxisModuleCanOpen::IPO) {
            // The interpolation buffer cleared and enabled again, confirmed
            // like the mode set-up; the set-point is the cycle's kind.
            WriteConfirmed(axis->m_CanId, 0x60C4, 6, 0, "Error reset");
            Pause(5);
            WriteConfirmed(axis->m_CanId, 0x60C4, 6, 1, "Error reset");
            m_SDO.SendSDO(axis->m_CanId, 0x60C1, 1, target);
        } else if (m_Profile == AxisModuleCanOpen::CSP) {
            m_SDO.SendSDO(axis->m_CanId, 0x607A, 0, target);
        }
    }
    InitProfileMotors(true);
}

void HardwareProtocolCANopen::DisableIfEnabled(std::string const& message)
{
    if (IsMotorsEnabled()) {
        Log::instance().addInternal(Logging::INFO, message);
        EnableMotors(false);
    }
}

} // namespace Corvane::Hardware
