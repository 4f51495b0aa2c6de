/*
 * Plans which control words take a drive from one state to another, without sending them. A
 * constant table holds the single transitions; Find returns the first row that fits the target,
 * the current state and the drive traits. PlanWalk chains such rows through the states in between
 * until it reaches the target or a step the table refuses. Transitions are handed out as pointers
 * into the constant table, so they stay valid and need no release.
 */
#include "hardware/canopen/Cia402StateMachine.h"

#include <initializer_list>

namespace Corvane::Hardware {

namespace {

using S = ControlWordStatus;
using namespace std::chrono_literals;

// Which drives a row applies to.
enum class Condition {
    Any,
    IpoWithoutLegacyFirmware,
};

// The order of rows matters: a row with a narrower condition must stand before the general row for
// the same target and state, or it would never be reached.
struct Row {
    ControlWordStatus target;
    std::array<bool, 6> from; // indexed by ControlWordStatus
    Condition condition;
    Cia402StateMachine::Transition transition;
};

// Turns a list of states into flags indexed by state value, at compile time: From({S::SwitchedOn})
// sets element 4 alone.
constexpr std::array<bool, 6> From(std::initializer_list<ControlWordStatus> states)
{
    std::array<bool, 6> set{};
    for (ControlWordStatus const state : states) {
        set[static_cast<std::size_t>(state)] = true;
    }
    return set;
}

using Note = Cia402StateMachine::StepNote;

// The transitions the master commands, first matching row wins. The
// numbers are those of the standard's state diagram; "disable voltage"
// (0x00) also serves as the first half of a fault reset, which needs a
// rising edge of bit 7.
constexpr std::array<Row, 9> TABLE{{
    {S::SwitchOnDisabled, From({S::Fault}), Condition::Any, {"15", 2, {{{0x00, 50ms}, {0x80, 50ms}}}, Note::FaultReset}},
    {S::SwitchOnDisabled,
     From({S::QuickStopActive, S::SwitchOnDisabled, S::ReadyToSwitchOn, S::SwitchedOn, S::OperationEnabled}),
     Condition::Any,
     {"7, 9, 10, 12", 1, {{{0x00, 0ms}}}, Note::None}},
    {S::ReadyToSwitchOn, From({S::SwitchOnDisabled, S::SwitchedOn, S::OperationEnabled}), Condition::Any,
     {"2, 6, 8", 1, {{{0x06, 0ms}}}, Note::None}},
    // Such drives leave interpolated position only through switch on
    // disabled: the drive ends there while the master counts it switched on.
    {S::SwitchedOn, From({S::OperationEnabled}), Condition::IpoWithoutLegacyFirmware,
     {"9", 1, {{{0x00, 0ms}}}, Note::None}},
    {S::SwitchedOn, From({S::ReadyToSwitchOn, S::OperationEnabled}), Condition::Any,
     {"3, 5", 1, {{{0x07, 0ms}}}, Note::None}},
    {S::OperationEnabled, From({S::SwitchedOn}), Condition::Any, {"4", 1, {{{0x0F, 0ms}}}, Note::None}},
    {S::OperationEnabled, From({S::QuickStopActive}), Condition::Any,
     {"16", 2, {{{0x0B, 100ms}, {0x0F, 0ms}}}, Note::QuickStopReset}},
    {S::Fault, From({S::OperationEnabled}), Condition::Any, {"11", 1, {{{0x02, 0ms}}}, Note::None}},
    {S::QuickStopActive, From({S::OperationEnabled}), Condition::Any, {"11", 1, {{{0x02, 0ms}}}, Note::None}},
}};

bool Applies(Condition condition, Cia402StateMachine::DriveTraits traits)
{
    switch (condition) {
    case Condition::Any:
        return true;
    case Condition::IpoWithoutLegacyFirmware:
        return traits.ipoProfile && !traits.legacyFirmware;
    }
    return false;
}

} // namespace

// Takes a plain int, so a number outside the enum, such as -1, can be named too.
std::string Cia402StateMachine::ControlWordStatusToString(int status)
{
    switch (status) {
    case 0:
        return "fault";
    case 1:
        return "quick_stop_active";
    case 2:
        return "switch_on_disabled";
    case 3:
        return "ready_to_switch_on";
    case 4:
        return "switched_on";
    case 5:
        return "operation_enabled";
    default:
        return "unknown";
    }
}

// Not a full inverse of ControlWordStatusToString: "unknown" comes back as Fault, the worst state.
ControlWordStatus Cia402StateMachine::ControlWordStringToStatus(std::string const& text)
{
    if (text == "quick_stop_active") {
        return S::QuickStopActive;
    }
    if (text == "switch_on_disabled") {
        return S::SwitchOnDisabled;
    }
    if (text == "ready_to_switch_on") {
        return S::ReadyToSwitchOn;
    }
    if (text == "switched_on") {
        return S::SwitchedOn;
    }
    if (text == "operation_enabled") {
        return S::OperationEnabled;
    }
    return S::Fault;
}

Cia402StateMachine::Transition const* Cia402StateMachine::Find(ControlWordStatus current, ControlWordStatus target,
                                                               DriveTraits traits)
{
    // The cast makes a negative state a huge number, so one comparison guards both ends of
    // row.from.
    auto const index = static_cast<std::size_t>(current);
    if (index >= 6) {
        return nullptr;
    }
    for (Row const& row : TABLE) {
        if (row.target == target && row.from[index] && Applies(row.condition, traits)) {
            return &row.transition;
        }
    }
    return nullptr;
}

// The longest walk is fault to operation enabled: 0x00 and 0x80, then 0x06, 0x07 and 0x0F in four
// steps, which fills the steps array exactly. A new state in between would need a larger array.
Cia402StateMachine::Walk Cia402StateMachine::PlanWalk(ControlWordStatus current, ControlWordStatus target,
                                                      DriveTraits traits)
{
    Walk walk;
    if (current == target) {
        return walk;
    }
    if (target == S::QuickStopActive && current != S::OperationEnabled) {
        walk.outcome = WalkOutcome::InvalidQuickStop;
        return walk;
    }
    walk.outcome = WalkOutcome::Steps;
    // Adds one step; true when the walk goes on from `to`.
    auto step = [&](ControlWordStatus to) {
        // A refused step is recorded as well, with a null transition, so the caller can tell which
        // change failed. It is then the last step of the walk.
        Transition const* transition = Find(current, to, traits);
        walk.steps[static_cast<std::size_t>(walk.stepCount++)] = Step{current, to, transition};
        current = to;
        return transition != nullptr && to != target;
    };
    for (;;) {
        switch (current) {
        case S::Fault:
            if (!step(S::SwitchOnDisabled)) {
                return walk;
            }
            break;
        // A walk out of quick stop goes by way of operation enabled, even to switch on disabled,
        // for which the table also has a direct row.
        case S::QuickStopActive:
            if (!step(S::OperationEnabled)) {
                return walk;
            }
            break;
        case S::SwitchOnDisabled:
            if (target == S::SwitchedOn || target == S::OperationEnabled) {
                if (!step(S::ReadyToSwitchOn)) {
                    return walk;
                }
            } else {
                // The walk ends here whether or not the table has the step, so the result is not
                // looked at. Fault as target, for instance, gives one refused step.
                step(target);
                return walk;
            }
            break;
        case S::ReadyToSwitchOn:
            if (target == S::OperationEnabled) {
                if (!step(S::SwitchedOn)) {
                    return walk;
                }
            } else {
                step(target);
                return walk;
            }
            break;
        case S::SwitchedOn:
        case S::OperationEnabled:
            // From these two states no target needs a state in between, so one lookup decides the
            // walk.
            step(target);
            return walk;
        }
    }
}

ControlWordStatus Cia402StateMachine::DisableTarget(DriveTraits)
{
    return S::SwitchedOn;
}

} // namespace Corvane::Hardware
