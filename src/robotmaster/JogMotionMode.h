#pragma once

#include <atomic>

#include "robotmaster/CommandResult.h"
#include "robotmaster/Jogging.h"
#include "robotmaster/RobotOperations.h"

namespace Corvane {

class CycleMailbox;

// The motion mode the jog keys act in (RobotOperations::MotionType): set or
// stepped by the clients, read by the control cycle. The mode and the jog
// ramp it starts from change together, on the cycle, between two cycles.
//
// Threads: Set and Toggle on a client's thread (they wait for the cycle to
// apply them); Type from any thread, the cycle's included (one load).
class JogMotionMode {
public:
    struct Parts {
        Jogging& jogging;
        // The mode changes on the cycle through it (RunOnCycle).
        CycleMailbox& mailbox;
    };

    explicit JogMotionMode(Parts parts) : m_Parts(parts) {}

    // Done; InvalidParams for a type that is no motion type. Logged.
    CommandResult Set(int type);
    // The next mode, joint, Cartesian base, Cartesian tool, platform and
    // joint again; two toggles at once make two steps. Logged.
    void Toggle();
    int Type() const { return m_Type.load(); }

private:
    // On the cycle: the mode and the ramp the new mode starts from.
    void Apply(int type);

    Parts m_Parts;
    std::atomic<int> m_Type{RobotOperations::ROBOT_JOINT};
};

} // namespace Corvane
