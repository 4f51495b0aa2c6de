#pragma once

#include "robotmaster/RobotMaster.h"

namespace Corvane::Test {

// What the tests read of a robot master's internal state, where no operation
// shows it. Call only on the thread that runs the cycle (or with no cycle).
class RobotMasterProbe {
public:
    // The settings the cycle works with now.
    static RobotConfig const& CycleConfig(RobotMaster const& master) { return master.m_Config; }
};

} // namespace Corvane::Test
