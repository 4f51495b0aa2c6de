#pragma once

#include <string>

namespace Corvane {

// The control cycle's reaction to the hardware's state and the brake before
// any motion source runs: whether motion is held this cycle, by what, and
// when the set-points take the axes' actual positions. The robot master
// carries the reaction out (the interpreters stopped, the set-points
// moved). Runs on the control cycle only.
class SafetyReactions {
public:
    // The error text of a state the hardware has not reported on yet.
    static constexpr char const* NOT_REPORTED_TEXT = "n/a";

    struct Inputs {
        // The hardware's error text as this cycle read it.
        std::string const& errorText;
        // Debug mode: motion runs whatever the text.
        bool debugMode = false;
        // A brake output is configured and low: the brake holds.
        bool brakeApplied = false;
    };

    enum class Hold {
        None,          // motion may run
        HardwareError, // motors off or a hardware error
        Brake,         // the brake is applied
    };

    struct Reaction {
        // The set-points take the actual positions first, so that motion
        // starts where the axes stand.
        bool followActual = false;
        Hold hold = Hold::None;
    };

    Reaction Step(Inputs const& in);

private:
    // The error reaction held the motion in the last cycle.
    bool m_HardwareErrorHeld = false;
};

} // namespace Corvane
