#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace Corvane::Hardware {

// The drive states as the controller tracks them. The order is a severity
// order: a lower value is a worse state.
enum class ControlWordStatus : int {
    Fault = 0,
    QuickStopActive = 1,
    SwitchOnDisabled = 2,
    ReadyToSwitchOn = 3,
    SwitchedOn = 4,
    OperationEnabled = 5,
};

// The device control state machine of a CiA 402 drive, seen from the
// master: which control words take a drive from the state it reports to
// the state wanted. Pure: no bus, no clock; the protocol sends the words
// and sleeps the pauses.
class Cia402StateMachine {
public:
    // What a drive's firmware and configured profile change in the table.
    struct DriveTraits {
        bool legacyFirmware = false; // software version text with "FIR-v1650"
        bool ipoProfile = false;     // configured profile interpolated position
    };

    // One control word and the pause after it before the next word of the
    // same step.
    struct Word {
        std::uint16_t value = 0;
        std::chrono::milliseconds pauseAfter{0};
    };

    // What a step logs besides the state change.
    enum class StepNote {
        None,
        FaultReset,     // "Fault reset from status word ..."
        QuickStopReset, // "Quick stop reset via operation_enabled ..."
    };

    // One row of the transition table.
    struct Transition {
        char const* standardNumbers = ""; // the standard's transition numbers, e.g. "2, 6, 8"
        int wordCount = 0;
        std::array<Word, 2> words{};
        StepNote note = StepNote::None;
    };

    // One step of a walk: from `from` towards `to`; `transition` is null
    // when the table refuses the step (the walk ends there).
    struct Step {
        ControlWordStatus from = ControlWordStatus::Fault;
        ControlWordStatus to = ControlWordStatus::Fault;
        Transition const* transition = nullptr;
    };

    enum class WalkOutcome {
        AlreadyThere,     // nothing to do, nothing is sent
        InvalidQuickStop, // quick stop asked for outside operation enabled
        Steps,            // the steps below, up to and including a refused one
    };

    struct Walk {
        WalkOutcome outcome = WalkOutcome::AlreadyThere;
        int stepCount = 0;
        std::array<Step, 4> steps{};
    };

    // The pause after every step of a walk.
    static constexpr std::chrono::milliseconds STEP_PAUSE{50};

    // "fault", "quick_stop_active", ..., "operation_enabled"; "unknown" for
    // any other value.
    static std::string ControlWordStatusToString(int status);
    // The state of a state text; "fault_reaction_active" and every text not
    // named (among them "na", "not_ready_to_switch_on", "start_up") are
    // Fault.
    static ControlWordStatus ControlWordStringToStatus(std::string const& text);

    // The transition that takes a drive from `current` to `target` in one
    // step; null when there is none.
    static Transition const* Find(ControlWordStatus current, ControlWordStatus target, DriveTraits traits);

    // The steps from `current` to `target`.
    static Walk PlanWalk(ControlWordStatus current, ControlWordStatus target, DriveTraits traits);

    // The target when the motors are switched off: switched on (no torque)
    // for every drive; a drive whose table row passes through switch on
    // disabled ends there, which is off as well.
    static ControlWordStatus DisableTarget(DriveTraits traits);
    // Switching off never raises a drive: true only when the drive stands
    // above the target.
    static bool DisableMoves(ControlWordStatus current, ControlWordStatus target) { return current > target; }
};

} // namespace Corvane::Hardware
